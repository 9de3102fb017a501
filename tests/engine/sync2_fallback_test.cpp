// Synchronization2 translated to the classic commands, checked against
// capturing stand-ins for vkCmdPipelineBarrier, vkCmdWriteTimestamp and
// vkQueueSubmit.
#include <gtest/gtest.h>

#include <vector>

#include "engine/sync2_fallback.h"
#include "engine/vk_struct.h"

namespace quorvane::motion {
namespace {

// Copy of one classic barrier call's arguments. The vectors keep the barrier structs themselves,
// since the pointers passed to the call need not outlive it.
struct BarrierCall {
    VkPipelineStageFlags src, dst;
    VkDependencyFlags flags;
    std::vector<VkMemoryBarrier> memory;
    std::vector<VkBufferMemoryBarrier> buffers;
    std::vector<VkImageMemoryBarrier> images;
};
// Kept across tests, so each test that uses it clears it first.
std::vector<BarrierCall> g_barriers;

// Has vkCmdPipelineBarrier's signature so it can be handed to pipelineBarrierClassic in place of
// the real command. It appends one record per call, so the number of records equals the number of
// classic calls.
VKAPI_ATTR void VKAPI_CALL captureBarrier(VkCommandBuffer, VkPipelineStageFlags src,
                                          VkPipelineStageFlags dst, VkDependencyFlags flags,
                                          uint32_t memoryCount, const VkMemoryBarrier* memory,
                                          uint32_t bufferCount,
                                          const VkBufferMemoryBarrier* buffers, uint32_t imageCount,
                                          const VkImageMemoryBarrier* images) {
    g_barriers.push_back({src,
                          dst,
                          flags,
                          {memory, memory + memoryCount},
                          {buffers, buffers + bufferCount},
                          {images, images + imageCount}});
}

// One classic timestamp write: the single stage bit chosen, plus the query pool and slot.
struct TimestampCall {
    VkPipelineStageFlagBits stage;
    VkQueryPool pool;
    uint32_t query;
};
std::vector<TimestampCall> g_timestamps;

VKAPI_ATTR void VKAPI_CALL captureTimestamp(VkCommandBuffer, VkPipelineStageFlagBits stage,
                                            VkQueryPool pool, uint32_t query) {
    g_timestamps.push_back({stage, pool, query});
}

// One translated VkSubmitInfo, with its timeline values read from the chained
// VkTimelineSemaphoreSubmitInfo.
struct SubmitCopy {
    std::vector<VkSemaphore> waits;
    std::vector<VkPipelineStageFlags> waitStages;
    std::vector<uint64_t> waitValues;
    std::vector<VkCommandBuffer> commandBuffers;
    std::vector<VkSemaphore> signals;
    std::vector<uint64_t> signalValues;
};
std::vector<SubmitCopy> g_submits;
// The fence and the call count show whether all batches reached the classic submit in one call and
// with which fence.
VkFence g_fence = VK_NULL_HANDLE;
int g_submitCalls = 0;

VKAPI_ATTR VkResult VKAPI_CALL captureSubmit(VkQueue, uint32_t count, const VkSubmitInfo* infos,
                                             VkFence fence) {
    ++g_submitCalls;
    g_fence = fence;
    for (uint32_t i = 0; i < count; ++i) {
        const VkSubmitInfo& s = infos[i];
        // Treats the first pNext struct as the timeline info and checks its type, so the
        // translation must chain one to every batch.
        const auto* timeline = static_cast<const VkTimelineSemaphoreSubmitInfo*>(s.pNext);
        EXPECT_EQ(timeline->sType, VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
        SubmitCopy copy;
        copy.waits.assign(s.pWaitSemaphores, s.pWaitSemaphores + s.waitSemaphoreCount);
        // Wait stages share the wait semaphore count: one stage mask per wait.
        copy.waitStages.assign(s.pWaitDstStageMask, s.pWaitDstStageMask + s.waitSemaphoreCount);
        copy.waitValues.assign(timeline->pWaitSemaphoreValues,
                               timeline->pWaitSemaphoreValues + timeline->waitSemaphoreValueCount);
        copy.commandBuffers.assign(s.pCommandBuffers, s.pCommandBuffers + s.commandBufferCount);
        copy.signals.assign(s.pSignalSemaphores, s.pSignalSemaphores + s.signalSemaphoreCount);
        copy.signalValues.assign(
            timeline->pSignalSemaphoreValues,
            timeline->pSignalSemaphoreValues + timeline->signalSemaphoreValueCount);
        g_submits.push_back(copy);
    }
    return VK_ERROR_DEVICE_LOST;  // handed back unchanged
}

template <typename T>
T fakeHandle(uintptr_t n) {
    return reinterpret_cast<T>(n);
}

// In these rows a zero mask depends on its use: top of pipe as a barrier source, bottom of pipe as
// a destination, all commands as a submit wait. Copy and clear both map to transfer, and a
// multi-bit mask maps bit by bit. Pre-rasterization has no single classic bit, so it widens to all
// commands.
TEST(Sync2TranslationTest, StageMasks) {
    struct Row {
        VkPipelineStageFlags2 in;
        StageUse use;
        VkPipelineStageFlags out;
    };
    const Row rows[] = {
        {0, StageUse::BarrierSource, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT},
        {0, StageUse::BarrierDestination, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT},
        {0, StageUse::SubmitWait, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT},
        {VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, StageUse::SubmitWait,
         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT},
        {VK_PIPELINE_STAGE_2_COPY_BIT, StageUse::BarrierDestination,
         VK_PIPELINE_STAGE_TRANSFER_BIT},
        {VK_PIPELINE_STAGE_2_CLEAR_BIT | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
         StageUse::BarrierSource,
         VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT},
        {VK_PIPELINE_STAGE_2_PRE_RASTERIZATION_SHADERS_BIT, StageUse::BarrierSource,
         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT},
        {VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, StageUse::BarrierSource,
         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT},
    };
    for (const Row& row : rows)
        EXPECT_EQ(translateStageMask(row.in, row.use), row.out) << std::hex << row.in;
}

// Sampled and storage reads both fold into the one classic shader read, and several bits translate
// bit by bit.
TEST(Sync2TranslationTest, AccessMasks) {
    struct Row {
        VkAccessFlags2 in;
        VkAccessFlags out;
    };
    const Row rows[] = {
        {0, 0},
        {VK_ACCESS_2_MEMORY_WRITE_BIT, VK_ACCESS_MEMORY_WRITE_BIT},
        {VK_ACCESS_2_SHADER_SAMPLED_READ_BIT, VK_ACCESS_SHADER_READ_BIT},
        {VK_ACCESS_2_SHADER_STORAGE_READ_BIT, VK_ACCESS_SHADER_READ_BIT},
        {VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT | VK_ACCESS_2_TRANSFER_READ_BIT,
         VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT},
        {VK_ACCESS_2_SHADER_BINDING_TABLE_READ_BIT_KHR, 0},  // higher bits are dropped
    };
    for (const Row& row : rows)
        EXPECT_EQ(translateAccessMask(row.in), row.out) << std::hex << row.in;
}

// A classic call takes one source and one destination stage mask for all its barriers, while each
// sync2 barrier has its own. The translation is expected to issue one call per barrier: memory
// barriers first, then buffers, then images in array order. One memory, one buffer and two image
// barriers give the four calls checked below.
TEST(Sync2FallbackTest, BarriersOnePerCallMemoryFirst) {
    g_barriers.clear();
    auto memory = vkStruct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    memory.srcStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    memory.srcAccessMask = VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
    memory.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    memory.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
    VkImageMemoryBarrier2 images[2];
    for (int i = 0; i < 2; ++i) {
        images[i] = vkStruct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
        images[i].srcStageMask = 0;
        images[i].dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        images[i].dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        images[i].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        images[i].newLayout = VK_IMAGE_LAYOUT_GENERAL;
        images[i].srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        images[i].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        images[i].image = fakeHandle<VkImage>(0x100 + i);
        images[i].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    }
    auto buffer = vkStruct<VkBufferMemoryBarrier2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2);
    buffer.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    buffer.dstStageMask = 0;
    buffer.srcQueueFamilyIndex = 1;
    buffer.dstQueueFamilyIndex = 2;
    buffer.buffer = fakeHandle<VkBuffer>(0x200);
    buffer.offset = 16;
    buffer.size = 64;
    auto dependency = vkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    // By-region must reach the classic call; the check is made on the memory call.
    dependency.dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &memory;
    dependency.bufferMemoryBarrierCount = 1;
    dependency.pBufferMemoryBarriers = &buffer;
    dependency.imageMemoryBarrierCount = 2;
    dependency.pImageMemoryBarriers = images;

    pipelineBarrierClassic(captureBarrier, VK_NULL_HANDLE, &dependency);
    ASSERT_EQ(g_barriers.size(), 4u);
    // The memory call carries the translated stage and access masks and the dependency flags.
    const BarrierCall& m = g_barriers[0];
    ASSERT_EQ(m.memory.size(), 1u);
    EXPECT_TRUE(m.buffers.empty() && m.images.empty());
    EXPECT_EQ(m.src, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    EXPECT_EQ(m.dst, VK_PIPELINE_STAGE_TRANSFER_BIT);
    EXPECT_EQ(m.memory[0].srcAccessMask, VK_ACCESS_SHADER_WRITE_BIT);
    EXPECT_EQ(m.memory[0].dstAccessMask, VK_ACCESS_TRANSFER_READ_BIT);
    EXPECT_EQ(m.flags, VK_DEPENDENCY_BY_REGION_BIT);

    const BarrierCall& b = g_barriers[1];
    ASSERT_EQ(b.buffers.size(), 1u);
    EXPECT_EQ(b.src, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // The buffer's zero destination stage becomes bottom of pipe, and its queue family transfer,
    // offset and size come through unchanged.
    EXPECT_EQ(b.dst, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    EXPECT_EQ(b.buffers[0].buffer, buffer.buffer);
    EXPECT_EQ(b.buffers[0].offset, 16u);
    EXPECT_EQ(b.buffers[0].size, 64u);
    EXPECT_EQ(b.buffers[0].srcQueueFamilyIndex, 1u);
    EXPECT_EQ(b.buffers[0].dstQueueFamilyIndex, 2u);

    for (int i = 0; i < 2; ++i) {
        const BarrierCall& c = g_barriers[2 + i];
        ASSERT_EQ(c.images.size(), 1u);
        // The images' zero source stage becomes top of pipe.
        EXPECT_EQ(c.src, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
        EXPECT_EQ(c.dst, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
        EXPECT_EQ(c.images[0].image, images[i].image);
        EXPECT_EQ(c.images[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
        EXPECT_EQ(c.images[0].newLayout, VK_IMAGE_LAYOUT_GENERAL);
        EXPECT_EQ(c.images[0].dstAccessMask,
                  VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
        // The subresource range is copied whole, checked here through its layer count.
        EXPECT_EQ(c.images[0].subresourceRange.layerCount, 1u);
    }
}

// A classic timestamp takes one stage bit. In these cases a zero mask, or one holding top of pipe,
// becomes top of pipe, while all commands and bottom of pipe both become bottom of pipe.
TEST(Sync2FallbackTest, TimestampStage) {
    g_timestamps.clear();
    const VkQueryPool pool = fakeHandle<VkQueryPool>(0x300);
    writeTimestampClassic(captureTimestamp, VK_NULL_HANDLE, 0, pool, 3);
    writeTimestampClassic(captureTimestamp, VK_NULL_HANDLE,
                          VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_2_COPY_BIT, pool,
                          4);
    writeTimestampClassic(captureTimestamp, VK_NULL_HANDLE, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                          pool, 5);
    writeTimestampClassic(captureTimestamp, VK_NULL_HANDLE, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT,
                          pool, 6);
    ASSERT_EQ(g_timestamps.size(), 4u);
    EXPECT_EQ(g_timestamps[0].stage, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    EXPECT_EQ(g_timestamps[1].stage, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    EXPECT_EQ(g_timestamps[2].stage, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    EXPECT_EQ(g_timestamps[3].stage, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    // Pool and query index pass through untouched.
    EXPECT_EQ(g_timestamps[2].pool, pool);
    EXPECT_EQ(g_timestamps[2].query, 5u);
}

// Two sync2 batches must go out as one classic submit with two VkSubmitInfo in order and the same
// fence, and the callee's result must come back unchanged. DEVICE_LOST from the capture shows the
// last part.
TEST(Sync2FallbackTest, SubmitKeepsBatchesAndTimelineValues) {
    g_submits.clear();
    g_submitCalls = 0;
    const VkSemaphore progress = fakeHandle<VkSemaphore>(0x10);
    const VkSemaphore consumed = fakeHandle<VkSemaphore>(0x11);
    const VkCommandBuffer flow = fakeHandle<VkCommandBuffer>(0x20);
    const VkCommandBuffer interp = fakeHandle<VkCommandBuffer>(0x21);

    auto waitUpload = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
    waitUpload.semaphore = progress;
    waitUpload.value = 13;
    waitUpload.stageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    // Starts from waitUpload so sType is kept; only semaphore, value and stage change. The zero
    // stage mask tests the submit-wait rule.
    auto waitConsumed = waitUpload;
    waitConsumed.semaphore = consumed;
    waitConsumed.value = 4;
    waitConsumed.stageMask = 0;
    auto signal = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
    signal.semaphore = progress;
    signal.value = 15;
    // Classic VkSubmitInfo has no per-signal stage mask, so only the semaphore and its value can
    // carry over, and only those are checked.
    signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    auto flowInfo =
        vkStruct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
    flowInfo.commandBuffer = flow;
    auto interpInfo = flowInfo;
    interpInfo.commandBuffer = interp;

    VkSubmitInfo2 submits[2];
    submits[0] = vkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
    submits[0].waitSemaphoreInfoCount = 1;
    submits[0].pWaitSemaphoreInfos = &waitUpload;
    submits[0].commandBufferInfoCount = 1;
    submits[0].pCommandBufferInfos = &flowInfo;
    submits[1] = vkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
    submits[1].waitSemaphoreInfoCount = 1;
    submits[1].pWaitSemaphoreInfos = &waitConsumed;
    submits[1].commandBufferInfoCount = 1;
    submits[1].pCommandBufferInfos = &interpInfo;
    submits[1].signalSemaphoreInfoCount = 1;
    submits[1].pSignalSemaphoreInfos = &signal;

    const VkFence fence = fakeHandle<VkFence>(0x30);
    EXPECT_EQ(queueSubmitClassic(captureSubmit, VK_NULL_HANDLE, 2, submits, fence),
              VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(g_submitCalls, 1);
    EXPECT_EQ(g_fence, fence);
    ASSERT_EQ(g_submits.size(), 2u);
    EXPECT_EQ(g_submits[0].waits, std::vector<VkSemaphore>{progress});
    EXPECT_EQ(g_submits[0].waitValues, std::vector<uint64_t>{13});
    EXPECT_EQ(g_submits[0].waitStages,
              std::vector<VkPipelineStageFlags>{VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT});
    EXPECT_EQ(g_submits[0].commandBuffers, std::vector<VkCommandBuffer>{flow});
    EXPECT_TRUE(g_submits[0].signals.empty());
    // The second batch's zero wait stage is widened to all commands, while the timeline values 13,
    // 4 and 15 pass through unchanged.
    EXPECT_EQ(g_submits[1].waitValues, std::vector<uint64_t>{4});
    EXPECT_EQ(g_submits[1].waitStages,
              std::vector<VkPipelineStageFlags>{VK_PIPELINE_STAGE_ALL_COMMANDS_BIT});
    EXPECT_EQ(g_submits[1].signals, std::vector<VkSemaphore>{progress});
    EXPECT_EQ(g_submits[1].signalValues, std::vector<uint64_t>{15});
}

}  // namespace
}  // namespace quorvane::motion
