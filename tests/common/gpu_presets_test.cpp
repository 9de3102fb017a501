#include <gtest/gtest.h>

#include <string>

#include "common/gpu_presets.h"

namespace kestrelune::gpu {
namespace {

TEST(GpuPresets, TheEighteenModelsInOfferOrder) {
    const struct {
        std::uint32_t vendor, device;
        const char* name;
    } rows[] = {
        {0x10de, 0x1c03, "NVIDIA GeForce GTX 1060 6GB"},
        {0x10de, 0x1b81, "NVIDIA GeForce GTX 1070"},
        {0x10de, 0x1b80, "NVIDIA GeForce GTX 1080"},
        {0x10de, 0x1f82, "NVIDIA GeForce GTX 1650"},
        {0x10de, 0x2184, "NVIDIA GeForce GTX 1660"},
        {0x10de, 0x21c4, "NVIDIA GeForce GTX 1660 SUPER"},
        {0x10de, 0x1f08, "NVIDIA GeForce RTX 2060"},
        {0x10de, 0x1f07, "NVIDIA GeForce RTX 2070"},
        {0x10de, 0x2503, "NVIDIA GeForce RTX 3060"},
        {0x10de, 0x2484, "NVIDIA GeForce RTX 3070"},
        {0x10de, 0x2882, "NVIDIA GeForce RTX 4060"},
        {0x1002, 0x67df, "AMD Radeon RX 580"},
        {0x1002, 0x731f, "AMD Radeon RX 5700 XT"},
        {0x1002, 0x73ff, "AMD Radeon RX 6600"},
        {0x1002, 0x73df, "AMD Radeon RX 6700 XT"},
        {0x1002, 0x7480, "AMD Radeon RX 7600"},
        {0x8086, 0x56a1, "Intel(R) Arc(TM) A750 Graphics"},
        {0x8086, 0x56a0, "Intel(R) Arc(TM) A770 Graphics"},
    };
    const auto& presets = gpuPresets();
    ASSERT_EQ(presets.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(presets[i].vendorId, rows[i].vendor) << i;
        EXPECT_EQ(presets[i].deviceId, rows[i].device) << i;
        EXPECT_EQ(presets[i].name, rows[i].name) << i;
    }
    EXPECT_EQ(&gpuPresets(), &presets);  // one table per process
    EXPECT_EQ(reportGpuValue(presets[0]), "10de:1c03");
    EXPECT_EQ(reportGpuValue(GpuPreset{0x1, 0xab, ""}), "0001:00ab");
    EXPECT_EQ(findGpuPreset(0x1002, 0x7480), &presets[15]);
    EXPECT_EQ(findGpuPreset(0x1002, 0x1c03), nullptr);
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
