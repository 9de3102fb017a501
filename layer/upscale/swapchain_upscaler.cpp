/*
 * Builds and tears down one swapchain's scaling resources on the game's device. create fetches the
 * real swapchain's images and, for each one, makes a render-size image with its own memory and
 * view, a semaphore and an unsignalled fence; in FSR 1 mode createFsrObjects then adds the
 * intermediate images, sampler, layouts, pipelines and descriptor sets. Every object is kept in a
 * public member, and releaseResources destroys each non-null one and resets it, so it can run
 * after a failed create and again from the destructor.
 */
#include "layer/upscale/swapchain_upscaler.h"

#include <chrono>
#include <span>
#include <stdexcept>

#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/memory_type.h"
#include "layer/upscale/fsr_shaders.h"
#include "layer/upscale/upscale_plan.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// The view covers the single mip level and array layer that createScalerImage gives every image.
VkImageView createView(const GameDevice& game, VkImage image, VkFormat format) {
    auto info = vkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    check(game.vkCreateImageView(game.device, &info, nullptr, &view), "image view");
    return view;
}

// Builds a compute pipeline with main as its entry point from one SPIR-V word span, under the
// layout that both FSR passes share.
VkPipeline createFsrPipeline(const GameDevice& game, VkPipelineLayout layout,
                             std::span<const std::uint32_t> code) {
    auto moduleInfo =
        vkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    moduleInfo.codeSize = code.size_bytes();
    moduleInfo.pCode = code.data();
    VkShaderModule module = VK_NULL_HANDLE;
    check(game.vkCreateShaderModule(game.device, &moduleInfo, nullptr, &module), "shader module");
    auto info =
        vkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = vkStruct<VkPipelineShaderStageCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result =
        game.vkCreateComputePipelines(game.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    // The module is needed only while the pipeline is built, so it is destroyed before the result
    // is checked; a failed pipeline creation therefore throws without leaving the module behind.
    game.vkDestroyShaderModule(game.device, module, nullptr);
    check(result, "FSR pipeline");
    return pipeline;
}

VkDescriptorSet allocateSet(const GameDevice& game, VkDescriptorPool pool,
                            VkDescriptorSetLayout layout) {
    auto info =
        vkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    check(game.vkAllocateDescriptorSets(game.device, &info, &set), "descriptor set");
    return set;
}

// Binding 0 is what a pass reads (through the sampler), binding 1 what it
// writes.
void writeSet(const GameDevice& game, VkDescriptorSet set, VkSampler sampler, VkImageView input,
              VkImageLayout inputLayout, VkImageView output) {
    const VkDescriptorImageInfo read{sampler, input, inputLayout};
    const VkDescriptorImageInfo written{VK_NULL_HANDLE, output, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet writes[2];
    writes[0] = vkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[0].dstSet = set;
    writes[0].dstBinding = 0;
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[0].pImageInfo = &read;
    // The second write starts as a copy of the first, so only its binding, type and image info
    // differ.
    writes[1] = writes[0];
    writes[1].dstBinding = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[1].pImageInfo = &written;
    game.vkUpdateDescriptorSets(game.device, 2, writes, 0, nullptr);
}

// Creates the FSR 1 objects in dependency order: intermediate images and views, sampler, set
// layout, pipeline layout, pipelines, then the pool and the sets that point at the views.
// renderViews must already be filled, because one EASU set is made per render view. A throw leaves
// partly filled members for create's catch to release.
void createFsrObjects(SwapchainUpscaler& up) {
    const GameDevice& game = *up.gameDevice;
    // EASU writes its enlarged result into a 16-bit float image at output size, which RCAS samples
    // afterwards.
    up.easuImage = SwapchainUpscaler::createScalerImage(
        up, up.outputExtent, VK_FORMAT_R16G16B16A16_SFLOAT,
        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT, 0, up.easuMemory);
    // RCAS writes an 8-bit UNORM image at output size, marked as a transfer source so it can be
    // copied out.
    up.rcasImage = SwapchainUpscaler::createScalerImage(
        up, up.outputExtent, VK_FORMAT_R8G8B8A8_UNORM,
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT, 0, up.rcasMemory);
    up.easuView = createView(game, up.easuImage, VK_FORMAT_R16G16B16A16_SFLOAT);
    up.rcasView = createView(game, up.rcasImage, VK_FORMAT_R8G8B8A8_UNORM);

    // Linear filtering with clamped edges, so samples near the border reuse the edge texels
    // instead of wrapping.
    auto samplerInfo = vkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    samplerInfo.magFilter = VK_FILTER_LINEAR;
    samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.minLod = 0.0f;
    samplerInfo.maxLod = 1000.0f;
    check(game.vkCreateSampler(game.device, &samplerInfo, nullptr, &up.sampler), "sampler");

    VkDescriptorSetLayoutBinding bindings[2]{};
    bindings[0].binding = 0;
    bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    bindings[0].descriptorCount = 1;
    bindings[0].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    bindings[1] = bindings[0];
    bindings[1].binding = 1;
    bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    auto setInfo = vkStruct<VkDescriptorSetLayoutCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    setInfo.bindingCount = 2;
    setInfo.pBindings = bindings;
    check(game.vkCreateDescriptorSetLayout(game.device, &setInfo, nullptr, &up.setLayout),
          "set layout");
    // Both passes share one layout; the larger (EASU) constant block sizes it.
    const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0,
                                    static_cast<std::uint32_t>(sizeof(up.easuConstants))};
    auto layoutInfo =
        vkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &up.setLayout;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    check(game.vkCreatePipelineLayout(game.device, &layoutInfo, nullptr, &up.pipelineLayout),
          "pipeline layout");

    up.easuPipeline = createFsrPipeline(game, up.pipelineLayout, fsr::embeddedShader("fsr_easu"));
    up.rcasPipeline = createFsrPipeline(game, up.pipelineLayout, fsr::embeddedShader("fsr_rcas"));

    // One EASU set per render image plus one RCAS set; with 3 swapchain images the pool holds 4
    // sets and 4 descriptors of each type.
    const auto sets = static_cast<std::uint32_t>(up.renderViews.size() + 1);
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sets},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, sets}};
    auto poolInfo =
        vkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.maxSets = sets;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    check(game.vkCreateDescriptorPool(game.device, &poolInfo, nullptr, &up.descriptorPool),
          "descriptor pool");
    // Each EASU set samples one render image in the shader-read layout and writes the shared EASU
    // image.
    for (VkImageView view : up.renderViews) {
        VkDescriptorSet set = allocateSet(game, up.descriptorPool, up.setLayout);
        writeSet(game, set, up.sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                 up.easuView);
        up.easuSets.push_back(set);
    }
    up.rcasSet = allocateSet(game, up.descriptorPool, up.setLayout);
    // RCAS samples the EASU image in GENERAL, the layout in which it was written as a storage
    // image, and writes the RCAS image.
    writeSet(game, up.rcasSet, up.sampler, up.easuView, VK_IMAGE_LAYOUT_GENERAL, up.rcasView);

    // These words depend only on the extents, sharpness and channel order fixed at creation, so
    // they are computed once here.
    up.easuConstants = easuConstants(up.renderExtent, up.outputExtent);
    up.rcasConstants = rcasConstants(up.sharpness, up.bgr);
}

template <class Handle, class Destroy>
void destroyEach(const GameDevice& game, std::vector<Handle>& handles, Destroy destroy) {
    for (Handle handle : handles)
        if (handle) destroy(game.device, handle, nullptr);
    handles.clear();
}

// Resetting the handle to null after destroying it lets releaseResources run twice without
// destroying anything twice.
template <class Handle, class Destroy>
void destroyOne(const GameDevice& game, Handle& handle, Destroy destroy) {
    if (handle) destroy(game.device, handle, nullptr);
    handle = VK_NULL_HANDLE;
}

}  // namespace

SwapchainUpscaler::~SwapchainUpscaler() {
    releaseResources();
}

// The inputs are recorded first, so releaseResources already has the device if a later step
// throws. The effective mode is the requested one, except that FSR 1 on a format that isn't
// eight-bit becomes bilinear.
void SwapchainUpscaler::create(double sharpness, SwapchainUpscaler& up, GameDevice& gameDevice,
                               VkSwapchainKHR swapchain, const VkSwapchainCreateInfoKHR& createInfo,
                               VkExtent2D outputExtent, config::Scaling mode) {
    up.gameDevice = &gameDevice;
    up.swapchain = swapchain;
    up.format = createInfo.imageFormat;
    up.renderExtent = createInfo.imageExtent;
    up.outputExtent = outputExtent;
    up.sharpness = sharpness;
    // No command pool exists yet; this all-ones value is the same marker that releaseResources
    // restores.
    up.poolQueueFamily = 0xFFFFFFFFu;
    up.bgr = blueFirst(up.format);
    up.fsrCapable = fsrFormat(up.format);
    up.mode = effectiveMode(mode, up.format);
    const GameDevice& game = gameDevice;
    try {
        // Two-call query: the first call gets the count and the second fills the vector; the
        // resize after it keeps only as many handles as were written.
        std::uint32_t count = 0;
        check(game.vkGetSwapchainImagesKHR(game.device, swapchain, &count, nullptr),
              "swapchain images");
        up.swapchainImages.resize(count);
        check(
            game.vkGetSwapchainImagesKHR(game.device, swapchain, &count, up.swapchainImages.data()),
            "swapchain images");
        up.swapchainImages.resize(count);

        // The game's own usage is kept because it renders into these images, plus transfer source
        // for copying out and sampled for reading them in a shader.
        const VkImageUsageFlags usage =
            createInfo.imageUsage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        // Per swapchain image, at the same index: a render-size image in the game's format, a
        // view, a semaphore, and an unsignalled fence with its in-flight flag cleared.
        for (std::size_t i = 0; i < up.swapchainImages.size(); ++i) {
            VkDeviceMemory memory = VK_NULL_HANDLE;
            // MUTABLE_FORMAT lets the view below use the UNORM twin of an sRGB format, so a shader
            // reads the stored values without sRGB decoding.
            const VkImage image = createScalerImage(up, up.renderExtent, up.format, usage,
                                                    VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, memory);
            up.renderImages.push_back(image);
            up.renderMemory.push_back(memory);
            up.renderViews.push_back(createView(game, image, unormTwin(up.format)));

            auto semaphoreInfo =
                vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
            VkSemaphore semaphore = VK_NULL_HANDLE;
            check(game.vkCreateSemaphore(game.device, &semaphoreInfo, nullptr, &semaphore),
                  "semaphore");
            up.doneSemaphores.push_back(semaphore);
            auto fenceInfo = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
            VkFence fence = VK_NULL_HANDLE;
            check(game.vkCreateFence(game.device, &fenceInfo, nullptr, &fence), "fence");
            up.fences.push_back(fence);
            up.inFlight.push_back(false);
        }
        // mode has already gone through effectiveMode, so FSR objects are made only for eight-bit
        // formats.
        if (up.mode == config::kScalingFsr1) createFsrObjects(up);
    } catch (...) {
        up.releaseResources();
        throw;
    }
}

// Creates an optimal-tiling, single-sample 2D image in exclusive sharing mode, allocates memory of
// the type memoryTypeForImage picks from its requirements, and binds it at offset 0.
VkImage SwapchainUpscaler::createScalerImage(SwapchainUpscaler& up, VkExtent2D extent,
                                             VkFormat format, VkImageUsageFlags usage,
                                             VkImageCreateFlags flags, VkDeviceMemory& memory) {
    const GameDevice& game = *up.gameDevice;
    auto info = vkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.flags = flags;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {extent.width, extent.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    check(game.vkCreateImage(game.device, &info, nullptr, &image), "scaler image");

    VkDeviceMemory allocated = VK_NULL_HANDLE;
    try {
        VkMemoryRequirements requirements{};
        game.vkGetImageMemoryRequirements(game.device, image, &requirements);
        auto allocate = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        allocate.allocationSize = requirements.size;
        allocate.memoryTypeIndex =
            memoryTypeForImage(game.physicalDevice, game.vkGetPhysicalDeviceMemoryProperties,
                               requirements.memoryTypeBits);
        check(game.vkAllocateMemory(game.device, &allocate, nullptr, &allocated),
              "scaler image memory");
        check(game.vkBindImageMemory(game.device, image, allocated, 0), "bind scaler memory");
    } catch (...) {
        if (allocated) game.vkFreeMemory(game.device, allocated, nullptr);
        game.vkDestroyImage(game.device, image, nullptr);
        throw;
    }
    memory = allocated;
    return image;
}

void SwapchainUpscaler::waitForScalings() {
    const GameDevice& game = *gameDevice;
    // Bounded: a scaling waits only on semaphores the game had signalled
    // before it presented, so it ends unless the device is lost.
    constexpr std::uint64_t kWaitNs = 10'000'000'000ull;
    for (std::size_t i = 0; i < fences.size(); ++i) {
        // Only fences with a submitted scaling are waited on; the others were never submitted and
        // would block for the full timeout.
        if (!inFlight[i]) continue;
        game.vkWaitForFences(game.device, 1, &fences[i], VK_TRUE, kWaitNs);
        // The flag is cleared whatever the wait returns.
        inFlight[i] = false;
    }
}

void SwapchainUpscaler::releaseResources() {
    // Without a device nothing was ever created, so there is nothing to release.
    if (!gameDevice || !gameDevice->device) return;
    const GameDevice& game = *gameDevice;
    // Waiting first ensures that no submitted scaling still uses the objects destroyed below.
    waitForScalings();
    destroyOne(game, commandPool, game.vkDestroyCommandPool);
    commandBuffers.clear();
    poolQueueFamily = 0xFFFFFFFFu;
    destroyEach(game, fences, game.vkDestroyFence);
    inFlight.clear();
    destroyEach(game, doneSemaphores, game.vkDestroySemaphore);
    // Views go before the images they view, and images before the memory bound to them; the EASU
    // and RCAS objects below follow the same order.
    destroyEach(game, renderViews, game.vkDestroyImageView);
    destroyEach(game, renderImages, game.vkDestroyImage);
    destroyEach(game, renderMemory, game.vkFreeMemory);
    // The descriptor sets go with their pool.
    destroyOne(game, descriptorPool, game.vkDestroyDescriptorPool);
    easuSets.clear();
    rcasSet = VK_NULL_HANDLE;
    destroyOne(game, easuPipeline, game.vkDestroyPipeline);
    destroyOne(game, rcasPipeline, game.vkDestroyPipeline);
    destroyOne(game, pipelineLayout, game.vkDestroyPipelineLayout);
    destroyOne(game, setLayout, game.vkDestroyDescriptorSetLayout);
    destroyOne(game, sampler, game.vkDestroySampler);
    destroyOne(game, easuView, game.vkDestroyImageView);
    destroyOne(game, rcasView, game.vkDestroyImageView);
    destroyOne(game, easuImage, game.vkDestroyImage);
    destroyOne(game, rcasImage, game.vkDestroyImage);
    destroyOne(game, easuMemory, game.vkFreeMemory);
    destroyOne(game, rcasMemory, game.vkFreeMemory);
    swapchainImages.clear();
}

Owned<Upscaler> buildUpscaler(double sharpness, GameDevice* gameDevice, VkSwapchainKHR swapchain,
                              const VkSwapchainCreateInfoKHR& gameInfo, VkExtent2D outputExtent,
                              config::Scaling mode) {
    if (!gameDevice) throw std::runtime_error("the game's device is unknown to the layer");
    Owned<Upscaler> owned = makeOwned<Upscaler, SwapchainUpscaler>();
    // The cast holds because makeOwned constructed a SwapchainUpscaler. If create throws, the
    // Owned handle deletes the object, and the releaseResources in its destructor finds every
    // handle already reset.
    SwapchainUpscaler::create(sharpness, static_cast<SwapchainUpscaler&>(*owned), *gameDevice,
                              swapchain, gameInfo, outputExtent, mode);
    return owned;
}

}  // namespace kestrelune::layer
