// GPU models a profile can report to a game instead of the real GPU, and
// the text form of the `report_gpu` value that names one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelune::gpu {

struct GpuPreset {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::string name;
};

// The 18 models in the order the app offers them (NVIDIA, AMD, Intel).
// Built once per process and never freed, so exit handlers may still use it.
const std::vector<GpuPreset>& gpuPresets();

// The row with both ids, or null.
const GpuPreset* findGpuPreset(std::uint32_t vendorId, std::uint32_t deviceId);

// What a `report_gpu` value asks the layer to report.
struct ReportedGpu {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::string name;
};

// Reads "vendor:device" or "vendor:device:name" (hex ids, any case and digit
// count, both non-zero). Without a name the preset table supplies it. No
// value (report the real GPU) when the value is empty, the ids cannot be
// read or are zero, or there is no name and no preset has the ids.
std::optional<ReportedGpu> parseReportGpu(std::string_view value);

// The value the app writes for a preset: "%04x:%04x", no name.
std::string reportGpuValue(const GpuPreset& preset);

}  // namespace kestrelune::gpu
