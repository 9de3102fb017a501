/*
 * Small rules behind the dual-GPU swapchain: the timeline values of copied-back frames, the
 * late-frame note, a copy of one present's first-swapchain extensions and its rebuilt chain, and a
 * dump's file list and pixels. keepPresentExtensions fills a record that keptChain later links
 * into a chain pointing into that same record.
 */
#include "layer/dual/dual_gpu_rules.h"

#include "layer/second_gpu/second_gpu_rules.h"

#include "layer/capture/pixel_convert.h"

namespace kestrelune::layer {

// Each real frame n owns `generated` consecutive values after n * generated: with 2 generated
// frames, frame 3 gives 7 and 8 for k = 0 and 1, and no frame's values overlap another's.
std::uint64_t copiedBackValue(std::uint64_t n, std::uint32_t generated, std::uint32_t k) {
    return n * generated + k + 1;
}

// A shown frame ends skipping; a late frame with none shown starts it and sets the note. Otherwise
// only the incoming skipping flag is returned.
LateFrames lateFrames(bool skipping, std::uint32_t late, std::uint32_t shown,
                      const std::string& currentNote) {
    LateFrames after;
    after.skipping = skipping;
    if (shown > 0) {
        after.skipping = false;
        // Only the layer's own text goes: a note set meanwhile says more.
        if (skipping && currentNote == kLateFramesNote) after.note = std::string();
    } else if (late > 0 && !skipping) {
        after.skipping = true;
        after.started = true;
        after.note = std::string(kLateFramesNote);
    }
    return after;
}

void keepPresentExtensions(const void* chain, KeptPresentExtensions& kept) {
    kept.hasPresentId = kept.hasPresentId2 = kept.hasPresentFence = kept.hasPresentMode = false;
    for (auto* node = static_cast<const VkBaseInStructure*>(chain); node; node = node->pNext) {
        switch (static_cast<std::uint32_t>(node->sType)) {
            case VK_STRUCTURE_TYPE_PRESENT_ID_KHR: {
                auto* ids = reinterpret_cast<const VkPresentIdKHR*>(node);
                // Only the first entry is kept; a record with no entries or no array is passed
                // over.
                if (ids->swapchainCount == 0 || !ids->pPresentIds) break;
                kept.presentIdValue = ids->pPresentIds[0];
                kept.hasPresentId = true;
                break;
            }
            case VK_STRUCTURE_TYPE_PRESENT_ID_2_KHR: {
                auto* ids = reinterpret_cast<const VkPresentId2KHR*>(node);
                if (ids->swapchainCount == 0 || !ids->pPresentIds) break;
                kept.presentId2Value = ids->pPresentIds[0];
                kept.hasPresentId2 = true;
                break;
            }
            case VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_EXT: {
                auto* fences = reinterpret_cast<const VkSwapchainPresentFenceInfoEXT*>(node);
                if (fences->swapchainCount == 0 || !fences->pFences) break;
                kept.presentFenceValue = fences->pFences[0];
                kept.hasPresentFence = true;
                break;
            }
            case VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_EXT: {
                auto* modes = reinterpret_cast<const VkSwapchainPresentModeInfoEXT*>(node);
                if (modes->swapchainCount == 0 || !modes->pPresentModes) break;
                kept.presentModeValue = modes->pPresentModes[0];
                kept.hasPresentMode = true;
                break;
            }
            default:
                break;
        }
    }
}

// Links the kept records in reverse order, so the mode record heads the chain when present; the
// records point at kept's own values, so kept must outlive the chain's use.
const void* keptChain(KeptPresentExtensions& kept) {
    void* head = nullptr;
    if (kept.hasPresentId) {
        kept.presentIdInfo.pNext = head;
        kept.presentIdInfo.swapchainCount = 1;
        kept.presentIdInfo.pPresentIds = &kept.presentIdValue;
        head = &kept.presentIdInfo;
    }
    if (kept.hasPresentId2) {
        kept.presentId2Info.pNext = head;
        kept.presentId2Info.swapchainCount = 1;
        kept.presentId2Info.pPresentIds = &kept.presentId2Value;
        head = &kept.presentId2Info;
    }
    if (kept.hasPresentFence) {
        kept.presentFenceInfo.pNext = head;
        kept.presentFenceInfo.swapchainCount = 1;
        kept.presentFenceInfo.pFences = &kept.presentFenceValue;
        head = &kept.presentFenceInfo;
    }
    if (kept.hasPresentMode) {
        kept.presentModeInfo.pNext = head;
        kept.presentModeInfo.swapchainCount = 1;
        kept.presentModeInfo.pPresentModes = &kept.presentModeValue;
        head = &kept.presentModeInfo;
    }
    return head;
}

std::vector<DumpFile> dumpFiles(std::uint64_t m, std::uint32_t generated) {
    std::vector<DumpFile> files;
    // Host slots 0 and 1 hold real frames by parity and slots from 2 the generated ones: for m =
    // 5, previous is slot 0, generated-0 slot 2, current slot 1.
    files.push_back({"previous", static_cast<std::uint32_t>((m + 1) & 1)});
    for (std::uint32_t k = 0; k < generated; ++k)
        files.push_back({"generated-" + std::to_string(k), 2 + k});
    files.push_back({"current", static_cast<std::uint32_t>(m & 1)});
    return files;
}

DumpPixels dumpPixels(VkFormat swapchainFormat, const std::uint8_t* frame, std::size_t pixels) {
    DumpPixels out;
    const auto frameFormat = dualFrameFormat(swapchainFormat);
    // Frames that are not four bytes a pixel give an empty result, which the dump skips.
    if (!frameFormat || frameFormat->bytesPerPixel != 4) return out;
    // The packed 10-bit engine format is converted to 8-bit RGBA; other four-byte formats are
    // copied unchanged with the swapchain's format.
    if (frameFormat->engineFormat == VK_FORMAT_A2B10G10R10_UNORM_PACK32) {
        out.rgba8.resize(pixels * 4);
        convertToRgba8(static_cast<std::uint32_t>(swapchainFormat), frame, out.rgba8.data(),
                       pixels);
        out.format = VK_FORMAT_R8G8B8A8_UNORM;
        return out;
    }
    out.rgba8.assign(frame, frame + pixels * 4);
    out.format = swapchainFormat;
    return out;
}

}  // namespace kestrelune::layer
