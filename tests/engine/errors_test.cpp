// Engine error texts, the result check and the binding kind names.
#include <gtest/gtest.h>

#include "engine/binding_kind.h"
#include "engine/pipelines.h"
#include "engine/vulkan_error.h"

namespace quorvane::motion {
namespace {

// check throws a VulkanError whose text is the step followed by "(VkResult N)" with the numeric
// code, and which keeps the result; positive non-success codes such as VK_TIMEOUT and
// VK_INCOMPLETE throw just like errors do.
TEST(VulkanErrorTest, TextIsStepResultAndNumber) {
    struct Row {
        VkResult result;
        const char* step;
        const char* text;
    };
    const Row rows[] = {
        {VK_TIMEOUT, "wait (one-shot)", "wait (one-shot) (VkResult 2)"},
        {VK_ERROR_INCOMPATIBLE_DRIVER, "vkCreateInstance", "vkCreateInstance (VkResult -9)"},
        {VK_ERROR_EXTENSION_NOT_PRESENT, "vkCreateDevice (frame generation)",
         "vkCreateDevice (frame generation) (VkResult -7)"},
        {VK_INCOMPLETE, "submit", "submit (VkResult 5)"},
    };
    for (const Row& row : rows) {
        try {
            check(row.result, row.step);
            ADD_FAILURE() << row.step << " did not throw";
        } catch (const VulkanError& e) {
            EXPECT_STREQ(e.what(), row.text);
            EXPECT_EQ(e.result, row.result);
        }
    }
}

// Only VK_SUCCESS passes, and a VulkanError can be caught as std::runtime_error.
TEST(VulkanErrorTest, SuccessDoesNothingAndErrorIsARuntimeError) {
    EXPECT_NO_THROW(check(VK_SUCCESS, "anything"));
    EXPECT_THROW(check(VK_NOT_READY, "query"), std::runtime_error);
}

// Codes 0 to 3 map to their own names and descriptor types; any other code, here 4 and 255, gives
// "?" and VK_DESCRIPTOR_TYPE_MAX_ENUM.
TEST(BindingKindTest, NamesAndDescriptorTypes) {
    struct Row {
        uint8_t code;
        const char* name;
        VkDescriptorType type;
    };
    const Row rows[] = {
        {0, "uniform buffer", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
        {1, "sampler", VK_DESCRIPTOR_TYPE_SAMPLER},
        {2, "sampled image", VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {3, "storage image", VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
        {4, "?", VK_DESCRIPTOR_TYPE_MAX_ENUM},
        {255, "?", VK_DESCRIPTOR_TYPE_MAX_ENUM},
    };
    for (const Row& row : rows) {
        const auto kind = static_cast<BindingKind>(row.code);
        EXPECT_EQ(descriptorKindName(kind), row.name) << int(row.code);
        EXPECT_EQ(descriptorTypeFor(kind), row.type) << int(row.code);
    }
}

// bindingsFromKinds numbers each binding by its position, so the fifth kind, StorageImage, gets
// index 4; a null array with a count of 0 gives no bindings.
TEST(PipelineTableTest, BindingsNumberedByPosition) {
    using enum BindingKind;
    const BindingKind kinds[] = {Sampler, SampledImage, SampledImage, SampledImage, StorageImage};
    const std::vector<Binding> bindings = bindingsFromKinds(kinds, 5);
    ASSERT_EQ(bindings.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bindings[i].index, i);
        EXPECT_EQ(bindings[i].kind, kinds[i]);
    }
    EXPECT_TRUE(bindingsFromKinds(nullptr, 0).empty());
}

}  // namespace
}  // namespace quorvane::motion
