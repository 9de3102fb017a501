/*
 * Collects the version and extension names a create info enabled, and checks a command's
 * Requirement against that set.
 */
#include "layer/enabled_api.h"

#include <algorithm>

namespace kestrelune::layer {

// The comparison is by string contents, through std::string's operator== with a C string.
bool EnabledApi::has(const char* extension) const {
    return extension &&
           std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

EnabledApi enabledApiOf(std::uint32_t version, std::uint32_t extensionCount,
                        const char* const* extensionNames) {
    EnabledApi enabled;
    enabled.version = version;
    // A null name array or a null entry is skipped, so count 3 with a null array yields no
    // extensions.
    for (std::uint32_t i = 0; extensionNames && i < extensionCount; ++i)
        if (extensionNames[i]) enabled.extensions.emplace_back(extensionNames[i]);
    return enabled;
}

bool requirementMet(const Requirement& requirement, const EnabledApi& enabled) {
    if (requirement.alsoExtension && !enabled.has(requirement.alsoExtension)) return false;
    // kNotCore is never reached, so such a command passes only through its extension.
    return enabled.version >= requirement.version || enabled.has(requirement.extension);
}

}  // namespace kestrelune::layer
