// What the Games page shows for a profile's values, as plain functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/gpu_list.h"
#include "common/gpu_presets.h"

namespace kestrelune::ui {

// The Steam launch option that starts a game with frame generation on:
// for a game profile its name goes inside double quotes, escaped so that
// the shell Steam hands the option to reads it back as plain text.
std::string steamLaunchOption(bool gameProfile, std::string_view name);
// `text` safe inside shell double quotes: '$', '`', '"' and '\' get a
// backslash; line breaks, which would end the one-line option, become blanks.
std::string shellDoubleQuoted(std::string_view text);

// "12x  (11 generated per real frame)".
std::string multiplierText(int multiplier);

// The frame generation GPU combo's preview for a stored UUID text.
std::string frameGenGpuPreview(const std::string& frameGenGpu,
                               const std::vector<gpu::GpuInfo>& gpus);

// The separator title before a vendor's presets.
const char* presetVendorTitle(std::uint32_t vendorId);

}  // namespace kestrelune::ui
