// The game-device plan decided from plain facts: which extensions are added
// for which device, and how the game's feature chain is extended without
// writing into it. No GPU and no next layer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "layer/device_plan.h"

namespace kestrelune::layer {
namespace {

using Names = std::vector<std::string>;

// A GPU that offers everything the plan can use, seen through a 1.3 instance.
DeviceFacts capable() {
    // Every fact the plan checks is on and every extension is offered, including both
    // calibrated-timestamp names. Each case then changes one thing from this baseline.
    // presentAtRelativeTime keeps its default here.
    DeviceFacts facts;
    facts.queryable = true;
    facts.deviceApiVersion = VK_API_VERSION_1_3;
    facts.instanceApiVersion = VK_API_VERSION_1_3;
    facts.instanceExternalCapabilities = true;
    facts.extensions = {kExternalMemoryFd,        kExternalSemaphoreFd, kExternalMemory,
                        kExternalSemaphore,       kTimelineSemaphore,   kExternalMemoryHost,
                        kPresentTiming,           kPresentId2,          kCalibratedTimestampsKhr,
                        kCalibratedTimestampsExt, kSwapchain,           kMemoryRequirements2,
                        kDedicatedAllocation};
    facts.timelineSemaphore = true;
    facts.presentId2 = true;
    facts.presentTiming = true;
    facts.presentAtAbsoluteTime = true;
    return facts;
}

// The returned info points into the caller's vector, so that vector must outlive it.
VkDeviceCreateInfo request(const std::vector<const char*>& extensions, const void* chain) {
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.pNext = chain;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    return info;
}

// The names are converted to strings so lists compare by content rather than by pointer.
Names namesOf(const std::vector<const char*>& list) {
    return Names(list.begin(), list.end());
}

// Vectors compare in order, so these lists give the exact order of the names the plan appends.
// kSharing comes first, then kTiming when present timing is granted.
const Names kSharing{kExternalMemoryFd, kExternalSemaphoreFd, kTimelineSemaphore,
                     kExternalMemoryHost};
const Names kTiming{kPresentTiming, kPresentId2, kCalibratedTimestampsKhr};

// Appends b after a, matching how the plan places its additions behind the game's own names.
Names plus(Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A row gives the change made to capable(), the game's extensions, and whether present timing is
// wanted, followed by the plan fields the test expects.
struct ExtensionCase {
    const char* name;
    std::function<void(DeviceFacts&)> change;
    std::vector<const char*> game;  // the game's extensions
    bool wantPresentTiming;
    bool usable;
    Names added;  // behind the game's own
    bool hostMemoryImport;
    bool presentTiming;
};

TEST(DevicePlan, ExtensionsFollowWhatTheDeviceOffersAndTheGameEnables) {
    // Builds a change that removes a single extension from the offered set.
    auto without = [](const char* name) {
        return [name](DeviceFacts& f) { f.extensions.erase(name); };
    };
    auto nothing = [](DeviceFacts&) {};
    // Present timing needs the game to enable kSwapchain, the caller to want it, both present
    // features, the present-timing extension and one calibrated-timestamp extension. A missing
    // fd-sharing extension or timeline support makes the whole plan unusable. A missing
    // host-memory import only clears hostMemoryImport.
    const ExtensionCase cases[] = {
        {"everything on offer",
         nothing,
         {kSwapchain},
         true,
         true,
         plus(kSharing, kTiming),
         true,
         true},
        {"a headless device gets no present timing",
         nothing,
         {},
         true,
         true,
         kSharing,
         true,
         false},
        {"present timing not asked for", nothing, {kSwapchain}, false, true, kSharing, true, false},
        {"lookups unanswered",
         [](DeviceFacts& f) { f.queryable = false; },
         {kSwapchain},
         true,
         false,
         {},
         false,
         false},
        {"no semaphore sharing",
         without(kExternalSemaphoreFd),
         {kSwapchain},
         true,
         false,
         {},
         false,
         false},
        {"no memory sharing",
         without(kExternalMemoryFd),
         {kSwapchain},
         true,
         false,
         {},
         false,
         false},
        {"no timeline feature",
         [](DeviceFacts& f) { f.timelineSemaphore = false; },
         {kSwapchain},
         true,
         false,
         {},
         false,
         false},
        {"1.1 device without the timeline extension",
         [](DeviceFacts& f) {
             // A 1.1 device without the timeline extension has no way to get timelines, so the
             // plan is unusable. The 1.3 case below stays usable but does not name the extension.
             f.deviceApiVersion = VK_API_VERSION_1_1;
             f.extensions.erase(kTimelineSemaphore);
         },
         {},
         true,
         false,
         {},
         false,
         false},
        {"1.3 device without the timeline extension",
         without(kTimelineSemaphore),
         {},
         true,
         true,
         Names{kExternalMemoryFd, kExternalSemaphoreFd, kExternalMemoryHost},
         true,
         false},
        {"1.0 instance on a 1.3 device names the promoted extensions",
         [](DeviceFacts& f) {
             // With a 1.0 instance the plan also names the four promoted extensions, after the fd
             // pair and before the timeline name. No present timing is granted because this game
             // enables no swapchain.
             f.instanceApiVersion = VK_API_VERSION_1_0;
             f.instanceExternalCapabilities = true;
         },
         {},
         true,
         true,
         Names{kExternalMemoryFd, kExternalSemaphoreFd, kExternalMemory, kExternalSemaphore,
               kMemoryRequirements2, kDedicatedAllocation, kTimelineSemaphore, kExternalMemoryHost},
         true,
         false},
        {"1.0 instance without the external capabilities cannot share",
         [](DeviceFacts& f) {
             f.instanceApiVersion = VK_API_VERSION_1_0;
             f.instanceExternalCapabilities = false;
         },
         {},
         true,
         false,
         {},
         false,
         false},
        {"1.0 instance on a device without dedicated allocation cannot share",
         [](DeviceFacts& f) {
             // Under a 1.0 instance the plan needs kDedicatedAllocation to be offered; without it
             // sharing is impossible.
             f.instanceApiVersion = VK_API_VERSION_1_0;
             f.instanceExternalCapabilities = true;
             f.extensions.erase(kDedicatedAllocation);
         },
         {},
         true,
         false,
         {},
         false,
         false},
        {"no host memory import",
         without(kExternalMemoryHost),
         {},
         true,
         true,
         Names{kExternalMemoryFd, kExternalSemaphoreFd, kTimelineSemaphore},
         false,
         false},
        {"only the EXT calibrated timestamps",
         without(kCalibratedTimestampsKhr),
         {kSwapchain},
         true,
         true,
         plus(kSharing, {kPresentTiming, kPresentId2, kCalibratedTimestampsExt}),
         true,
         true},
        {"no calibrated timestamps",
         [](DeviceFacts& f) {
             // The KHR timestamp name is preferred, and the EXT name is used only when the KHR one
             // is missing. With neither offered, present timing is dropped but the plan stays
             // usable.
             f.extensions.erase(kCalibratedTimestampsKhr);
             f.extensions.erase(kCalibratedTimestampsExt);
         },
         {kSwapchain},
         true,
         true,
         kSharing,
         true,
         false},
        {"no present-id-2 feature",
         [](DeviceFacts& f) { f.presentId2 = false; },
         {kSwapchain},
         true,
         true,
         kSharing,
         true,
         false},
        {"no present-timing feature",
         [](DeviceFacts& f) { f.presentTiming = false; },
         {kSwapchain},
         true,
         true,
         kSharing,
         true,
         false},
        {"no present-timing extension",
         without(kPresentTiming),
         {kSwapchain},
         true,
         true,
         kSharing,
         true,
         false},
        {"a name the game enabled is not repeated",
         nothing,
         {kExternalSemaphoreFd, kSwapchain},
         false,
         true,
         Names{kExternalMemoryFd, kTimelineSemaphore, kExternalMemoryHost},
         true,
         false},
    };
    // Every case starts from capable() and applies its one change. The name list is checked only
    // for usable plans, and the create info's count and pointer must refer to plan.extensions
    // itself.
    for (const ExtensionCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFacts facts = capable();
        c.change(facts);
        const VkDeviceCreateInfo game = request(c.game, nullptr);
        DeviceExtensionPlan plan;
        augmentDeviceCreateInfo(facts, game, c.wantPresentTiming, plan);
        EXPECT_EQ(plan.usable, c.usable);
        EXPECT_EQ(plan.hostMemoryImport, c.hostMemoryImport);
        EXPECT_EQ(plan.presentTiming, c.presentTiming);
        // For an unusable plan only the three flags are compared.
        if (!c.usable) continue;
        EXPECT_EQ(namesOf(plan.extensions), plus(namesOf(c.game), c.added));
        EXPECT_EQ(plan.createInfo.enabledExtensionCount, plan.extensions.size());
        EXPECT_EQ(plan.createInfo.ppEnabledExtensionNames, plan.extensions.data());
    }
}

// The game's feature chain, built node by node as a game or a translation
// layer would, each node in storage of its own.
constexpr auto kUnknownType = static_cast<VkStructureType>(1999999000);  // newer than the layer

// flagOn is written only for the record types flagOf knows; it is ignored for every other type.
struct NodeSpec {
    VkStructureType type;
    bool flagOn = false;  // the flag the plan needs, where the record has one
};

// Each record lives in its own 1024-byte block, linked to the next through pNext. A snapshot of
// every block, links included, lets untouched() detect any write the plan makes into the game's
// chain.
class GameChain {
public:
    explicit GameChain(const std::vector<NodeSpec>& specs) {
        for (const NodeSpec& spec : specs) {
            auto& bytes = storage_.emplace_back();
            std::memset(bytes.data(), 0xA5, bytes.size());  // no accidental zero flag
            auto* base = reinterpret_cast<VkBaseOutStructure*>(bytes.data());
            base->sType = spec.type;
            base->pNext = nullptr;
            // The flag is set only for known types; other records keep the fill bytes.
            if (VkBool32* flag = flagOf(*base)) *flag = spec.flagOn ? VK_TRUE : VK_FALSE;
            // Each record is linked behind the previous one, so the chain follows the order of
            // specs.
            if (!nodes_.empty()) nodes_.back()->pNext = base;
            nodes_.push_back(base);
        }
        // The snapshot is taken after linking, so the game's own pNext values are part of what
        // must stay unchanged.
        before_ = storage_;
    }
    const void* head() const { return nodes_.empty() ? nullptr : nodes_.front(); }
    const void* node(std::size_t i) const { return nodes_.at(i); }
    bool untouched() const { return storage_ == before_; }

    // The one flag of a record that the plan may need on.
    static VkBool32* flagOf(VkBaseOutStructure& node) {
        // Vulkan 1.2 and timeline-semaphore records both yield timelineSemaphore. Records of type
        // Vulkan 1.1, 1.3, features-2 and the unknown type yield null.
        switch (static_cast<std::int64_t>(node.sType)) {
            case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES:
                return &reinterpret_cast<VkPhysicalDeviceVulkan12Features&>(node).timelineSemaphore;
            case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES:
                return &reinterpret_cast<VkPhysicalDeviceTimelineSemaphoreFeatures&>(node)
                            .timelineSemaphore;
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT}:
                return &reinterpret_cast<VkPhysicalDevicePresentTimingFeaturesEXT&>(node)
                            .presentTiming;
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR}:
                return &reinterpret_cast<VkPhysicalDevicePresentId2FeaturesKHR&>(node).presentId2;
            default:
                return nullptr;
        }
    }

private:
    using Bytes = std::array<unsigned char, 1024>;
    // A std::deque keeps earlier blocks at fixed addresses as blocks are added, so the pointers in
    // nodes_ stay valid.
    std::deque<Bytes> storage_;
    std::deque<Bytes> before_;
    std::vector<VkBaseOutStructure*> nodes_;
};

struct ChainCase {
    const char* name;
    std::vector<NodeSpec> game;
    bool presents;  // the game enables VK_KHR_swapchain
    bool usable;
    std::vector<VkStructureType> sent;  // the chain the plan passes down, in order
    std::size_t copied;                 // leading game nodes passed as copies, the rest as they are
};

TEST(DevicePlan, TheGamesChainIsCopiedOnlyUpToARecordWhoseFlagMustChange) {
    const VkStructureType v11 = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    const VkStructureType v12 = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    const VkStructureType v13 = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    const VkStructureType f2 = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    const VkStructureType timeline = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES;
    const VkStructureType timing = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT;
    const VkStructureType id2 = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR;
    const VkStructureType unknown = kUnknownType;
    // For example, the usual chain f2, v11, v12 (off), v13 is sent as timing, id2, then copies of
    // f2, v11 and v12 with the flag turned on, then the game's own v13. copied is therefore 3, and
    // no separate timeline record is added because v12 carries it. When an unknown record sits
    // ahead of a v12 that is off, the plan is unusable.
    const ChainCase cases[] = {
        {"no chain", {}, true, true, {timing, id2, timeline}, 0},
        {"translation layer: a newer record in front of 1.2 with timelines on",
         {{unknown}, {v12, true}},
         true,
         true,
         {timing, id2, unknown, v12},
         0},
        {"a newer record in front of 1.2 with timelines off cannot be relinked",
         {{unknown}, {v12, false}},
         true,
         false,
         {},
         0},
        {"a newer record behind the one to change is passed as it is",
         {{v12, false}, {unknown}},
         true,
         true,
         {timing, id2, v12, unknown},
         1},
        {"a game's usual chain with timelines off",
         {{f2}, {v11}, {v12, false}, {v13}},
         true,
         true,
         {timing, id2, f2, v11, v12, v13},
         3},
        {"a timeline record already on",
         {{f2}, {timeline, true}},
         true,
         true,
         {timing, id2, f2, timeline},
         0},
        {"the game's present-timing record off",
         {{timing, false}, {f2}},
         true,
         true,
         {id2, timeline, timing, f2},
         1},
        {"present records already on, with a newer record behind",
         {{id2, true}, {timing, true}, {unknown}},
         true,
         true,
         {timeline, id2, timing, unknown},
         0},
        {"a headless device leaves the game's present-timing record alone",
         {{unknown}, {timing, false}},
         false,
         true,
         {timeline, unknown, timing},
         0},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        // untouched() is checked even when the plan turns out unusable.
        GameChain game(c.game);
        std::vector<const char*> extensions;
        if (c.presents) extensions.push_back(kSwapchain);
        const VkDeviceCreateInfo info = request(extensions, game.head());
        DeviceExtensionPlan plan;
        augmentDeviceCreateInfo(capable(), info, true, plan);
        EXPECT_TRUE(game.untouched());
        ASSERT_EQ(plan.usable, c.usable);
        if (!c.usable) continue;

        std::vector<VkStructureType> sent;
        std::vector<const void*> nodes;
        for (auto* node = static_cast<const VkBaseInStructure*>(plan.createInfo.pNext); node;
             node = node->pNext) {
            sent.push_back(node->sType);
            nodes.push_back(node);
            // Every record the plan needs is on in what is sent down.
            auto* out =
                const_cast<VkBaseOutStructure*>(reinterpret_cast<const VkBaseOutStructure*>(node));
            // Present records count only when the game presents, because a headless plan leaves
            // the game's present-timing record off.
            const bool needed = c.presents || (node->sType != timing && node->sType != id2);
            if (const VkBool32* flag = GameChain::flagOf(*out); flag && needed) {
                EXPECT_EQ(*flag, VK_TRUE) << node->sType;
            }
        }
        EXPECT_EQ(sent, c.sent);
        // The game's nodes are the tail of what is sent: copies first, then
        // the game's own from the first one that needed no copy.
        ASSERT_GE(nodes.size(), c.game.size());
        // In the usual-chain case 6 nodes are sent for 4 game nodes, giving an offset of 2. Nodes
        // 2 to 4 must be copies and node 5 must be the game's own v13.
        const std::size_t offset = nodes.size() - c.game.size();
        for (std::size_t i = 0; i < c.game.size(); ++i)
            EXPECT_EQ(nodes[offset + i] == game.node(i), i >= c.copied) << "game node " << i;
    }
}

// With no game chain, the plan's own present-timing record heads what is sent. It copies the
// device's absolute-time and relative-time support rather than switching both on.
TEST(DevicePlan, ThePlansPresentTimingRecordCarriesWhatTheDeviceSupports) {
    DeviceFacts facts = capable();
    facts.presentAtAbsoluteTime = false;
    facts.presentAtRelativeTime = true;
    const std::vector<const char*> extensions{kSwapchain};
    DeviceExtensionPlan plan;
    augmentDeviceCreateInfo(facts, request(extensions, nullptr), true, plan);
    ASSERT_TRUE(plan.presentTiming);
    EXPECT_EQ(plan.createInfo.pNext, &plan.presentTimingFeatures);
    EXPECT_TRUE(plan.presentTimingFeatures.presentTiming);
    EXPECT_FALSE(plan.presentTimingFeatures.presentAtAbsoluteTime);
    EXPECT_TRUE(plan.presentTimingFeatures.presentAtRelativeTime);
    EXPECT_TRUE(plan.presentId2Features.presentId2);
}

}  // namespace
}  // namespace kestrelune::layer
