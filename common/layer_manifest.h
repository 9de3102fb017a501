// The implicit-layer manifest that tells the Vulkan loader where our layer
// is and when to load it: its text, and the two facts read back from it.
#pragma once

#include <string>

namespace kestrelune::install {

inline constexpr const char* kManifestFileName = "VkLayer_kestrelune.json";
inline constexpr const char* kLibraryFileName = "libVkLayer_kestrelune.so";
inline constexpr const char* kLayerName = "VK_LAYER_KESTRELUNE_frame_generation";

// The whole manifest for `libraryPath`. Without alwaysOn the loader loads the
// layer only into programs started with KESTRELUNE=1.
std::string manifestText(const std::string& libraryPath, bool alwaysOn);

// `text` as the contents of a JSON string: backslash before '"' and '\',
// control bytes as \u00XX, every other byte as it is.
std::string escapeJsonString(const std::string& text);

// The first "library_path" value of a manifest with its escapes undone, so it
// compares equal to the path it was written from; empty when there is none.
std::string manifestLibraryPath(const std::string& manifest);

// A manifest without an enable variable puts the layer into every program.
bool manifestAlwaysOn(const std::string& manifest);

}  // namespace kestrelune::install
