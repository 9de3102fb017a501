#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "common/gpu_presets.h"

namespace kestrelune::gpu {
namespace {

// The rows themselves are data, not behaviour: what is tested is that every
// row can be named by a report_gpu value and found again by its ids.
TEST(GpuPresets, EveryModelIsReachableByItsOwnIds) {
    const auto& presets = gpuPresets();
    EXPECT_EQ(presets.size(), 18u);
    std::set<std::pair<std::uint32_t, std::uint32_t>> ids;
    std::set<std::string> names;
    for (const GpuPreset& preset : presets) {
        // A zero id makes the value unreadable, so such a row could never be chosen.
        EXPECT_NE(preset.vendorId, 0u) << preset.name;
        EXPECT_NE(preset.deviceId, 0u) << preset.name;
        EXPECT_FALSE(preset.name.empty());
        EXPECT_TRUE(ids.insert({preset.vendorId, preset.deviceId}).second) << preset.name;
        EXPECT_TRUE(names.insert(preset.name).second) << preset.name;
        EXPECT_EQ(findGpuPreset(preset.vendorId, preset.deviceId), &preset) << preset.name;
    }
    EXPECT_EQ(&gpuPresets(), &presets);  // one table per process
}

TEST(GpuPresets, LookupAndValueText) {
    EXPECT_EQ(reportGpuValue(gpuPresets()[0]), "10de:1c03");
    EXPECT_EQ(reportGpuValue(GpuPreset{0x1, 0xab, ""}), "0001:00ab");
    EXPECT_EQ(findGpuPreset(0x1002, 0x1c03), nullptr);  // a device id of another vendor
    EXPECT_EQ(findGpuPreset(0x10de, 0), nullptr);
    EXPECT_EQ(findGpuPreset(0, 0), nullptr);
}

TEST(ReportGpu, ValueForms) {
    const struct {
        const char* value;
        bool reports;
        std::uint32_t vendor, device;
        const char* name;
    } cases[] = {
        {"10de:1c03", true, 0x10de, 0x1c03, "NVIDIA GeForce GTX 1060 6GB"},
        {"10DE:1C03", true, 0x10de, 0x1c03, "NVIDIA GeForce GTX 1060 6GB"},
        {"8086:56A0", true, 0x8086, 0x56a0, "Intel(R) Arc(TM) A770 Graphics"},
        {"00010de:01c03", true, 0x10de, 0x1c03, "NVIDIA GeForce GTX 1060 6GB"},
        {"0x10de:0x1c03", true, 0x10de, 0x1c03, "NVIDIA GeForce GTX 1060 6GB"},
        {"10de:1c03:", true, 0x10de, 0x1c03, "NVIDIA GeForce GTX 1060 6GB"},  // empty name
        {"10de:1c03 trailing", true, 0x10de, 0x1c03, "NVIDIA GeForce GTX 1060 6GB"},
        {"10de:1c03:My Card", true, 0x10de, 0x1c03, "My Card"},
        {"1234:5678:Some: GPU", true, 0x1234, 0x5678, "Some: GPU"},
        {"1234:5678", false, 0, 0, ""},  // unknown ids and no name
        {"0:1c03:Named", false, 0, 0, ""},
        {"10de:0:Named", false, 0, 0, ""},
        {"", false, 0, 0, ""},
        {"10de", false, 0, 0, ""},
        {"10de:", false, 0, 0, ""},
        {"10de 1c03", false, 0, 0, ""},
        {"nvidia:gtx", false, 0, 0, ""},
        {"fffffffff:1:Big", true, 0xffffffff, 1, "Big"},  // too many digits saturate
    };
    for (const auto& c : cases) {
        const auto gpu = parseReportGpu(c.value);
        ASSERT_EQ(gpu.has_value(), c.reports) << c.value;
        if (!gpu) continue;
        EXPECT_EQ(gpu->vendorId, c.vendor) << c.value;
        EXPECT_EQ(gpu->deviceId, c.device) << c.value;
        EXPECT_EQ(gpu->name, c.name) << c.value;
    }
}

TEST(ReportGpu, EveryPresetValueReadsBackAsItsRow) {
    for (const GpuPreset& preset : gpuPresets()) {
        const auto gpu = parseReportGpu(reportGpuValue(preset));
        ASSERT_TRUE(gpu);
        EXPECT_EQ(gpu->vendorId, preset.vendorId);
        EXPECT_EQ(gpu->deviceId, preset.deviceId);
        EXPECT_EQ(gpu->name, preset.name);
    }
}

}  // namespace
}  // namespace kestrelune::gpu
