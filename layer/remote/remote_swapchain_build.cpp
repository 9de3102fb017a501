/*
 * Builds the remote swapchain's two halves and tears them down again. The constructor checks the
 * game device. build() then makes the engine context, the host frame buffer, the bridge and the
 * presenter, imports that host buffer into the game's GPU along with a copy timeline, and creates
 * the virtual images. Only after that does the worker thread start. stop() undoes everything in
 * reverse dependency order and is also the cleanup path when build() throws partway, so each
 * release step skips handles that were never made.
 */
#include <algorithm>
#include <stdexcept>

#include "engine/context.h"
#include "engine/device.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/memory_type.h"
#include "layer/remote/presenter.h"
#include "layer/remote/remote_rules.h"
#include "layer/remote/remote_swapchain_gpu.h"
#include "layer/second_gpu/bridge.h"
#include "layer/second_gpu/second_gpu_rules.h"
#include "layer/second_gpu/shared_frame_buffer.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// Both GPUs import the host allocation at this alignment or coarser.
constexpr std::size_t kSharedAlignment = 65536;
// How long teardown waits for copies still on the game's GPU.
constexpr std::uint64_t kCopyFinishNs = 5'000'000'000;

// Keeps only the adaptive flag and minimum base rate of the caller's settings and fixes reserved
// at 1; every other field keeps PacerConfig's default.
PacerConfig pacerConfig(const PacerConfig& pacing) {
    PacerConfig config;
    config.adaptive = pacing.adaptive;
    config.reserved = 1;
    config.minBaseFps = pacing.minBaseFps;
    return config;
}

// Picks the lowest allowed memory type that is host visible, else the lowest allowed type of any
// kind, and throws when `allowed` is zero. Example: allowed 0b0110 with only type 2 host visible
// gives 2; with neither visible it gives 1.
std::uint32_t sharedMemoryType(const GameDevice& game, std::uint32_t allowed) {
    VkPhysicalDeviceMemoryProperties properties{};
    if (game.vkGetPhysicalDeviceMemoryProperties)
        game.vkGetPhysicalDeviceMemoryProperties(game.physicalDevice, &properties);
    // Without the properties query the struct stays zeroed, so this loop is skipped; the bound of
    // 32 keeps the shift within the mask's width.
    for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < 32; ++i)
        if ((allowed & (1u << i)) &&
            (properties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
            return i;
    for (std::uint32_t i = 0; i < 32; ++i)
        if (allowed & (1u << i)) return i;
    throw std::runtime_error("no memory type for the shared frames");
}

// A VkImageFormatListCreateInfo with formats in the create info's chain.
const VkImageFormatListCreateInfo* formatListOf(const VkSwapchainCreateInfoKHR& info) {
    // Walks the whole chain; a format list with no formats is passed over, so a later non-empty
    // one can still be returned.
    for (auto* next = static_cast<const VkBaseInStructure*>(info.pNext); next; next = next->pNext)
        if (next->sType == VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO) {
            auto* list = reinterpret_cast<const VkImageFormatListCreateInfo*>(next);
            if (list->viewFormatCount != 0) return list;
        }
    return nullptr;
}

}  // namespace

// vsync_ is true only for FIFO and FIFO_RELAXED; for any other mode showFrame paces generated
// frames by the schedule's spacing.
RemoteSwapchainGpu::RemoteSwapchainGpu(GameDevice& game,
                                       std::shared_ptr<quorvane::motion::Device> engine,
                                       const fg::NativeWindow& window,
                                       const VkSwapchainCreateInfoKHR& createInfo,
                                       std::uint32_t generatedFrames, float flowScale,
                                       VkPresentModeKHR presentMode, const PacerConfig& pacing)
    : gameDevice_(&game),
      engineDevice_(std::move(engine)),
      extent_(createInfo.imageExtent),
      format_(createInfo.imageFormat),
      generatedFrames_(generatedFrames),
      adaptive_(pacing.adaptive),
      minBaseFps_(pacing.minBaseFps),
      vsync_(presentMode == VK_PRESENT_MODE_FIFO_KHR ||
             presentMode == VK_PRESENT_MODE_FIFO_RELAXED_KHR),
      pacer_(pacerConfig(pacing), generatedFrames) {
    if (!game.hostMemoryImport || !game.vkWaitSemaphores || !game.vkGetSemaphoreCounterValue)
        throw std::runtime_error("the game's GPU lacks host memory import or timeline semaphores");
    const auto frameFormat = dualFrameFormat(format_);
    if (!frameFormat) throw std::runtime_error("unsupported swapchain format");
    // On a throw stop() releases whatever build() made so far; it copes with null handles and with
    // a worker that never started.
    try {
        build(window, createInfo, flowScale, presentMode, *frameFormat);
    } catch (...) {
        stop();
        throw;
    }
    // The worker starts last, so it never sees a half-built object.
    worker_ = std::thread([this] { workerLoop(); });
}

RemoteSwapchainGpu::~RemoteSwapchainGpu() {
    stop();
}

void RemoteSwapchainGpu::build(const fg::NativeWindow& window,
                               const VkSwapchainCreateInfoKHR& createInfo, float flowScale,
                               VkPresentModeKHR presentMode, const DualFrameFormat& frameFormat) {
    quorvane::motion::ContextOptions options;
    options.width = extent_.width;
    options.height = extent_.height;
    options.hdr = isHdrColourSpace(createInfo.imageColorSpace);
    options.flowScale = flowScale;
    options.generatedFrames = static_cast<std::int32_t>(generatedFrames_);
    options.exportable = false;
    options.format = static_cast<std::uint32_t>(frameFormat.engineFormat);
    options.depth = false;
    context_ = std::make_unique<quorvane::motion::Context>(*engineDevice_, options);

    // Order follows the dependencies: the bridge takes the context and the host frame buffer, and
    // importSharedFrames needs the host buffer's address and size.
    sharedFrames_ = std::make_unique<SharedFrameBuffer>(extent_, generatedFrames_, kSharedAlignment,
                                                        frameFormat.bytesPerPixel);
    bridge_ = std::make_unique<Bridge>(*engineDevice_, *context_, *sharedFrames_);
    presenter_ = std::make_unique<Presenter>(*engineDevice_, window, format_,
                                             createInfo.imageColorSpace, presentMode, extent_);
    importSharedFrames();
    createVirtualImages(createInfo);
    // Sized once the images exist: every image starts unacquired with a release value of 0.
    acquired_.assign(virtualImages_.size(), false);
    releaseValues_.assign(virtualImages_.size(), 0);
}

void RemoteSwapchainGpu::importSharedFrames() {
    const GameDevice& game = *gameDevice_;
    const VkDevice device = game.device;
    // The buffer is bound to memory imported from the host allocation's address, so copies into it
    // land in the host memory the other GPU also imports.
    const auto handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;

    auto external = vkStruct<VkExternalMemoryBufferCreateInfo>(
        VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO);
    external.handleTypes = handleType;
    auto bufferInfo = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.pNext = &external;
    bufferInfo.size = sharedFrames_->totalBytes;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    check(game.vkCreateBuffer(device, &bufferInfo, nullptr, &sharedBuffer_), "shared frame buffer");

    auto pointerProperties = vkStruct<VkMemoryHostPointerPropertiesEXT>(
        VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT);
    // A missing entry point becomes VK_ERROR_EXTENSION_NOT_PRESENT, so it fails through check like
    // a failed call.
    const VkResult pointerResult =
        game.vkGetMemoryHostPointerPropertiesEXT
            ? game.vkGetMemoryHostPointerPropertiesEXT(device, handleType, sharedFrames_->data,
                                                       &pointerProperties)
            : VK_ERROR_EXTENSION_NOT_PRESENT;
    check(pointerResult, "host pointer properties");

    VkMemoryRequirements requirements{};
    game.vkGetBufferMemoryRequirements(device, sharedBuffer_, &requirements);
    // Only types both the buffer and the host pointer accept are candidates; an empty intersection
    // makes sharedMemoryType throw.
    const std::uint32_t type =
        sharedMemoryType(game, requirements.memoryTypeBits & pointerProperties.memoryTypeBits);

    auto import = vkStruct<VkImportMemoryHostPointerInfoEXT>(
        VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT);
    import.handleType = handleType;
    import.pHostPointer = sharedFrames_->data;
    auto allocation = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocation.pNext = &import;
    allocation.allocationSize = sharedFrames_->totalBytes;
    allocation.memoryTypeIndex = type;
    check(game.vkAllocateMemory(device, &allocation, nullptr, &sharedMemory_),
          "import shared frames");
    check(game.vkBindBufferMemory(device, sharedBuffer_, sharedMemory_, 0), "bind shared frames");

    // The copy timeline starts at 0; stop() treats a last copy value of 0 as nothing to wait for.
    auto timelineType =
        vkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    timelineType.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    timelineType.initialValue = 0;
    auto semaphoreInfo = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    semaphoreInfo.pNext = &timelineType;
    check(game.vkCreateSemaphore(device, &semaphoreInfo, nullptr, &copyTimeline_), "copy timeline");
}

void RemoteSwapchainGpu::createVirtualImages(const VkSwapchainCreateInfoKHR& createInfo) {
    const GameDevice& game = *gameDevice_;
    const std::uint32_t count = virtualImageCount(createInfo.minImageCount);

    auto imageInfo = vkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = format_;
    imageInfo.extent = {extent_.width, extent_.height, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = createInfo.imageArrayLayers;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer source is added to the game's usage because each present copies the image out into
    // the shared buffer.
    imageInfo.usage = createInfo.imageUsage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    imageInfo.sharingMode = createInfo.imageSharingMode;
    imageInfo.queueFamilyIndexCount = createInfo.queueFamilyIndexCount;
    imageInfo.pQueueFamilyIndices = createInfo.pQueueFamilyIndices;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImageFormatListCreateInfo formatList{};
    // A mutable-format swapchain gives the images the mutable flag and, when a non-empty format
    // list was chained, a copy of it with pNext cleared so the rest of the swapchain's chain never
    // reaches vkCreateImage.
    if (createInfo.flags & VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR) {
        imageInfo.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
        if (const VkImageFormatListCreateInfo* list = formatListOf(createInfo)) {
            formatList = *list;
            formatList.pNext = nullptr;
            imageInfo.pNext = &formatList;
        }
    }

    // Each image gets its own allocation; handles are pushed as soon as they exist so stop() can
    // free them if a later step throws.
    for (std::uint32_t i = 0; i < count; ++i) {
        VkImage image = VK_NULL_HANDLE;
        check(game.vkCreateImage(game.device, &imageInfo, nullptr, &image),
              "virtual swapchain image");
        virtualImages_.push_back(image);
        VkMemoryRequirements requirements{};
        game.vkGetImageMemoryRequirements(game.device, image, &requirements);
        auto allocation = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        allocation.allocationSize = requirements.size;
        allocation.memoryTypeIndex =
            memoryTypeForImage(game.physicalDevice, game.vkGetPhysicalDeviceMemoryProperties,
                               requirements.memoryTypeBits);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        check(game.vkAllocateMemory(game.device, &allocation, nullptr, &memory),
              "virtual swapchain memory");
        virtualMemory_.push_back(memory);
        check(game.vkBindImageMemory(game.device, image, memory, 0),
              "bind virtual swapchain memory");
    }
}

std::string RemoteSwapchainGpu::error() const {
    std::lock_guard lock(errorMutex_);
    return error_;
}

// The text is stored under errorMutex_ before failed_ turns true, so a caller that sees failed()
// true and then calls error() finds it; once failed_ is set, later calls change nothing.
void RemoteSwapchainGpu::fail(const std::string& text) noexcept {
    {
        std::lock_guard lock(errorMutex_);
        if (failed_.load()) return;
        error_ = text;
    }
    failed_.exchange(true);
}

RemotePacing RemoteSwapchainGpu::pacing() {
    RemotePacing figures;
    std::lock_guard lock(pacerMutex_);
    // The pacer works in seconds and the figures go out in milliseconds; the lock is the one
    // showFrame holds while it feeds the pacer.
    figures.gameMs = pacer_.gameInterval() * 1000.0;
    figures.refreshMs = pacer_.refreshInterval() * 1000.0;
    figures.step = pacer_.step;
    figures.correction = pacer_.correction;
    figures.presentsWaiting = presentsWaiting_.load();
    figures.displayJitterMs = pacer_.displayJitter() * 1000.0;
    return figures;
}

void RemoteSwapchainGpu::endWorker() noexcept {
    {
        // stopping_ is set under jobMutex_ so the worker cannot test its wait condition between
        // the store and the notify and miss the wake-up.
        std::lock_guard lock(jobMutex_);
        stopping_ = true;
    }
    jobReady_.notify_all();
    // Joining its own thread would throw, which noexcept turns into termination, so a call from
    // the worker skips the join.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void RemoteSwapchainGpu::releasePresentWaiters() noexcept {
    std::unique_lock lock(waitMutex_);
    presenterGone_ = true;
    waitersLeft_.wait(lock, [this] { return waiters_ == 0; });
}

void RemoteSwapchainGpu::destroyPresenter() noexcept {
    // Threads waiting on the presenter's timeline must be gone before the presenter is destroyed.
    releasePresentWaiters();
    if (!presenter_) return;
    try {
        presenter_->destroy();
    } catch (...) {
        // Whatever could not be released goes with the engine device.
    }
    presenter_.reset();
}

void RemoteSwapchainGpu::retire() {
    // The worker ends first because showFrame uses the presenter.
    endWorker();
    destroyPresenter();
}

void RemoteSwapchainGpu::stopAtExit() noexcept {
    endWorker();
}

void RemoteSwapchainGpu::stop() noexcept {
    // Release runs in reverse of building: worker and presenter first, then the game-side objects
    // once the last copy is done, then the engine side.
    endWorker();
    destroyPresenter();
    const GameDevice& game = *gameDevice_;
    const VkDevice device = game.device;
    // Only our own copies use what goes below; the game's other work on its
    // queues is none of this wait's business.
    std::uint64_t lastCopy = 0;
    {
        std::lock_guard lock(acquireMutex_);
        lastCopy = lastCopyValue_;
    }
    // The wait is bounded by kCopyFinishNs and its result is not checked, so teardown goes on
    // either way.
    if (copyTimeline_ && lastCopy > 0) waitGame(copyTimeline_, lastCopy, kCopyFinishNs);
    // Destroying the pool frees its command buffers, so the vector is only cleared.
    if (copyPool_) game.vkDestroyCommandPool(device, copyPool_, nullptr);
    copyPool_ = VK_NULL_HANDLE;
    copyPoolFamily_ = 0xFFFFFFFF;
    copyCommandBuffers_.clear();
    for (VkImage image : virtualImages_)
        game.vkDestroyImage(device, image, nullptr);
    for (VkDeviceMemory memory : virtualMemory_)
        game.vkFreeMemory(device, memory, nullptr);
    virtualImages_.clear();
    virtualMemory_.clear();
    if (copyTimeline_) game.vkDestroySemaphore(device, copyTimeline_, nullptr);
    copyTimeline_ = VK_NULL_HANDLE;
    if (sharedBuffer_) game.vkDestroyBuffer(device, sharedBuffer_, nullptr);
    if (sharedMemory_) game.vkFreeMemory(device, sharedMemory_, nullptr);
    sharedBuffer_ = VK_NULL_HANDLE;
    sharedMemory_ = VK_NULL_HANDLE;
    if (bridge_) {
        try {
            bridge_->destroy();
        } catch (...) {
        }
        bridge_.reset();
    }
    // sharedFrames_ goes last because host memory must outlive every Vulkan import of it; the
    // game's import was freed above and the bridge destroyed.
    context_.reset();
    sharedFrames_.reset();
}

}  // namespace kestrelune::layer
