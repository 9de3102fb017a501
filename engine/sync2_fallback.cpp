#include "engine/sync2_fallback.h"
#include "engine/vk_struct.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quorvane::motion {

namespace {

constexpr VkPipelineStageFlags2 kTransferLikeStages = 0xFULL << 32;  // copy, resolve, blit, clear
constexpr VkPipelineStageFlags2 kStagesFromBit36 = ~0ULL << 36;
constexpr VkAccessFlags2 kShaderReadBits = 0x3ULL << 32;  // sampled read, storage read
constexpr VkAccessFlags2 kShaderWriteBit = 1ULL << 34;    // storage write

struct ClassicFunctions {
    std::atomic<PFN_vkQueueSubmit> queueSubmit{nullptr};
    std::atomic<PFN_vkCmdPipelineBarrier> pipelineBarrier{nullptr};
    std::atomic<PFN_vkCmdWriteTimestamp> writeTimestamp{nullptr};
    std::mutex installMutex;
};

ClassicFunctions& classic() {
    static ClassicFunctions functions;
    return functions;
}

}  // namespace

VkPipelineStageFlags translateStageMask(VkPipelineStageFlags2 mask, StageUse use) {
    if (mask == 0) {
        switch (use) {
            case StageUse::BarrierSource:
                return VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
            case StageUse::BarrierDestination:
                return VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
            case StageUse::SubmitWait:
                return VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        }
    }
    auto result = static_cast<VkPipelineStageFlags>(mask & 0xFFFFFFFFULL);
    if (mask & kTransferLikeStages) result |= VK_PIPELINE_STAGE_TRANSFER_BIT;
    if (mask & kStagesFromBit36) result |= VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    return result;
}

VkAccessFlags translateAccessMask(VkAccessFlags2 mask) {
    auto result = static_cast<VkAccessFlags>(mask & 0xFFFFFFFFULL);
    if (mask & kShaderReadBits) result |= VK_ACCESS_SHADER_READ_BIT;
    if (mask & kShaderWriteBit) result |= VK_ACCESS_SHADER_WRITE_BIT;
    return result;
}

void pipelineBarrierClassic(PFN_vkCmdPipelineBarrier cmdBarrier, VkCommandBuffer cmd,
                            const VkDependencyInfo* dependency) {
    const VkDependencyFlags flags = dependency->dependencyFlags;
    for (uint32_t i = 0; i < dependency->memoryBarrierCount; ++i) {
        const VkMemoryBarrier2& in = dependency->pMemoryBarriers[i];
        auto out = vkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
        out.srcAccessMask = translateAccessMask(in.srcAccessMask);
        out.dstAccessMask = translateAccessMask(in.dstAccessMask);
        cmdBarrier(cmd, translateStageMask(in.srcStageMask, StageUse::BarrierSource),
                   translateStageMask(in.dstStageMask, StageUse::BarrierDestination), flags, 1,
                   &out, 0, nullptr, 0, nullptr);
    }
    for (uint32_t i = 0; i < dependency->bufferMemoryBarrierCount; ++i) {
        const VkBufferMemoryBarrier2& in = dependency->pBufferMemoryBarriers[i];
        auto out = vkStruct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
        out.srcAccessMask = translateAccessMask(in.srcAccessMask);
        out.dstAccessMask = translateAccessMask(in.dstAccessMask);
        out.srcQueueFamilyIndex = in.srcQueueFamilyIndex;
        out.dstQueueFamilyIndex = in.dstQueueFamilyIndex;
        out.buffer = in.buffer;
        out.offset = in.offset;
        out.size = in.size;
        cmdBarrier(cmd, translateStageMask(in.srcStageMask, StageUse::BarrierSource),
                   translateStageMask(in.dstStageMask, StageUse::BarrierDestination), flags, 0,
                   nullptr, 1, &out, 0, nullptr);
    }
    for (uint32_t i = 0; i < dependency->imageMemoryBarrierCount; ++i) {
        const VkImageMemoryBarrier2& in = dependency->pImageMemoryBarriers[i];
        auto out = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        out.srcAccessMask = translateAccessMask(in.srcAccessMask);
        out.dstAccessMask = translateAccessMask(in.dstAccessMask);
        out.oldLayout = in.oldLayout;
        out.newLayout = in.newLayout;
        out.srcQueueFamilyIndex = in.srcQueueFamilyIndex;
        out.dstQueueFamilyIndex = in.dstQueueFamilyIndex;
        out.image = in.image;
        out.subresourceRange = in.subresourceRange;
        cmdBarrier(cmd, translateStageMask(in.srcStageMask, StageUse::BarrierSource),
                   translateStageMask(in.dstStageMask, StageUse::BarrierDestination), flags, 0,
                   nullptr, 0, nullptr, 1, &out);
    }
}

void writeTimestampClassic(PFN_vkCmdWriteTimestamp cmdTimestamp, VkCommandBuffer cmd,
                           VkPipelineStageFlags2 stage, VkQueryPool pool, uint32_t query) {
    const bool top = stage == 0 || (stage & VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT);
    cmdTimestamp(cmd,
                 top ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT : VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                 pool, query);
}

VkResult queueSubmitClassic(PFN_vkQueueSubmit queueSubmit, VkQueue queue, uint32_t submitCount,
                            const VkSubmitInfo2* submits, VkFence fence) {
    // Per batch: wait semaphores, values and stages, command buffers, signal
    // semaphores and values. Everything is sized first so no pointer moves.
    struct Batch {
        std::vector<VkSemaphore> waitSemaphores;
        std::vector<uint64_t> waitValues;
        std::vector<VkPipelineStageFlags> waitStages;
        std::vector<VkCommandBuffer> commandBuffers;
        std::vector<VkSemaphore> signalSemaphores;
        std::vector<uint64_t> signalValues;
    };
    std::vector<Batch> batches(submitCount);
    std::vector<VkTimelineSemaphoreSubmitInfo> timelines(submitCount);
    std::vector<VkSubmitInfo> infos(submitCount);
    for (uint32_t i = 0; i < submitCount; ++i) {
        const VkSubmitInfo2& in = submits[i];
        Batch& b = batches[i];
        for (uint32_t w = 0; w < in.waitSemaphoreInfoCount; ++w) {
            const VkSemaphoreSubmitInfo& wait = in.pWaitSemaphoreInfos[w];
            b.waitSemaphores.push_back(wait.semaphore);
            b.waitValues.push_back(wait.value);
            b.waitStages.push_back(translateStageMask(wait.stageMask, StageUse::SubmitWait));
        }
        for (uint32_t c = 0; c < in.commandBufferInfoCount; ++c)
            b.commandBuffers.push_back(in.pCommandBufferInfos[c].commandBuffer);
        for (uint32_t s = 0; s < in.signalSemaphoreInfoCount; ++s) {
            b.signalSemaphores.push_back(in.pSignalSemaphoreInfos[s].semaphore);
            b.signalValues.push_back(in.pSignalSemaphoreInfos[s].value);
        }
        VkTimelineSemaphoreSubmitInfo& timeline = timelines[i];
        timeline = vkStruct<VkTimelineSemaphoreSubmitInfo>(
            VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
        timeline.waitSemaphoreValueCount = static_cast<uint32_t>(b.waitValues.size());
        timeline.pWaitSemaphoreValues = b.waitValues.data();
        timeline.signalSemaphoreValueCount = static_cast<uint32_t>(b.signalValues.size());
        timeline.pSignalSemaphoreValues = b.signalValues.data();
        VkSubmitInfo& info = infos[i];
        info = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        info.pNext = &timeline;
        info.waitSemaphoreCount = static_cast<uint32_t>(b.waitSemaphores.size());
        info.pWaitSemaphores = b.waitSemaphores.data();
        info.pWaitDstStageMask = b.waitStages.data();
        info.commandBufferCount = static_cast<uint32_t>(b.commandBuffers.size());
        info.pCommandBuffers = b.commandBuffers.data();
        info.signalSemaphoreCount = static_cast<uint32_t>(b.signalSemaphores.size());
        info.pSignalSemaphores = b.signalSemaphores.data();
    }
    return queueSubmit(queue, submitCount, infos.data(), fence);
}

VKAPI_ATTR void VKAPI_CALL cmdPipelineBarrier2Fallback(VkCommandBuffer cmd,
                                                       const VkDependencyInfo* dependency) {
    pipelineBarrierClassic(classic().pipelineBarrier.load(std::memory_order_acquire), cmd,
                           dependency);
}

VKAPI_ATTR void VKAPI_CALL cmdWriteTimestamp2Fallback(VkCommandBuffer cmd,
                                                      VkPipelineStageFlags2 stage, VkQueryPool pool,
                                                      uint32_t query) {
    writeTimestampClassic(classic().writeTimestamp.load(std::memory_order_acquire), cmd, stage,
                          pool, query);
}

VKAPI_ATTR VkResult VKAPI_CALL queueSubmit2Fallback(VkQueue queue, uint32_t submitCount,
                                                    const VkSubmitInfo2* submits, VkFence fence) {
    return queueSubmitClassic(classic().queueSubmit.load(std::memory_order_acquire), queue,
                              submitCount, submits, fence);
}

void installClassicFunctions(PFN_vkGetInstanceProcAddr getInstanceProcAddr, VkInstance instance) {
    ClassicFunctions& functions = classic();
    std::lock_guard lock(functions.installMutex);
    if (functions.queueSubmit.load() && functions.pipelineBarrier.load() &&
        functions.writeTimestamp.load())
        return;
    auto submit =
        reinterpret_cast<PFN_vkQueueSubmit>(getInstanceProcAddr(instance, "vkQueueSubmit"));
    auto barrier = reinterpret_cast<PFN_vkCmdPipelineBarrier>(
        getInstanceProcAddr(instance, "vkCmdPipelineBarrier"));
    auto timestamp = reinterpret_cast<PFN_vkCmdWriteTimestamp>(
        getInstanceProcAddr(instance, "vkCmdWriteTimestamp"));
    if (!submit || !barrier || !timestamp)
        throw std::runtime_error("missing classic Vulkan submit/barrier functions");
    functions.queueSubmit.store(submit, std::memory_order_release);
    functions.pipelineBarrier.store(barrier, std::memory_order_release);
    functions.writeTimestamp.store(timestamp, std::memory_order_release);
}

}  // namespace quorvane::motion
