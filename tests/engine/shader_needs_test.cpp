// What the shaders declare, read from SPIR-V, checked against a GPU's support.
#include <gtest/gtest.h>

#include <map>

#include "engine/embedded_shaders.h"
#include "engine/pipelines.h"
#include "engine/shader_needs.h"

namespace quorvane::motion {
namespace {

// Packs an instruction's first word as SPIR-V lays it out: word count in the high 16 bits, opcode
// in the low 16, so op(2, 17) is 0x00020011.
constexpr uint32_t op(uint32_t count, uint32_t code) {
    return count << 16 | code;
}

// Header, capabilities and OpTypeImage declarations of a made-up module.
std::vector<uint32_t> module(std::vector<uint32_t> capabilities,
                             std::vector<std::pair<uint32_t, uint32_t>> images) {
    // Five header words: the SPIR-V magic number, a version, a generator, an id bound of 100 that
    // covers the ids handed out from 10, and a zero schema. Each capability then follows as a
    // two-word instruction.
    std::vector<uint32_t> words{0x07230203, 0x00010500, 0, 100, 0};
    for (uint32_t c : capabilities) {
        words.push_back(op(2, 17));
        words.push_back(c);
    }
    uint32_t id = 10;
    // Each image becomes a nine-word OpTypeImage with a fresh result id. Only the last two
    // operands vary: the Sampled value (2 for storage, 1 for sampled only, as the first test
    // expects) and the image format.
    for (auto [sampled, format] : images) {
        for (uint32_t w : {op(9, 25), id++, 5u, 1u, 0u, 0u, 0u, sampled, format})
            words.push_back(w);
    }
    return words;
}

// Only the storage images with a known format, Rg16f and R8, land in storageFormats. The
// sampled-only image and the format-0 storage image add nothing.
TEST(ShaderNeedsTest, StorageFormatsAndCapabilities) {
    ShaderNeeds needs;
    // Rg16f and R8 storage, Rg32f sampled (not storage), Unknown storage.
    addShaderNeeds(module({1, 49, 56}, {{2, 7}, {2, 15}, {1, 6}, {2, 0}}), needs);
    EXPECT_EQ(needs.storageFormats,
              (std::set<VkFormat>{VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R8_UNORM}));
    EXPECT_TRUE(needs.extendedFormats);
    EXPECT_FALSE(needs.readWithoutFormat);
    // A second call adds to the same needs instead of replacing them. Capability 55 alone turns on
    // readWithoutFormat, and its storage image adds R32G32 beside the earlier formats.
    addShaderNeeds(module({55}, {{2, 6}}), needs);
    EXPECT_TRUE(needs.readWithoutFormat);
    EXPECT_EQ(needs.storageFormats.count(VK_FORMAT_R32G32_SFLOAT), 1u);
}

TEST(ShaderNeedsTest, MalformedWordsEndTheScan) {
    ShaderNeeds needs;
    // Three words, shorter than the five-word header.
    addShaderNeeds(std::vector<uint32_t>{1, 2, 3}, needs);
    std::vector<uint32_t> bad = module({49}, {{2, 7}});
    bad[0] = 0x12345678;  // not SPIR-V
    addShaderNeeds(bad, needs);
    std::vector<uint32_t> truncated = module({}, {{2, 7}});
    truncated.pop_back();  // the image declaration runs past the end
    addShaderNeeds(truncated, needs);
    std::vector<uint32_t> zero = module({}, {});
    zero.push_back(0);  // a zero word count
    addShaderNeeds(zero, needs);
    // Even `bad`, which declares capability 49 and an Rg16f storage image, leaves no trace. A
    // wrong first word therefore rejects the whole module before any instruction counts.
    EXPECT_TRUE(needs.storageFormats.empty());
    EXPECT_FALSE(needs.extendedFormats);
}

TEST(ShaderNeedsTest, EmbeddedShadersAreReadable) {
    ShaderNeeds needs;
    // Runs the real scan over the embedded shader of every pipeline in the table. A shader whose
    // storage format the pass graph never creates fails below, and the failing format prints as
    // its integer enum value.
    for (const PipelineEntry& entry : pipelineTable())
        addShaderNeeds(embeddedShader(entry.name), needs);
    // Whatever format a shader declares must be one the pass graph creates.
    const std::set<VkFormat> graphFormats{VK_FORMAT_R16G16_SFLOAT,  VK_FORMAT_R32G32_SFLOAT,
                                          VK_FORMAT_R8_UNORM,       VK_FORMAT_R32_SFLOAT,
                                          VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
    for (VkFormat format : needs.storageFormats)
        EXPECT_EQ(graphFormats.count(format), 1u) << format;
}

TEST(ShaderNeedsTest, SupportChecks) {
    ShaderNeeds needs;
    // These needs are shared by every row, so each row varies only what the GPU reports.
    needs.storageFormats = {VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R32G32_SFLOAT};
    needs.extendedFormats = true;
    const VkFormatFeatureFlags full = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT |
                                      VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                      VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    struct Row {
        bool extended;
        std::map<VkFormat, VkFormatFeatureFlags> features;
        const char* error;
    };
    // Each row gives the device's extended-format flag, the features per format, and the exact
    // message expected, empty when the check must pass. Row two fails on the flag alone though
    // every format is fully featured. Rows three and four each drop one feature bit from R32G32
    // only, and the message prints the format as its integer enum value.
    const Row rows[] = {
        {true, {{VK_FORMAT_R16G16_SFLOAT, full}, {VK_FORMAT_R32G32_SFLOAT, full}}, ""},
        {false,
         {{VK_FORMAT_R16G16_SFLOAT, full}, {VK_FORMAT_R32G32_SFLOAT, full}},
         "Test GPU lacks shaderStorageImageExtendedFormats"},
        {true,
         {{VK_FORMAT_R16G16_SFLOAT, full},
          {VK_FORMAT_R32G32_SFLOAT, full & ~VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT}},
         "Test GPU can't use format 103 as a storage image"},
        {true,
         {{VK_FORMAT_R16G16_SFLOAT, full},
          {VK_FORMAT_R32G32_SFLOAT, full & ~VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT}},
         "Test GPU can't filter format 103 linearly"},
    };
    for (const Row& row : rows) {
        GpuShaderSupport gpu;
        gpu.storageImageExtendedFormats = row.extended;
        // Formats missing from the row's map report no features at all.
        gpu.formatFeatures = [&](VkFormat f) {
            auto it = row.features.find(f);
            return it == row.features.end() ? 0u : it->second;
        };
        // A passing row that throws fails because its message differs from the empty string. A
        // failing row that does not throw fails because its expected message is compared with the
        // empty string.
        try {
            checkShaderSupport("Test GPU", needs, gpu);
            EXPECT_STREQ(row.error, "");
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.error);
        }
    }
    // Reading without a format is refused even when every format reports full features, so that
    // need is judged apart from the per-format features.
    ShaderNeeds reads;
    reads.readWithoutFormat = true;
    GpuShaderSupport gpu;
    gpu.formatFeatures = [&](VkFormat) { return full; };
    EXPECT_THROW(checkShaderSupport("Test GPU", reads, gpu), std::runtime_error);
}

}  // namespace
}  // namespace quorvane::motion
