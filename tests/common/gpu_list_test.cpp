/*
 * Tests the GPU listing. The pure tables map PCI vendor ids, Vulkan device types and packed
 * version numbers to this library's own values and texts, and duplicate GPUs are removed.
 * enumerateGpus runs against a real software Vulkan driver and is compared with what the
 * vulkaninfo tool prints for the same device, parsed by a small regex helper. Cases that need a
 * different loader environment run the separate GPU_LIST_PROBE program through runProcess, so
 * those variables reach only the child.
 */
#include "common/gpu_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::gpu {
namespace {

using test::runProcess;

// Known vendor ids map to their vendor, and any other id, zero included, falls back to Other.
TEST(GpuTables, VendorFromPciId) {
    const struct {
        uint32_t id;
        int32_t vendor;
    } cases[] = {
        {0x1002, GpuVendor::Amd},   {0x1022, GpuVendor::Amd},       {0x10DE, GpuVendor::Nvidia},
        {0x8086, GpuVendor::Intel}, {0x106B, GpuVendor::Apple},     {0x5143, GpuVendor::Qualcomm},
        {0x13B5, GpuVendor::Arm},   {0x10005, GpuVendor::Software}, {0x1AE0, GpuVendor::Other},
        {0, GpuVendor::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vendorFromId(c.id), c.vendor) << std::hex << c.id;
}

// Vulkan device types 0 to 4 map in order to Other, Integrated, Discrete, Virtual and Cpu.
// Anything outside that range, negative or above 4, gives Other.
TEST(GpuTables, TypeFromVulkanDeviceType) {
    const struct {
        int32_t vulkan;
        int32_t type;
    } cases[] = {
        {0, GpuType::Other},   {1, GpuType::Integrated}, {2, GpuType::Discrete},
        {3, GpuType::Virtual}, {4, GpuType::Cpu},        {5, GpuType::Other},
        {-1, GpuType::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typeFromVulkan(c.vulkan), c.type) << c.vulkan;
}

TEST(GpuTables, VersionTexts) {
    // Major sits in bits 22 to 28, minor in bits 12 to 21 and patch in bits 0 to 11. The variant
    // bits from 29 up are not shown, so all ones reads 127.1023.4095.
    const uint32_t v1_3_280 = (1u << 22) | (3u << 12) | 280u;
    EXPECT_EQ(vulkanVersionText(v1_3_280), "1.3.280");
    EXPECT_EQ(vulkanVersionText(v1_3_280 | (5u << 29)), "1.3.280");  // variant bits dropped
    EXPECT_EQ(vulkanVersionText(0xFFFFFFFFu), "127.1023.4095");
    EXPECT_EQ(vulkanVersionText(0), "0.0.0");

    const struct {
        uint32_t vendorId;
        uint32_t packed;
        std::string info, want;
    } drivers[] = {
        {0x10DE, (550u << 22) | (67u << 14), "", "550.67"},
        {0x10DE, (550u << 22) | (67u << 14), "560.35.03", "560.35.03"},
        {0x1002, (2u << 22) | (0u << 12) | 279u, "", "2.0.279"},
        {0x8086, v1_3_280, "", "1.3.280"},
        {0x10005, 1, "Mesa 24.2.8", "Mesa 24.2.8"},
    };
    // A non-empty info string is used as is. Otherwise the packed number is read per vendor: for
    // id 0x10DE it is 550 from bit 22 and 67 from bit 14, shown as two parts; for the other ids it
    // is read as a Vulkan version.
    for (const auto& d : drivers)
        EXPECT_EQ(driverVersionText(d.vendorId, d.packed, d.info), d.want) << d.want;
}

// Every UUID byte is set to uuidByte, so calls with the same byte give equal UUIDs. Only uuid,
// driverName and name are set.
GpuInfo gpu(uint8_t uuidByte, const std::string& driver, const std::string& name = {}) {
    GpuInfo g;
    g.uuid.fill(uuidByte);
    g.driverName = driver;
    g.name = name;
    return g;
}

std::vector<std::string> names(const std::vector<GpuInfo>& gpus) {
    std::vector<std::string> out;
    for (const auto& g : gpus)
        out.push_back(g.name);
    return out;
}

// withoutDuplicates keeps the first entry for each pair of UUID and driver name, in input order.
// In the last case, c repeats a and is dropped, while d, with another UUID and no driver name,
// stays.
TEST(GpuTables, DuplicatesAreOneGpuOnOneDriver) {
    using Names = std::vector<std::string>;
    // Two manifests of one driver: once. One GPU behind two drivers: twice.
    EXPECT_EQ(names(withoutDuplicates({gpu(1, "radv", "a"), gpu(1, "radv", "b")})), Names{"a"});
    EXPECT_EQ(names(withoutDuplicates({gpu(1, "radv", "a"), gpu(1, "amdvlk", "b")})),
              (Names{"a", "b"}));
    // Below Vulkan 1.2 there is no driver name: the UUID alone decides.
    EXPECT_EQ(names(withoutDuplicates({gpu(2, "", "a"), gpu(2, "", "b")})), Names{"a"});
    EXPECT_EQ(names(withoutDuplicates({gpu(1, "radv", "a"), gpu(2, "radv", "b"),
                                       gpu(1, "radv", "c"), gpu(3, "", "d")})),
              (Names{"a", "b", "d"}));
}

// "key = value" of vulkaninfo's first line with that key.
std::string vulkaninfoValue(const std::string& output, const std::string& key) {
    std::smatch m;
    // The key must start a line, after any indentation, and be followed by '='. Longer keys that
    // only begin with it do not match, and the first match wins. The captured value runs to the
    // end of its line.
    const std::regex line("\\n\\s*" + key + "\\s*=\\s*([^\\n]*)");
    return std::regex_search(output, m, line) ? m[1].str() : std::string();
}

TEST(EnumerateGpus, ListsLavapipeAsTheLoaderAndVulkaninfoSeeIt) {
    const test::ScopedEnv disable("DISABLE_KESTRELUNE", "0");
    // A sentinel: success must leave error unwritten.
    std::string error = "untouched";
    const std::vector<GpuInfo> gpus = enumerateGpus(error);
    EXPECT_EQ(error, "untouched");
    // After the call the variable reads 1, not the 0 set above; the ScopedEnv restores the earlier
    // value when the test ends.
    EXPECT_STREQ(std::getenv("DISABLE_KESTRELUNE"), "1");
    // The test environment is expected to expose exactly one device, a software one running on the
    // CPU.
    ASSERT_EQ(gpus.size(), 1u);
    const GpuInfo& g = gpus[0];

    EXPECT_EQ(g.type, GpuType::Cpu);
    EXPECT_EQ(g.vendorId, 0x10005u);
    EXPECT_EQ(g.vendor, GpuVendor::Software);
    EXPECT_TRUE(g.extMemoryFd);
    EXPECT_TRUE(g.extMemoryHost);
    EXPECT_FALSE(g.extSemaphoreFd);
    EXPECT_EQ(g.pciAddress, "");
    EXPECT_GT(g.deviceLocalBytes, 0u);
    EXPECT_TRUE(std::regex_match(uuidHex(g.uuid), std::regex("[0-9a-f]{32}"))) << uuidHex(g.uuid);

    // The UUID encodes Mesa's version: compare with what vulkaninfo reads now.
    const auto summary = runProcess({"vulkaninfo", "--summary"});
    ASSERT_EQ(summary.exitCode, 0) << summary.err;
    std::string uuid = vulkaninfoValue(summary.out, "deviceUUID");
    // vulkaninfo prints the UUID with dashes, while uuidHex gives 32 plain lowercase hex digits.
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    EXPECT_EQ(uuidHex(g.uuid), uuid);
    EXPECT_EQ(g.name, vulkaninfoValue(summary.out, "deviceName"));
    EXPECT_EQ(g.driverName, vulkaninfoValue(summary.out, "driverName"));
    EXPECT_EQ(g.driverVersion, vulkaninfoValue(summary.out, "driverInfo"));
    EXPECT_EQ(g.apiVersion, vulkaninfoValue(summary.out, "apiVersion"));

    const auto full = runProcess({"vulkaninfo"});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    EXPECT_EQ(g.fp16, vulkaninfoValue(full.out, "shaderFloat16") == "true");
    EXPECT_EQ(
        g.minImportedHostPointerAlignment,
        std::stoull(vulkaninfoValue(full.out, "minImportedHostPointerAlignment"), nullptr, 16));
}

// The loader environment is changed only in the child.
test::ProcessResult runProbe(const std::string& driverFiles) {
    // Both driver-list variables are set to the same files, so the loader in the probe sees the
    // same drivers whichever one it reads.
    return runProcess({GPU_LIST_PROBE},
                      {{"VK_DRIVER_FILES", driverFiles}, {"VK_ICD_FILENAMES", driverFiles}});
}

// Two copies of one manifest make the loader report the device twice, yet the probe must print a
// single gpu line and an empty error.
TEST(EnumerateGpus, OneGpuThroughTwoDriverManifestsIsListedOnce) {
    const std::string icd = test::lavapipeIcd();
    ASSERT_FALSE(icd.empty());
    test::TempDir dir;
    const std::string manifest = test::readFile(icd);
    test::writeFile(dir.file("a.json"), manifest);
    test::writeFile(dir.file("b.json"), manifest);

    const auto run = runProbe(dir.file("a.json") + ":" + dir.file("b.json"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, std::regex("loader (\\d+)\\n"))) << run.out;
    EXPECT_EQ(m[1].str(), "2") << "the loader itself reports the GPU twice";
    const std::regex gpuLine("gpu [0-9a-f]{32} \\S+\\n");
    const auto lines = std::distance(std::sregex_iterator(run.out.begin(), run.out.end(), gpuLine),
                                     std::sregex_iterator());
    EXPECT_EQ(lines, 1) << run.out;
    // "error \n" means the error string stayed empty.
    EXPECT_NE(run.out.find("error \n"), std::string::npos) << run.out;
}

// With only a nonexistent manifest, instance creation fails. The error carries the loader's
// VkResult number and no GPU is listed. The probe still exits 0, because it prints the outcome
// rather than failing.
TEST(EnumerateGpus, MissingDriverGivesTheLoadersErrorAndNoList) {
    test::TempDir dir;
    const auto run = runProbe(dir.file("missing.json"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("gpu "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("error vkCreateInstance failed (-9); is a Vulkan driver installed?\n"),
              std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace kestrelune::gpu
