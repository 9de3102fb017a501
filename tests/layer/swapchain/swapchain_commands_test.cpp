// The swapchain-level commands: answered by the layer for a swapchain shown
// on another GPU (whose handle no driver knows) and for the image list of an
// upscaled swapchain; passed on unchanged for every other handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "layer/registries.h"
#include "layer/swapchain/image_list.h"
#include "layer/swapchain/swapchain_entry.h"
#include "tests/support/fake_next_layer.h"
#include "tests/support/swapchain_doubles.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;
using test::RemoteDouble;
using test::UpscalerDouble;

VkImage image(std::uintptr_t n) {
    return reinterpret_cast<VkImage>(n);
}

const auto kRealSwapchain = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0x5000});

// Every command of this file, for scripting a next layer that has none.
const std::vector<std::string> kCommands{
    "vkGetSwapchainImagesKHR",
    "vkAcquireNextImageKHR",
    "vkAcquireNextImage2KHR",
    "vkGetSwapchainStatusKHR",
    "vkWaitForPresentKHR",
    "vkWaitForPresent2KHR",
    "vkSetSwapchainPresentTimingQueueSizeEXT",
    "vkGetSwapchainTimingPropertiesEXT",
    "vkGetSwapchainTimeDomainPropertiesEXT",
    "vkGetPastPresentationTimingEXT",
    "vkGetRefreshCycleDurationGOOGLE",
    "vkGetPastPresentationTimingGOOGLE",
    "vkGetSwapchainCounterEXT",
    "vkReleaseSwapchainImagesEXT",
    "vkSetHdrMetadataEXT",
};

// Checks answerFromList against the usual two-call enumeration rule. A null array only sets the
// count to the list size. Otherwise at most the given count is written, and VK_INCOMPLETE reports
// that some images did not fit. For example, a list of three with room for two writes two slots,
// leaves the count at 2 and returns VK_INCOMPLETE.
TEST(ImageList, AnswersWithDriverCountRules) {
    const std::vector<VkImage> three{image(1), image(2), image(3)};
    struct Case {
        const char* name;
        std::vector<VkImage> list;
        bool nullArray;
        std::uint32_t count;
        std::uint32_t expectedCount;
        VkResult expected;
    };
    // "no room at all" still returns VK_INCOMPLETE, because three images exist and none fit.
    // "empty list" with room for four returns VK_SUCCESS with a count of 0, because nothing was
    // left out.
    const std::vector<Case> cases{
        {"null array asks for the size", three, true, 0, 3, VK_SUCCESS},
        {"short array", three, false, 2, 2, VK_INCOMPLETE},
        {"no room at all", three, false, 0, 0, VK_INCOMPLETE},
        {"exact room", three, false, 3, 3, VK_SUCCESS},
        {"more room than images", three, false, 5, 3, VK_SUCCESS},
        {"empty list", {}, false, 4, 0, VK_SUCCESS},
    };
    for (const Case& c : cases) {
        // All eight slots start with a marker, so a write past the returned count shows up as a
        // changed marker.
        const VkImage untouched = image(0xEE);
        std::vector<VkImage> out(8, untouched);
        std::uint32_t count = c.count;
        EXPECT_EQ(answerFromList(c.list, &count, c.nullArray ? nullptr : out.data()), c.expected)
            << c.name;
        EXPECT_EQ(count, c.expectedCount) << c.name;
        // With a null array no slot was handed over, so the count is the only thing to check.
        if (c.nullArray) continue;
        // Slots below the returned count must hold the list in order, and every slot after them
        // must still hold the marker.
        for (std::uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(out[i], i < count ? c.list[i] : untouched) << c.name << " slot " << i;
    }
}

// A game device made through the layer with the fake below; swapchain
// objects are put into its record as swapchain creation would.
class SwapchainCommands : public ::testing::Test {
protected:
    // The device must exist before any record lookup. Clearing the calls drops those made while
    // the fixture built the device, so later counts see only the test's own calls.
    void SetUp() override {
        ASSERT_NE(plain.device, VK_NULL_HANDLE);
        fake.clearCalls();
    }

    // Takes registryMutex itself.
    DeviceRecord& record() { return *findDevice(plain.device); }

    // A remote swapchain's handle is the address of its object. Each double therefore gets a
    // distinct handle that no driver ever issued, and tests pass it to the commands as the game
    // would.
    static VkSwapchainKHR handleOf(RemoteSwapchain& remote) {
        return reinterpret_cast<VkSwapchainKHR>(&remote);
    }

    // Puts a remote double into the device's remoteSwapchains map, keyed by its own address, and
    // returns it so the test can script its answers. record() runs before the guard is taken
    // because it takes registryMutex itself. The reference stays usable while the map owns the
    // object.
    RemoteDouble& addRemote(std::vector<VkImage> images = {}) {
        auto owned = makeOwned<RemoteSwapchain, RemoteDouble>();
        auto& remote = static_cast<RemoteDouble&>(*owned);
        remote.images = std::move(images);
        DeviceRecord& device = record();
        std::lock_guard lock(registryMutex());
        device.remoteSwapchains[handleOf(remote)] = std::move(owned);
        return remote;
    }

    // Does the same for an upscaler, keyed by a real swapchain handle, so the image-list command
    // answers with upscaler.images instead of the driver's list.
    UpscalerDouble& addUpscaler(VkSwapchainKHR swapchain, std::vector<VkImage> images) {
        auto owned = makeOwned<Upscaler, UpscalerDouble>();
        auto& upscaler = static_cast<UpscalerDouble&>(*owned);
        upscaler.images = std::move(images);
        DeviceRecord& device = record();
        std::lock_guard lock(registryMutex());
        device.upscalers[swapchain] = std::move(owned);
        return upscaler;
    }

    // Sets both queues the layer chooses from for a remote acquisition; the acquisition test shows
    // lastPresentQueue is used first and firstQueue only when it is null.
    void setQueues(VkQueue first, VkQueue lastPresent) {
        DeviceRecord& device = record();
        std::lock_guard lock(registryMutex());
        device.firstQueue = first;
        device.lastPresentQueue = lastPresent;
    }

    int callsOf(const std::string& name) const {
        // The recorded names are copied into a local before counting.
        auto calls = fake.calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }

    // Members are built in declaration order, so fake already exists when plain is constructed
    // with it.
    FakeNextLayer fake;
    test::PlainGameDevice plain{fake};
};

// The remote's images come from the object, not the driver. The test walks the size query, a short
// array and a zero-room array, then checks that the command never reached the next layer.
TEST_F(SwapchainCommands, RemoteSwapchainListsItsVirtualImages) {
    const std::vector<VkImage> virtualImages{image(0x71), image(0x72), image(0x73)};
    VkSwapchainKHR sc = handleOf(addRemote(virtualImages));

    std::uint32_t count = 0;
    EXPECT_EQ(vkGetSwapchainImagesKHR(plain.device, sc, &count, nullptr), VK_SUCCESS);
    EXPECT_EQ(count, 3u);

    // The array is zero-filled, so out[2] still being null shows only two entries were written.
    VkImage out[3]{};
    count = 2;
    EXPECT_EQ(vkGetSwapchainImagesKHR(plain.device, sc, &count, out), VK_INCOMPLETE);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0], virtualImages[0]);
    EXPECT_EQ(out[1], virtualImages[1]);
    EXPECT_EQ(out[2], VK_NULL_HANDLE);

    count = 0;
    // A non-null array with a count of 0 fits nothing, so the answer is VK_INCOMPLETE with a count
    // of 0 rather than the size query.
    EXPECT_EQ(vkGetSwapchainImagesKHR(plain.device, sc, &count, out), VK_INCOMPLETE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(callsOf("vkGetSwapchainImagesKHR"), 0);
}

TEST_F(SwapchainCommands, UpscaledSwapchainListsTheGameSizedImages) {
    const std::vector<VkImage> renderImages{image(0x91), image(0x92)};
    // With an upscaler registered for kRealSwapchain, its two render images replace the driver's
    // list. Room for four then yields a count of 2 and VK_SUCCESS.
    addUpscaler(kRealSwapchain, renderImages);

    std::uint32_t count = 0;
    EXPECT_EQ(vkGetSwapchainImagesKHR(plain.device, kRealSwapchain, &count, nullptr), VK_SUCCESS);
    EXPECT_EQ(count, 2u);
    std::vector<VkImage> out(4);
    count = 4;
    EXPECT_EQ(vkGetSwapchainImagesKHR(plain.device, kRealSwapchain, &count, out.data()),
              VK_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::vector<VkImage>(out.begin(), out.begin() + 2), renderImages);
    EXPECT_EQ(callsOf("vkGetSwapchainImagesKHR"), 0);

    // Any other swapchain still gets the driver's own images.
    const auto other = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0x6000});
    // This handle has no upscaler, so the fake answers with its own count and with the images it
    // makes for that handle.
    count = 4;
    EXPECT_EQ(vkGetSwapchainImagesKHR(plain.device, other, &count, out.data()), VK_SUCCESS);
    EXPECT_EQ(count, fake.swapchainImageCount);
    EXPECT_EQ(out[0], FakeNextLayer::swapchainImage(other, 0));
}

// What a remote swapchain answers, with a next layer that has none of these
// commands: nothing may reach it or even be looked up there.
TEST_F(SwapchainCommands, RemoteSwapchainGetsTheFixedAnswers) {
    // Every command is unavailable from the fake. Any lookup or forwarding by the layer would
    // therefore show in deviceLookups or calls, and both are checked after the rows.
    for (const std::string& name : kCommands)
        fake.missing.insert(name);
    RemoteDouble& remote = addRemote({image(1), image(2), image(3)});
    // The double answers waits with waitResult. The VK_TIMEOUT expected in both wait rows
    // therefore shows that the object's own answer came back.
    remote.waitResult = VK_TIMEOUT;
    VkSwapchainKHR sc = handleOf(remote);
    VkDevice device = plain.device;
    // Output fields are prefilled with this nonzero value, so a field the layer never writes
    // cannot pass a check for zero.
    constexpr std::uint64_t kJunk = 0xDEADBEEF;

    struct Row {
        const char* name;
        VkResult expected;
        std::function<VkResult()> call;  // checks what it wrote itself
    };
    const std::vector<Row> rows{
        {"vkGetSwapchainStatusKHR", VK_SUCCESS,
         [&] { return vkGetSwapchainStatusKHR(device, sc); }},
        {"vkWaitForPresentKHR", VK_TIMEOUT,
         [&] {
             // Clearing the list first lets the check see exactly the one pair this call handed
             // on; 17 and 5000 must arrive unchanged.
             remote.waits.clear();
             VkResult r = vkWaitForPresentKHR(device, sc, 17, 5000);
             EXPECT_EQ(remote.waits, (decltype(remote.waits){{17, 5000}}));
             return r;
         }},
        {"vkWaitForPresent2KHR", VK_TIMEOUT,
         [&] {
             remote.waits.clear();
             // The second wait command carries its arguments in a struct. The layer must hand
             // presentId and timeout to the object as the same pair the first command produces.
             VkPresentWait2InfoKHR info{};
             info.presentId = 23;
             info.timeout = 9000;
             VkResult r = vkWaitForPresent2KHR(device, sc, &info);
             EXPECT_EQ(remote.waits, (decltype(remote.waits){{23, 9000}}));
             return r;
         }},
        {"vkSetSwapchainPresentTimingQueueSizeEXT", VK_SUCCESS,
         [&] { return vkSetSwapchainPresentTimingQueueSizeEXT(device, sc, 8); }},
        {"vkGetSwapchainTimingPropertiesEXT", VK_SUCCESS,
         [&] {
             VkSwapchainTimingPropertiesEXT properties{};
             // Both fields and the counter start as junk and must come back as zero.
             properties.refreshDuration = kJunk;
             properties.refreshInterval = kJunk;
             std::uint64_t counter = kJunk;
             VkResult r = vkGetSwapchainTimingPropertiesEXT(device, sc, &properties, &counter);
             EXPECT_EQ(properties.refreshDuration, 0u);
             EXPECT_EQ(properties.refreshInterval, 0u);
             EXPECT_EQ(counter, 0u);
             // The counter is optional.
             EXPECT_EQ(vkGetSwapchainTimingPropertiesEXT(device, sc, &properties, nullptr),
                       VK_SUCCESS);
             return r;
         }},
        {"vkGetSwapchainTimeDomainPropertiesEXT", VK_SUCCESS,
         [&] {
             VkSwapchainTimeDomainPropertiesEXT properties{};
             // A nonzero incoming count must be set to 0, reporting no time domains.
             properties.timeDomainCount = 4;
             std::uint64_t counter = kJunk;
             VkResult r = vkGetSwapchainTimeDomainPropertiesEXT(device, sc, &properties, &counter);
             EXPECT_EQ(properties.timeDomainCount, 0u);
             EXPECT_EQ(counter, 0u);
             return r;
         }},
        {"vkGetPastPresentationTimingEXT", VK_SUCCESS,
         [&] {
             VkPastPresentationTimingInfoEXT info{};
             info.swapchain = sc;
             VkPastPresentationTimingPropertiesEXT properties{};
             // The incoming count of 4 must become 0 on return, meaning no past timings are
             // reported.
             properties.presentationTimingCount = 4;
             VkResult r = vkGetPastPresentationTimingEXT(device, &info, &properties);
             EXPECT_EQ(properties.presentationTimingCount, 0u);
             return r;
         }},
        {"vkGetRefreshCycleDurationGOOGLE", VK_SUCCESS,
         [&] {
             // Whatever the struct held, the layer writes the fixed duration the remote reports.
             VkRefreshCycleDurationGOOGLE properties{kJunk};
             VkResult r = vkGetRefreshCycleDurationGOOGLE(device, sc, &properties);
             EXPECT_EQ(properties.refreshDuration, 16666667u);
             return r;
         }},
        {"vkGetPastPresentationTimingGOOGLE", VK_SUCCESS,
         [&] {
             // The count drops from 2 to 0, and presentID staying at 99 shows that no entry of the
             // array was written.
             std::uint32_t count = 2;
             VkPastPresentationTimingGOOGLE timings[2]{};
             timings[0].presentID = 99;
             VkResult r = vkGetPastPresentationTimingGOOGLE(device, sc, &count, timings);
             EXPECT_EQ(count, 0u);
             EXPECT_EQ(timings[0].presentID, 99u);
             return r;
         }},
        {"vkGetSwapchainCounterEXT", VK_SUCCESS,
         [&] {
             VkResult r = VK_SUCCESS;
             // The counter is checked for VBLANK and for one other flag value, so the zero answer
             // does not depend on which counter is asked for. r keeps only the last call's result.
             for (auto kind : {VK_SURFACE_COUNTER_VBLANK_BIT_EXT,
                               static_cast<VkSurfaceCounterFlagBitsEXT>(0x40)}) {
                 std::uint64_t value = kJunk;
                 r = vkGetSwapchainCounterEXT(device, sc, kind, &value);
                 EXPECT_EQ(value, 0u) << kind;
             }
             return r;
         }},
        {"vkReleaseSwapchainImagesEXT", VK_SUCCESS,
         [&] {
             // An index beyond the images is the object's to ignore; the
             // command still succeeds and the driver never sees the handle.
             const std::uint32_t indices[] = {1, 7};
             // The double records both indices as given, 1 and 7, although it holds only three
             // images.
             VkReleaseSwapchainImagesInfoEXT info{};
             info.swapchain = sc;
             info.imageIndexCount = 2;
             info.pImageIndices = indices;
             VkResult r = vkReleaseSwapchainImagesEXT(device, &info);
             EXPECT_EQ(remote.released, (std::vector<std::uint32_t>{1, 7}));
             return r;
         }},
    };
    // Lookups are reset just before the rows, so only lookups made by these calls count.
    fake.deviceLookups = 0;
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.expected) << row.name;
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(fake.deviceLookups, 0);

    // Marking the object failed switches the status answer from VK_SUCCESS to
    // VK_ERROR_OUT_OF_DATE_KHR.
    remote.isFailed = true;
    EXPECT_EQ(vkGetSwapchainStatusKHR(device, sc), VK_ERROR_OUT_OF_DATE_KHR);
}

// Any other handle goes to the next layer unchanged and gets its answer;
// the commands it may lack are asked for by name on every call.
TEST_F(SwapchainCommands, OtherSwapchainsReachTheNextLayer) {
    // A remote is present in the record, so these rows also show that its presence does not divert
    // a different handle.
    addRemote({image(1)});
    VkDevice device = plain.device;
    VkSwapchainKHR sc = kRealSwapchain;

    // byName marks the commands the layer looks up in the next layer on each call. Those rows
    // expect one device lookup per call; the others expect none.
    struct Row {
        const char* name;
        bool byName;
        VkResult expected;
        std::function<VkResult()> call;
    };
    const std::vector<Row> rows{
        {"vkGetSwapchainImagesKHR", false, VK_SUCCESS,
         [&] {
             std::uint32_t count = 0;
             // The expected results, such as VK_SUBOPTIMAL_KHR from the status query, are the
             // fake's own answers and must pass through unchanged.
             return vkGetSwapchainImagesKHR(device, sc, &count, nullptr);
         }},
        {"vkAcquireNextImageKHR", false, VK_SUCCESS,
         [&] {
             std::uint32_t index = 9;
             return vkAcquireNextImageKHR(device, sc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE, &index);
         }},
        {"vkAcquireNextImage2KHR", false, VK_SUCCESS,
         [&] {
             VkAcquireNextImageInfoKHR info{};
             info.swapchain = sc;
             std::uint32_t index = 9;
             return vkAcquireNextImage2KHR(device, &info, &index);
         }},
        {"vkGetSwapchainStatusKHR", false, VK_SUBOPTIMAL_KHR,
         [&] { return vkGetSwapchainStatusKHR(device, sc); }},
        {"vkWaitForPresentKHR", false, VK_TIMEOUT,
         [&] { return vkWaitForPresentKHR(device, sc, 1, 0); }},
        {"vkWaitForPresent2KHR", true, VK_TIMEOUT,
         [&] {
             VkPresentWait2InfoKHR info{};
             return vkWaitForPresent2KHR(device, sc, &info);
         }},
        {"vkSetSwapchainPresentTimingQueueSizeEXT", true, VK_SUCCESS,
         [&] {
             // The fake storing 6 shows that the argument was forwarded as given.
             VkResult r = vkSetSwapchainPresentTimingQueueSizeEXT(device, sc, 6);
             EXPECT_EQ(fake.timingQueueSize, 6u);
             return r;
         }},
        {"vkGetSwapchainTimingPropertiesEXT", true, VK_SUCCESS,
         [&] {
             VkSwapchainTimingPropertiesEXT properties{};
             VkResult r = vkGetSwapchainTimingPropertiesEXT(device, sc, &properties, nullptr);
             EXPECT_EQ(properties.refreshDuration, fake.refreshDuration);
             return r;
         }},
        {"vkGetSwapchainTimeDomainPropertiesEXT", true, VK_SUCCESS,
         [&] {
             VkSwapchainTimeDomainPropertiesEXT properties{};
             std::uint64_t counter = 0;
             VkResult r = vkGetSwapchainTimeDomainPropertiesEXT(device, sc, &properties, &counter);
             // One time domain and a counter of 5 are the fake's values, in contrast to the zeros
             // the remote answers with.
             EXPECT_EQ(properties.timeDomainCount, 1u);
             EXPECT_EQ(counter, 5u);
             return r;
         }},
        {"vkGetPastPresentationTimingEXT", true, VK_SUCCESS,
         [&] {
             VkPastPresentationTimingInfoEXT info{};
             info.swapchain = sc;
             VkPastPresentationTimingPropertiesEXT properties{};
             return vkGetPastPresentationTimingEXT(device, &info, &properties);
         }},
        {"vkGetRefreshCycleDurationGOOGLE", true, VK_SUCCESS,
         [&] {
             VkRefreshCycleDurationGOOGLE properties{};
             VkResult r = vkGetRefreshCycleDurationGOOGLE(device, sc, &properties);
             // This duration comes from the fake and differs from the remote's fixed answer, so
             // the two paths cannot be mistaken for each other.
             EXPECT_EQ(properties.refreshDuration, 6944444u);
             return r;
         }},
        {"vkGetPastPresentationTimingGOOGLE", true, VK_INCOMPLETE,
         [&] {
             // A count of 1 with a null array gets VK_INCOMPLETE from the fake, and the layer
             // passes it on.
             std::uint32_t count = 1;
             return vkGetPastPresentationTimingGOOGLE(device, sc, &count, nullptr);
         }},
        {"vkGetSwapchainCounterEXT", true, VK_SUCCESS,
         [&] {
             std::uint64_t value = 0;
             VkResult r =
                 vkGetSwapchainCounterEXT(device, sc, VK_SURFACE_COUNTER_VBLANK_BIT_EXT, &value);
             EXPECT_EQ(value, 42u);
             return r;
         }},
        {"vkReleaseSwapchainImagesEXT", false, VK_SUCCESS,
         [&] {
             const std::uint32_t index = 0;
             VkReleaseSwapchainImagesInfoEXT info{};
             info.swapchain = sc;
             info.imageIndexCount = 1;
             info.pImageIndices = &index;
             return vkReleaseSwapchainImagesEXT(device, &info);
         }},
    };
    // Each row runs twice. Two recorded calls and, for byName rows, two lookups show that the
    // lookup is repeated on the second call instead of being kept from the first.
    for (const Row& row : rows) {
        fake.clearCalls();
        fake.deviceLookups = 0;
        for (int call = 0; call < 2; ++call)
            EXPECT_EQ(row.call(), row.expected) << row.name;
        EXPECT_EQ(fake.calls(), (std::vector<std::string>{row.name, row.name})) << row.name;
        EXPECT_EQ(fake.deviceLookups, row.byName ? 2 : 0) << row.name;
    }
}

// vkSetHdrMetadataEXT takes parallel arrays. The layer drops the pairs whose handle is a remote
// swapchain and forwards the rest in a single call, keeping each handle with its own metadata and
// in the original order. When no pair remains, the next layer is not called at all.
TEST_F(SwapchainCommands, HdrMetadataOfRemoteSwapchainsIsDropped) {
    VkSwapchainKHR remote = handleOf(addRemote());
    const auto realA = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0xA000});
    const auto realB = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0xB000});
    struct Case {
        const char* name;
        std::vector<VkSwapchainKHR> swapchains;
        std::vector<VkSwapchainKHR> forwarded;  // empty: nothing is called
    };
    const std::vector<Case> cases{
        {"one remote, one real", {remote, realA}, {realA}},
        {"real ones around a remote keep their order", {realA, remote, realB}, {realA, realB}},
        {"only remote", {remote, remote}, {}},
        {"none", {}, {}},
    };
    // Only this variable's address is used: every pNext points at it, so the test can see the
    // chain pointer forwarded as is.
    int chainTag = 0;
    for (const Case& c : cases) {
        fake.clearCalls();
        fake.hdrMetadata.clear();
        // Each pair's own values, so a pair split or shifted shows.
        std::vector<VkHdrMetadataEXT> metadata(c.swapchains.size());
        for (std::size_t i = 0; i < metadata.size(); ++i) {
            metadata[i].sType = VK_STRUCTURE_TYPE_HDR_METADATA_EXT;
            metadata[i].pNext = &chainTag;
            // Luminance follows the input position: 100, 200, 300. In the case realA, remote,
            // realB, realB must arrive with 300 even though it is sent second.
            metadata[i].maxLuminance = 100.0f * static_cast<float>(i + 1);
        }
        vkSetHdrMetadataEXT(plain.device, static_cast<std::uint32_t>(c.swapchains.size()),
                            c.swapchains.data(), metadata.data());
        EXPECT_EQ(callsOf("vkSetHdrMetadataEXT"), c.forwarded.empty() ? 0 : 1) << c.name;
        // ASSERT stops the case before the loop below can read past hdrMetadata.
        ASSERT_EQ(fake.hdrMetadata.size(), c.forwarded.size()) << c.name;
        for (std::size_t i = 0; i < c.forwarded.size(); ++i) {
            const auto& [swapchain, sent] = fake.hdrMetadata[i];
            EXPECT_EQ(swapchain, c.forwarded[i]) << c.name;
            // Finding the forwarded handle's input position gives the metadata it was paired with.
            // Real handles are unique within each case, so the lookup is unambiguous.
            auto at = std::find(c.swapchains.begin(), c.swapchains.end(), swapchain);
            EXPECT_EQ(sent.maxLuminance, metadata[at - c.swapchains.begin()].maxLuminance)
                << c.name;
            EXPECT_EQ(sent.pNext, &chainTag) << c.name;
        }
    }
}

// A remote swapchain's acquisition signals through an empty submission on a
// game queue, so it runs under that queue's mutex, and never under the
// registry's.
TEST_F(SwapchainCommands, RemoteAcquisitionHoldsTheMutexOfThePresentQueue) {
    RemoteDouble& remote = addRemote({image(1), image(2)});
    VkSwapchainKHR sc = handleOf(remote);
    VkQueue first = plain.queue;
    // A second queue from the fake, distinct from plain.queue, so the first two cases expect
    // different mutexes.
    VkQueue presentQueue = fake.queueOf(plain.device, 0, 1);

    struct Case {
        const char* name;
        VkQueue first;
        VkQueue lastPresent;
        VkQueue expected;  // null: no queue, the device counts as lost
    };
    // The last present queue is preferred, and the first queue is used before any present. With
    // neither, the result is VK_ERROR_DEVICE_LOST and the remote is never asked for an image.
    const std::vector<Case> cases{
        {"the last present queue", first, presentQueue, presentQueue},
        {"the first queue before any present", first, VK_NULL_HANDLE, first},
        {"no queue yet", VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE},
    };
    using Acquire = std::function<VkResult(std::uint32_t*)>;
    const VkSemaphore semaphore = reinterpret_cast<VkSemaphore>(std::uintptr_t{0x5E});
    const std::vector<std::pair<const char*, Acquire>> commands{
        {"vkAcquireNextImageKHR",
         [&](std::uint32_t* index) {
             return vkAcquireNextImageKHR(plain.device, sc, 1000, semaphore, VK_NULL_HANDLE, index);
         }},
        {"vkAcquireNextImage2KHR",
         [&](std::uint32_t* index) {
             VkAcquireNextImageInfoKHR info{};
             info.sType = VK_STRUCTURE_TYPE_ACQUIRE_NEXT_IMAGE_INFO_KHR;
             info.swapchain = sc;
             info.timeout = 1000;
             info.semaphore = semaphore;
             info.deviceMask = 0x3;
             return vkAcquireNextImage2KHR(plain.device, &info, index);
         }},
    };
    // Both acquire commands run all three queue cases.
    for (const auto& [command, acquire] : commands) {
        for (const Case& c : cases) {
            // The queues are set and the double's tallies reset for every case, so nothing carries
            // over from the previous one.
            setQueues(c.first, c.lastPresent);
            remote.acquires = 0;
            remote.lastQueue = VK_NULL_HANDLE;
            // The mutex of the queue the layer should pick. It is null only in the lost case,
            // where onAcquire never runs and so is never dereferenced.
            std::mutex* expectedMutex = c.expected ? &queueMutex(c.expected) : nullptr;
            bool queueHeld = false, registryFree = false;
            // onAcquire runs inside the layer's acquisition. A separate thread probes the locks
            // because try_lock from another thread fails only while someone holds the mutex.
            // Joining before returning makes both flags final before they are read.
            remote.onAcquire = [&] {
                std::thread other([&] {
                    // A successful try_lock means the layer was not holding the queue mutex, so it
                    // is released again at once.
                    queueHeld = !expectedMutex->try_lock();
                    if (!queueHeld) expectedMutex->unlock();
                    // Taking the registry lock from the other thread must succeed; the acquisition
                    // may not hold it while waiting on the remote.
                    registryFree = registryMutex().try_lock();
                    if (registryFree) registryMutex().unlock();
                });
                other.join();
            };
            std::uint32_t index = 9;
            const VkResult result = acquire(&index);
            // Without any queue the device counts as lost, and the remote's acquire count must
            // stay at 0.
            if (!c.expected) {
                EXPECT_EQ(result, VK_ERROR_DEVICE_LOST) << command << ": " << c.name;
                EXPECT_EQ(remote.acquires, 0) << command << ": " << c.name;
                continue;
            }
            EXPECT_EQ(result, VK_SUCCESS) << command << ": " << c.name;
            EXPECT_EQ(remote.lastQueue, c.expected) << command << ": " << c.name;
            EXPECT_EQ(remote.lastTimeout, 1000u) << command << ": " << c.name;
            // The remote hands out its first image, so the 9 placed in index is overwritten with
            // 0.
            EXPECT_EQ(index, 0u) << command << ": " << c.name;
            EXPECT_TRUE(queueHeld) << command << ": " << c.name;
            EXPECT_TRUE(registryFree) << command << ": " << c.name;
        }
    }
    // No acquisition in any case reached the next layer.
    EXPECT_EQ(callsOf("vkAcquireNextImageKHR") + callsOf("vkAcquireNextImage2KHR"), 0);
}

// Whoever answers "not yet" to a wait without limit, the game never sees it;
// with a limit it does.
TEST_F(SwapchainCommands, AcquisitionWithoutTimeLimitAsksAgain) {
    RemoteDouble& remote = addRemote({image(1)});
    struct Case {
        const char* name;
        std::uint64_t timeout;
        std::vector<VkResult> answers;
        VkResult expected;
        int attempts;
    };
    // A timeout of UINT64_MAX means no limit, so VK_TIMEOUT and VK_NOT_READY are asked again until
    // another answer comes. In the first case three such answers lead to a fourth attempt, past
    // the scripted list, which gives the image. UINT64_MAX - 1 is a finite limit, so its single
    // VK_TIMEOUT is returned. Suboptimal and errors end the loop at once.
    const std::vector<Case> cases{
        {"timeouts and not-ready, then an image",
         UINT64_MAX,
         {VK_TIMEOUT, VK_NOT_READY, VK_TIMEOUT},
         VK_SUCCESS,
         4},
        {"an error ends the wait",
         UINT64_MAX,
         {VK_NOT_READY, VK_ERROR_OUT_OF_DATE_KHR},
         VK_ERROR_OUT_OF_DATE_KHR,
         2},
        {"suboptimal is an image", UINT64_MAX, {VK_SUBOPTIMAL_KHR}, VK_SUBOPTIMAL_KHR, 1},
        {"a finite wait times out", UINT64_MAX - 1, {VK_TIMEOUT}, VK_TIMEOUT, 1},
        {"a zero wait is not ready", 0, {VK_NOT_READY}, VK_NOT_READY, 1},
    };
    for (const Case& c : cases) {
        // The next layer's answers.
        fake.clearCalls();
        // The answer list is refilled before each command because the previous command consumed
        // it.
        fake.acquireResults.assign(c.answers.begin(), c.answers.end());
        std::uint32_t index = 9;
        EXPECT_EQ(vkAcquireNextImageKHR(plain.device, kRealSwapchain, c.timeout, VK_NULL_HANDLE,
                                        VK_NULL_HANDLE, &index),
                  c.expected)
            << "next layer: " << c.name;
        EXPECT_EQ(callsOf("vkAcquireNextImageKHR"), c.attempts) << "next layer: " << c.name;

        fake.acquireResults.assign(c.answers.begin(), c.answers.end());
        VkAcquireNextImageInfoKHR info{};
        info.swapchain = kRealSwapchain;
        info.timeout = c.timeout;
        EXPECT_EQ(vkAcquireNextImage2KHR(plain.device, &info, &index), c.expected)
            << "next layer 2: " << c.name;
        EXPECT_EQ(callsOf("vkAcquireNextImage2KHR"), c.attempts) << "next layer 2: " << c.name;

        // A remote swapchain's answers.
        remote.acquires = 0;
        // The same scripted answers go to the remote double, and it must see the same number of
        // attempts.
        remote.acquireResults = c.answers;
        EXPECT_EQ(vkAcquireNextImageKHR(plain.device, handleOf(remote), c.timeout, VK_NULL_HANDLE,
                                        VK_NULL_HANDLE, &index),
                  c.expected)
            << "remote: " << c.name;
        EXPECT_EQ(remote.acquires, c.attempts) << "remote: " << c.name;
    }
}

// A throwing onAcquire must come back as VK_ERROR_DEVICE_LOST rather than an exception leaving the
// entry point.
TEST_F(SwapchainCommands, AThrowingRemoteSwapchainStaysInsideTheLayer) {
    RemoteDouble& remote = addRemote({image(1)});
    remote.onAcquire = [] { throw std::runtime_error("worker gone"); };
    std::uint32_t index = 9;
    EXPECT_EQ(vkAcquireNextImageKHR(plain.device, handleOf(remote), UINT64_MAX, VK_NULL_HANDLE,
                                    VK_NULL_HANDLE, &index),
              VK_ERROR_DEVICE_LOST);
    // Nothing stays locked behind the failure.
    std::mutex& queue = queueMutex(plain.queue);
    ASSERT_TRUE(queue.try_lock());
    queue.unlock();
    // With the throwing hook cleared, the same remote acquires normally again, so the failure left
    // the object usable.
    remote.onAcquire = nullptr;
    EXPECT_EQ(vkAcquireNextImageKHR(plain.device, handleOf(remote), UINT64_MAX, VK_NULL_HANDLE,
                                    VK_NULL_HANDLE, &index),
              VK_SUCCESS);
}

}  // namespace
}  // namespace kestrelune::layer
