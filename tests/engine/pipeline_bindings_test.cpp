// The pipeline table and the workgroup edge checked against what the embedded
// shaders declare in their SPIR-V, and the reader that finds it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>

#include "engine/embedded_shaders.h"
#include "engine/pipelines.h"
#include "engine/shader_interface.h"
#include "engine/workgroup.h"

namespace quorvane::motion {

void PrintTo(const DeclaredBinding& b, std::ostream* os) {
    *os << "set " << b.set << " binding " << b.binding << ": "
        << (b.kind ? descriptorKindName(*b.kind) : "no engine kind");
}

namespace {

constexpr auto U = BindingKind::UniformBuffer;
constexpr auto S = BindingKind::Sampler;
constexpr auto R = BindingKind::SampledImage;
constexpr auto W = BindingKind::StorageImage;

// A made-up module, instruction by instruction, with the header's id bound
// left generous.
class Module {
public:
    Module& add(uint32_t opcode, std::vector<uint32_t> operands) {
        words.push_back(static_cast<uint32_t>(operands.size() + 1) << 16 | opcode);
        words.insert(words.end(), operands.begin(), operands.end());
        return *this;
    }
    // A descriptor variable `id` of a pointer to type `type` in `storageClass`.
    Module& descriptor(uint32_t id, uint32_t type, uint32_t storageClass, uint32_t set,
                       uint32_t binding) {
        add(71, {id, 34, set}).add(71, {id, 33, binding});
        add(32, {id + 1000, storageClass, type});
        return add(59, {id + 1000, id, storageClass});
    }
    Module& image(uint32_t id, uint32_t dim, uint32_t sampled) {
        return add(25, {id, 900, dim, 0, 0, 0, sampled, 0});
    }

    std::vector<uint32_t> words{0x07230203, 0x00010500, 0, 4000, 0};
};

constexpr uint32_t kUniformConstant = 0;
constexpr uint32_t kUniform = 2;
constexpr uint32_t kStorageBuffer = 12;

TEST(ShaderInterfaceTest, DescriptorKindsFromTypes) {
    Module m;
    m.add(26, {10})          // sampler
        .image(11, 1, 1)     // 2D, sampled
        .image(12, 1, 2)     // 2D, storage
        .image(13, 1, 0)     // 2D, known only at run time
        .image(14, 5, 1)     // texel buffer
        .add(30, {15, 900})  // struct decorated Block
        .add(71, {15, 2})
        .add(30, {16, 900})  // struct without Block
        .add(27, {17, 11});  // combined image sampler
    m.descriptor(100, 15, kUniform, 0, 0)
        .descriptor(101, 10, kUniformConstant, 0, 1)
        .descriptor(102, 11, kUniformConstant, 0, 2)
        .descriptor(103, 12, kUniformConstant, 0, 3)
        .descriptor(104, 13, kUniformConstant, 0, 4)
        .descriptor(105, 14, kUniformConstant, 0, 5)
        .descriptor(106, 15, kStorageBuffer, 0, 6)
        .descriptor(107, 16, kUniform, 0, 7)
        .descriptor(108, 17, kUniformConstant, 0, 8);
    const std::vector<DeclaredBinding> expected{
        {0, 0, U},
        {0, 1, S},
        {0, 2, R},
        {0, 3, W},
        {0, 4, std::nullopt},
        {0, 5, std::nullopt},
        {0, 6, std::nullopt},
        {0, 7, std::nullopt},
        {0, 8, std::nullopt},
    };
    EXPECT_EQ(declaredBindings(m.words), expected);
}

TEST(ShaderInterfaceTest, OrderAndUndecoratedVariables) {
    Module m;
    m.add(26, {10});
    // Declared out of order and across two sets; a variable without a set or
    // a binding number is no descriptor (a workgroup-shared array, say).
    m.descriptor(100, 10, kUniformConstant, 1, 0)
        .descriptor(101, 10, kUniformConstant, 0, 3)
        .descriptor(102, 10, kUniformConstant, 0, 1);
    m.add(32, {200, 4, 10}).add(59, {200, 201, 4});
    m.add(71, {202, 33, 5}).add(32, {203, 0, 10}).add(59, {203, 202, 0});
    const std::vector<DeclaredBinding> expected{{0, 1, S}, {0, 3, S}, {1, 0, S}};
    EXPECT_EQ(declaredBindings(m.words), expected);
}

TEST(ShaderInterfaceTest, WorkgroupSizeAndMalformedWords) {
    Module sized;
    sized.add(16, {4, 17, 16, 4, 1});  // LocalSize 16 x 4 x 1
    EXPECT_EQ(declaredWorkgroupSize(sized.words), (std::array<uint32_t, 3>{16, 4, 1}));
    Module other;
    other.add(16, {4, 18, 1, 1, 1});  // LocalSizeHint only
    EXPECT_EQ(declaredWorkgroupSize(other.words), (std::array<uint32_t, 3>{0, 0, 0}));

    Module truncated;
    truncated.add(26, {10}).descriptor(100, 10, kUniformConstant, 0, 0);
    truncated.words.pop_back();  // the variable runs past the end
    EXPECT_FALSE(forEachInstruction(truncated.words, [](uint32_t, std::span<const uint32_t>) {}));
    EXPECT_TRUE(declaredBindings(truncated.words).empty());
    std::vector<uint32_t> notSpirv = sized.words;
    notSpirv[0] = 0x12345678;
    EXPECT_FALSE(forEachInstruction(notSpirv, [](uint32_t, std::span<const uint32_t>) {}));
    EXPECT_EQ(declaredWorkgroupSize(notSpirv), (std::array<uint32_t, 3>{0, 0, 0}));
    std::vector<uint32_t> zeroCount = sized.words;
    zeroCount.push_back(0);
    EXPECT_FALSE(forEachInstruction(zeroCount, [](uint32_t, std::span<const uint32_t>) {}));
    EXPECT_TRUE(forEachInstruction(sized.words, [](uint32_t, std::span<const uint32_t>) {}));
}

// Every embedded shader has exactly one pipeline, and every pipeline a shader.
TEST(PipelineBindingsTest, OnePipelinePerEmbeddedShader) {
    std::multiset<std::string> table;
    for (const PipelineEntry& entry : pipelineTable())
        table.insert(std::string(entry.name));
    std::multiset<std::string> embedded;
    for (std::string_view name : embeddedShaderNames())
        embedded.insert(std::string(name));
    EXPECT_EQ(table, embedded);
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size());
    EXPECT_TRUE(embeddedShader("flow.unknown").empty());
}

// The table's kinds, numbered by position in set 0, are what each shader
// declares: a binding added, dropped or retyped on either side fails here
// rather than at the first frame.
TEST(PipelineBindingsTest, TableMatchesEachShadersSpirv) {
    for (const PipelineEntry& entry : pipelineTable()) {
        SCOPED_TRACE(std::string(entry.name));
        const std::span<const uint32_t> words = embeddedShader(entry.name);
        ASSERT_FALSE(words.empty());
        std::vector<DeclaredBinding> expected;
        for (const Binding& b : bindingsFromKinds(entry.kinds.data(), entry.kinds.size()))
            expected.push_back({0, static_cast<uint32_t>(b.index), b.kind});
        EXPECT_EQ(declaredBindings(words), expected);
    }
}

// Dispatch counts assume the edge the shaders declare.
TEST(PipelineBindingsTest, ShadersDeclareTheDispatchWorkgroup) {
    for (std::string_view name : embeddedShaderNames())
        EXPECT_EQ(declaredWorkgroupSize(embeddedShader(name)),
                  (std::array<uint32_t, 3>{kWorkgroupSize, kWorkgroupSize, 1}))
            << name;
}

}  // namespace
}  // namespace quorvane::motion
