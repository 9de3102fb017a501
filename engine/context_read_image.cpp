// The engine's image read-back for frame dumps.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/context.h"
#include "engine/context_rules.h"
#include "engine/dump_pixels.h"
#include "engine/frame_protocol.h"
#include "engine/staging_buffer.h"
#include "engine/vk_struct.h"

namespace quorvane::motion {

std::vector<uint8_t> Context::readImage(const Image& image) {
    const uint32_t texelBytes = bytesPerTexel(image.format);
    // Without its texel size the copy could overrun the staging buffer.
    if (texelBytes == 0) throw std::runtime_error("frame dump of an image it can't read");
    // Formats that are not converted are read four bytes a texel, so
    // narrower texels leave the rest of the buffer zero.
    const VkDeviceSize bytes =
        VkDeviceSize{image.width} * image.height * std::max<uint32_t>(texelBytes, 4);
    OneShotStaging scope(*this);
    StagingBuffer& staging = scope.add(bytes);
    if (texelBytes < 4) std::memset(staging.mapped, 0, static_cast<size_t>(bytes));
    // Every frame submitted so far has written its images, and the copy
    // sees what they wrote.
    if (submitted_ == 0) {
        copyOut(image, staging.buffer);
    } else {
        auto wait = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
        wait.semaphore = progress_;
        wait.value =
            frameDoneValue(submitted_ - 1, static_cast<uint32_t>(options_.generatedFrames));
        wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        copyOut(image, staging.buffer, &wait);
    }
    return dumpRgba8(image.format, staging.mapped, std::size_t{image.width} * image.height);
}

}  // namespace quorvane::motion
