/*
 * Pure rules of a frame context that need no GPU call: option checks and defaults, the uniform
 * stride and block contents, texel sizes for read-back, and the host signal that frees a stalled
 * timeline.
 */
#include "engine/context_rules.h"

#include <stdexcept>

#include "engine/workgroup.h"

namespace quorvane::motion {

ContextOptions resolveContextOptions(ContextOptions options) {
    // The unsigned cast folds both bounds into one test: 0 becomes 4294967295 and 8 becomes 7,
    // each above 6, while 1 to 7 map to 0 to 6.
    if (static_cast<uint32_t>(options.generatedFrames - 1) > 6)
        throw std::runtime_error("generated frames must be 1..7");
    if (options.width < 64 || options.height < 64) throw std::runtime_error("frame too small");
    // Written so that a NaN scale ends at the lower bound instead of passing through.
    if (!(options.flowScale >= 0.25f)) options.flowScale = 0.25f;
    if (options.flowScale > 1.0f) options.flowScale = 1.0f;
    if (options.format == 0)
        options.format = options.hdr ? VK_FORMAT_R16G16B16A16_SFLOAT : VK_FORMAT_R8G8B8A8_UNORM;
    return options;
}

void checkFrameLimits(const std::string& gpuName, const ContextOptions& options,
                      const FrameLimits& limits) {
    auto refuse = [&](const std::string& why) {
        throw std::runtime_error(
            gpuName + " can't use frame size " + std::to_string(options.width) + "x" +
            std::to_string(options.height) + " for frame generation (" + why + ")");
    };
    const uint32_t side = limits.maxImageDimension2D;
    if (options.width > side || options.height > side)
        refuse("largest image side " + std::to_string(side));
    if (groupCount(options.width) > limits.maxWorkGroupsX ||
        groupCount(options.height) > limits.maxWorkGroupsY)
        refuse("largest dispatch " + std::to_string(limits.maxWorkGroupsX) + "x" +
               std::to_string(limits.maxWorkGroupsY) + " workgroups");
}

uint64_t uniformStride(uint64_t a) {
    // Rounds 16 up to a multiple of a, which must be nonzero: a = 256 gives 271 - 15 = 256, and a
    // = 16 gives 31 - 15 = 16.
    return (a + 15) - ((a + 15) % a);
}

PassUniforms passUniformsFor(const ContextOptions& options, float t) {
    PassUniforms u;
    u.hdr = options.hdr ? 1 : 0;
    u.t = t;
    // reversedZ only matters when depth is on; without depth the mode is 0 either way.
    u.depthMode = options.depth ? (options.reversedZ ? 2 : 1) : 0;
    u.reserved = 0.0f;
    return u;
}

uint32_t bytesPerTexel(VkFormat format) {
    switch (format) {
        case VK_FORMAT_R8_UNORM:
            return 1;
        case VK_FORMAT_R16G16_SFLOAT:
        case VK_FORMAT_R32_SFLOAT:
        case VK_FORMAT_R8G8B8A8_UNORM:
        case VK_FORMAT_R8G8B8A8_SRGB:
        case VK_FORMAT_B8G8R8A8_UNORM:
        case VK_FORMAT_B8G8R8A8_SRGB:
        case VK_FORMAT_A8B8G8R8_UNORM_PACK32:
        case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
        case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
        case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
        case VK_FORMAT_B10G11R11_UFLOAT_PACK32:
            return 4;
        case VK_FORMAT_R32G32_SFLOAT:
        case VK_FORMAT_R16G16B16A16_SFLOAT:
            return 8;
        default:
            return 0;
    }
}

Unblock unblockStep(uint64_t progressValue, uint64_t consumedValue, uint64_t submitted,
                    uint32_t generatedFrames, std::optional<uint64_t> pendingProgressSignal) {
    // Each frame takes perFrame timeline values: frame k's input is k * perFrame + 1 and its work
    // ends at (k + 1) * perFrame. With G = 1 and 3 frames submitted, all work is done at 6.
    // Progress 2 ends frame 0 and yields a signal of 3. Progress 3 means frame 1 has started and,
    // with consumption below 1, yields consumption 1.
    const uint64_t perFrame = uint64_t{generatedFrames} + 1;
    Unblock step;
    if (progressValue >= submitted * perFrame) return step;
    const uint64_t frame = progressValue / perFrame;  // first unfinished frame
    if (progressValue == frame * perFrame) {
        const uint64_t input = frame * perFrame + 1;
        // A pending signal at or below it would then go backwards.
        if (!pendingProgressSignal || *pendingProgressSignal > input)
            step.progress = input;  // its input never arrived
    } else if (consumedValue < frame) {
        step.consumed = frame;  // its generated frames wait for the consumer
    }
    return step;
}

}  // namespace quorvane::motion
