// Instance version and GPU choice as tables of loaders and GPU lists.
#include <gtest/gtest.h>

#include "engine/gpu_choice.h"

namespace quorvane::motion {
namespace {

// Byte i is first + 17 * i wrapped to 8 bits, so uuidOf(1) begins 1, 18, 35, and different first
// values give UUIDs that differ in every byte.
DeviceUuid uuidOf(uint8_t first) {
    DeviceUuid uuid{};
    for (size_t i = 0; i < uuid.size(); ++i)
        uuid[i] = static_cast<uint8_t>(first + i * 17);
    return uuid;
}

TEST(GpuChoiceTest, InstanceApiVersion) {
    struct Row {
        std::optional<uint32_t> loader;
        bool compat;
        uint32_t expected;  // 0: "the Vulkan loader is older than 1.2"
    };
    // Normal mode caps the version at 1.3.0 and drops the patch (1.4.300 and 1.3.239 both give
    // 1.3.0), and passes a 1.2 loader through unchanged, patch included; compatibility mode gives
    // the same fixed value for any loader of 1.2 or newer; a 1.1 loader, or no loader at all,
    // throws.
    const Row rows[] = {
        {VK_MAKE_API_VERSION(0, 1, 4, 300), false, VK_MAKE_API_VERSION(0, 1, 3, 0)},
        {VK_MAKE_API_VERSION(0, 1, 3, 239), false, VK_MAKE_API_VERSION(0, 1, 3, 0)},
        {VK_MAKE_API_VERSION(0, 1, 2, 198), false, VK_MAKE_API_VERSION(0, 1, 2, 198)},
        {VK_MAKE_API_VERSION(0, 1, 4, 300), true, 4202496},
        {VK_MAKE_API_VERSION(0, 1, 2, 198), true, 4202496},
        {VK_MAKE_API_VERSION(0, 1, 1, 0), false, 0},
        {VK_MAKE_API_VERSION(0, 1, 1, 0), true, 0},
        {std::nullopt, false, 0},
    };
    for (const Row& row : rows) {
        // An expected value of zero marks the rows where instanceApiVersionFor must throw instead
        // of returning.
        if (row.expected == 0) {
            try {
                instanceApiVersionFor(row.loader, row.compat);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "the Vulkan loader is older than 1.2");
            }
        } else {
            EXPECT_EQ(instanceApiVersionFor(row.loader, row.compat), row.expected);
        }
    }
}

TEST(GpuChoiceTest, ChoiceTable) {
    const GpuCandidate cpu13{VK_MAKE_API_VERSION(0, 1, 3, 0), VK_PHYSICAL_DEVICE_TYPE_CPU,
                             uuidOf(1)};
    const GpuCandidate discrete11{VK_MAKE_API_VERSION(0, 1, 1, 0),
                                  VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, uuidOf(2)};
    const GpuCandidate integrated12{VK_MAKE_API_VERSION(0, 1, 2, 0),
                                    VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, uuidOf(3)};
    const GpuCandidate discrete13{VK_MAKE_API_VERSION(0, 1, 3, 0),
                                  VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, uuidOf(4)};
    std::string upper = uuidHex(integrated12.uuid);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(c));

    struct Row {
        const char* what;
        std::vector<GpuCandidate> gpus;
        std::string wanted;
        std::optional<size_t> index;
        bool namedMissing;
    };
    // Without a name, the first candidate that is not a CPU and has Vulkan 1.2 or newer wins, here
    // index 2 after cpu13 and discrete11; a UUID can select even a CPU; a named GPU below 1.2, an
    // upper-case UUID or an unknown name sets namedMissing and falls back to the unnamed rule,
    // which may find nothing.
    const Row rows[] = {
        {"first non-CPU 1.2 GPU", {cpu13, discrete11, integrated12, discrete13}, "", 2, false},
        {"CPU only, no name", {cpu13}, "", std::nullopt, false},
        {"CPU and 1.1 GPU, no name", {cpu13, discrete11}, "", std::nullopt, false},
        {"CPU named by UUID", {cpu13, discrete13}, uuidHex(cpu13.uuid), 0, false},
        {"named GPU below 1.2 is skipped",
         {discrete11, discrete13},
         uuidHex(discrete11.uuid),
         1,
         true},
        {"upper case matches nothing", {discrete13, integrated12}, upper, 0, true},
        {"unknown name, only CPU", {cpu13}, "00112233445566778899aabbccddeeff", std::nullopt, true},
        {"named later GPU wins over fallback",
         {discrete13, integrated12},
         uuidHex(integrated12.uuid),
         1,
         false},
    };
    for (const Row& row : rows) {
        const GpuChoice choice = chooseGpu(row.gpus, row.wanted);
        EXPECT_EQ(choice.index, row.index) << row.what;
        EXPECT_EQ(choice.namedMissing, row.namedMissing) << row.what;
    }
}

TEST(GpuChoiceTest, ErrorTexts) {
    try {
        // An empty list raises its own error, which is different from the error for a list with no
        // suitable GPU.
        chooseGpu({}, "");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no Vulkan GPUs");
    }
    try {
        // A GpuChoice with no index gets the same text that Device construction reports, while a
        // choice with an index set returns that index unchanged.
        chosenGpuIndex(GpuChoice{});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no GPU with Vulkan 1.2 or newer found");
    }
    EXPECT_EQ(chosenGpuIndex(GpuChoice{3, false}), 3u);
}

}  // namespace
}  // namespace quorvane::motion
