// The fixed graph of compute passes: the luma pyramid, motion search and
// propagation, smoothing, refinement and interpolation, and the rules that
// shape it (pyramid levels, labels, when a barrier is needed).
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/binding_kind.h"
#include "engine/pipelines.h"
#include "engine/workgroup.h"

namespace quorvane::motion {

class Context;
struct Image;

struct PassBinding {
    BindingKind kind = BindingKind::UniformBuffer;
    VkImageView view = VK_NULL_HANDLE;  // sampled and storage images; may be null when sampled
    VkSampler sampler = VK_NULL_HANDLE;
    uint64_t uniformOffset = 0;
};

// The bindings of one pass, gathered in binding order.
class PassBindings {
public:
    explicit PassBindings(const Context& context) : context_(context) {}
    PassBindings& uniform(uint64_t offset);
    PassBindings& sampler();
    // A null image binds the context's zero image, or a null descriptor when
    // the device has null descriptors.
    PassBindings& sampled(const Image* image);
    PassBindings& storage(const Image& image);

    std::vector<PassBinding> bindings;

private:
    const Context& context_;
};

struct Pass {
    ComputePipeline* pipeline = nullptr;  // the device's
    std::string name;
    std::vector<PassBinding> bindings;
    uint32_t groupsX = 0;  // groupCount of the extent the pass covers
    uint32_t groupsY = 0;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

struct FlowPyramid {
    std::vector<VkExtent2D> levels;
    uint32_t brightnessLevel = 0;  // the level whose luma interpolation compares
};

FlowPyramid flowPyramid(uint32_t width, uint32_t height, float flowScale, bool performance);

// One texel per 4 x 4 block.
VkExtent2D quarterExtent(VkExtent2D extent);

uint32_t propagationIterations(uint32_t level);

// Level j of the pyramid is made from level j - 1 with its lowest bit cleared,
// so levels 1 and 2 both read level 0 and need no barrier between them.
uint32_t downsampleSource(uint32_t level);

// Flow passes of one frame slot for a pyramid of that many levels.
uint32_t flowPassCount(uint32_t levels, bool refine);

// "<name> <kWorkgroupSize x groupsX>x": what QUORVANE_MOTION_SKIP is matched against.
std::string skipLabel(const std::string& name, uint32_t groupsX);
bool skipsPass(const std::optional<std::string>& skip, const std::string& label);
// "<name> <kWorkgroupSize x groupsX>x<kWorkgroupSize x groupsY>": a profile timestamp's label.
std::string profileLabel(const std::string& name, uint32_t groupsX, uint32_t groupsY);

// Image views written and read since the last barrier: a pass needs a barrier
// when it samples a written view or writes a view written or read before.
class HazardTracker {
public:
    bool needsBarrier(const Pass& pass) const;
    void add(const Pass& pass);
    void clear();

private:
    std::set<VkImageView> written_;
    std::set<VkImageView> read_;
};

}  // namespace quorvane::motion
