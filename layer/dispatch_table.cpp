/*
 * Fills the two dispatch records by expanding the X-macro lists into one next-layer lookup per
 * field. Plain entries are looked up by their own name; promoted entries try the core name only
 * from their core version on, then the KHR-suffixed name while the field is still null.
 */
#include "layer/dispatch_table.h"

namespace kestrelune::layer {

namespace {

template <class Fn, class Lookup, class Handle>
void load(Fn& slot, Lookup next, Handle handle, const char* name) {
    slot = reinterpret_cast<Fn>(next(handle, name));
}

}  // namespace

void fillInstanceDispatch(InstanceDispatch& d, PFN_vkGetInstanceProcAddr next, VkInstance instance,
                          const InstanceApi& api) {
#define KESTRELUNE_LOAD(name) load(d.name, next, instance, #name);
    KESTRELUNE_INSTANCE_FUNCTIONS(KESTRELUNE_LOAD)
    KESTRELUNE_INSTANCE_WINDOW_FUNCTIONS(KESTRELUNE_LOAD)
#undef KESTRELUNE_LOAD
#define KESTRELUNE_LOAD_PROMOTED(name, coreVersion, extensionFlag)         \
    if (api.version >= (coreVersion)) load(d.name, next, instance, #name); \
    if (!d.name && api.extensionFlag) load(d.name, next, instance, #name "KHR");
    KESTRELUNE_INSTANCE_PROMOTED_FUNCTIONS(KESTRELUNE_LOAD_PROMOTED)
#undef KESTRELUNE_LOAD_PROMOTED
}

// Unlike the instance fill, this KHR fallback is gated by no extension flag: it runs whenever the
// core lookup left the field null, below the core version as well.
void fillDeviceDispatch(DeviceDispatch& d, PFN_vkGetDeviceProcAddr next, VkDevice device,
                        std::uint32_t apiVersion) {
#define KESTRELUNE_LOAD(name) load(d.name, next, device, #name);
    KESTRELUNE_DEVICE_FUNCTIONS(KESTRELUNE_LOAD)
#undef KESTRELUNE_LOAD
#define KESTRELUNE_LOAD_PROMOTED(name, coreVersion)                     \
    if (apiVersion >= (coreVersion)) load(d.name, next, device, #name); \
    if (!d.name) load(d.name, next, device, #name "KHR");
    KESTRELUNE_DEVICE_PROMOTED_FUNCTIONS(KESTRELUNE_LOAD_PROMOTED)
#undef KESTRELUNE_LOAD_PROMOTED
}

}  // namespace kestrelune::layer
