// The extension, feature and queue plan of the engine's device, one GPU per row.
#include <gtest/gtest.h>

#include "engine/device_plan.h"

namespace quorvane::motion {
namespace {

// API versions 1.2 and 1.3 as packed by VK_MAKE_API_VERSION.
constexpr uint32_t k12 = VK_MAKE_API_VERSION(0, 1, 2, 0);
constexpr uint32_t k13 = VK_MAKE_API_VERSION(0, 1, 3, 0);

// Every reported feature is on; the table rows switch off only the ones they test.
ReportedFeatures fullFeatures() {
    ReportedFeatures f;
    f.storageImageWriteWithoutFormat = true;
    f.storageImageReadWithoutFormat = true;
    f.storageImageExtendedFormats = true;
    f.timelineSemaphore = true;
    f.synchronization2 = true;
    f.nullDescriptor = true;
    f.presentId2 = true;
    f.presentTiming = true;
    f.presentAtRelativeTime = true;
    return f;
}

// A failed plan leaves error set; the plan fields then keep whatever was assigned before the
// throw.
struct Outcome {
    DevicePlan plan;
    ExtensionPlan extensionPlan;
    std::string error;
};

// planExtensions runs first, and its result is passed to planDevice, so an error from either is
// reported the same way. The four fields of DeviceRequest, in order, ask for file-descriptor
// sharing, host memory import, presenting and compatibility mode, as the error rows below show.
Outcome planFor(const std::set<std::string>& offered, uint32_t api, DeviceRequest request,
                const ReportedFeatures& features = fullFeatures()) {
    Outcome out;
    try {
        out.extensionPlan = planExtensions("Test GPU", offered, api, request);
        out.plan = planDevice("Test GPU", out.extensionPlan, features, api, request);
    } catch (const std::runtime_error& e) {
        out.error = e.what();
    }
    return out;
}

using Names = std::vector<std::string>;

// Each row gives the offered extensions, the API version, compat, and two features, and states the
// expected sync2 mode, null-descriptor use and extension list.
TEST(DevicePlanTest, Sync2ModeAndRobustnessTable) {
    // One GPU that offers both the synchronization2 extension and the EXT robustness extension.
    const std::set<std::string> sync2Gpu{"VK_KHR_synchronization2", "VK_EXT_robustness2"};
    struct Row {
        const char* what;
        std::set<std::string> offered;
        uint32_t api;
        bool compat;
        bool sync2Feature;
        bool nullFeature;
        Sync2Mode mode;
        bool nullDescriptors;
        Names extensions;
    };
    // From these rows: at 1.2 the extension is listed only when its feature is reported; at 1.3
    // sync2 is core and never listed; compat always translates and enables no robustness; a
    // missing nullDescriptor feature drops robustness and null descriptors together.
    const Row rows[] = {
        {"1.2 with the extension",
         sync2Gpu,
         k12,
         false,
         true,
         true,
         Sync2Mode::Extension,
         true,
         {"VK_EXT_robustness2", "VK_KHR_synchronization2"}},
        {"1.2 with the extension, compat",
         sync2Gpu,
         k12,
         true,
         true,
         true,
         Sync2Mode::Translated,
         false,
         {}},
        {"1.2 extension without the feature",
         sync2Gpu,
         k12,
         false,
         false,
         true,
         Sync2Mode::Translated,
         true,
         {"VK_EXT_robustness2"}},
        {"1.2 without the extension",
         {},
         k12,
         false,
         true,
         false,
         Sync2Mode::Translated,
         false,
         {}},
        {"1.3 core",
         sync2Gpu,
         k13,
         false,
         true,
         true,
         Sync2Mode::Core,
         true,
         {"VK_EXT_robustness2"}},
        {"1.3 without the feature is translated",
         sync2Gpu,
         k13,
         false,
         false,
         true,
         Sync2Mode::Translated,
         true,
         {"VK_EXT_robustness2"}},
        {"1.3 compat", sync2Gpu, k13, true, true, true, Sync2Mode::Translated, false, {}},
        {"both robustness extensions",
         {"VK_KHR_robustness2", "VK_EXT_robustness2"},
         k13,
         false,
         true,
         true,
         Sync2Mode::Core,
         true,
         {"VK_KHR_robustness2"}},
        {"robustness without nullDescriptor",
         {"VK_KHR_robustness2", "VK_EXT_robustness2"},
         k13,
         false,
         true,
         false,
         Sync2Mode::Core,
         false,
         {}},
    };
    // Only the two features named in the row differ from fullFeatures.
    for (const Row& row : rows) {
        ReportedFeatures features = fullFeatures();
        features.synchronization2 = row.sync2Feature;
        features.nullDescriptor = row.nullFeature;
        // Only the compat field of the request is set, so nothing else adds extensions.
        const Outcome out =
            planFor(row.offered, row.api, {false, false, false, row.compat}, features);
        ASSERT_EQ(out.error, "") << row.what;
        EXPECT_EQ(out.plan.sync2Mode, row.mode) << row.what;
        EXPECT_EQ(out.plan.nullDescriptors, row.nullDescriptors) << row.what;
        EXPECT_EQ(out.plan.extensions, row.extensions) << row.what;
    }
}

// Each row states which feature records planExtensions asks the device for.
TEST(DevicePlanTest, FeatureRecordsToRead) {
    struct Row {
        uint32_t api;
        bool compat;
        bool offersSync2;
        bool query13;
        bool querySync2;
    };
    // 1.3 reads the Vulkan 1.3 record, with or without compat. 1.2 reads the sync2 extension
    // record only when it is offered and compat is off.
    const Row rows[] = {
        {k13, false, true, true, false}, {k13, true, true, true, false},
        {k12, false, true, false, true}, {k12, false, false, false, false},
        {k12, true, true, false, false},
    };
    for (const Row& row : rows) {
        std::set<std::string> offered;
        if (row.offersSync2) offered.insert("VK_KHR_synchronization2");
        // Only planExtensions is run here; no features are involved.
        const ExtensionPlan plan =
            planExtensions("Test GPU", offered, row.api, {false, false, false, row.compat});
        EXPECT_EQ(plan.queryVulkan13, row.query13);
        EXPECT_EQ(plan.querySync2Extension, row.querySync2);
    }
    // Compatibility mode never looks at robustness.
    EXPECT_EQ(planExtensions("g", {"VK_EXT_robustness2"}, k12, {false, false, false, true})
                  .robustnessExtension,
              "");
}

// Present timing is planned only when swapchain, present timing, present id2 and a calibrated
// timestamp extension are all offered and the features are reported. Otherwise only the swapchain
// remains.
TEST(DevicePlanTest, PresentTimingNeedsEverything) {
    // The three extensions every row offers; each row adds its calibrated timestamp extensions.
    const std::set<std::string> timing{"VK_KHR_swapchain", "VK_EXT_present_timing",
                                       "VK_KHR_present_id2"};
    struct Row {
        const char* what;
        std::set<std::string> extra;
        bool present;
        bool featuresOn;
        Names extensions;
    };
    // When both calibrated extensions are offered, the KHR one is chosen; without presenting, no
    // extension is planned at all.
    const Row rows[] = {
        {"KHR calibrated preferred",
         {"VK_KHR_calibrated_timestamps", "VK_EXT_calibrated_timestamps"},
         true,
         true,
         {"VK_KHR_swapchain", "VK_EXT_present_timing", "VK_KHR_present_id2",
          "VK_KHR_calibrated_timestamps"}},
        {"EXT calibrated",
         {"VK_EXT_calibrated_timestamps"},
         true,
         true,
         {"VK_KHR_swapchain", "VK_EXT_present_timing", "VK_KHR_present_id2",
          "VK_EXT_calibrated_timestamps"}},
        {"no calibrated timestamps", {}, true, true, {"VK_KHR_swapchain"}},
        {"features not reported",
         {"VK_EXT_calibrated_timestamps"},
         true,
         false,
         {"VK_KHR_swapchain"}},
        {"not presenting", {"VK_EXT_calibrated_timestamps"}, false, true, {}},
    };
    // The API version is 1.3 and presenting is requested in every row except the last.
    for (const Row& row : rows) {
        std::set<std::string> offered = timing;
        offered.insert(row.extra.begin(), row.extra.end());
        ReportedFeatures features = fullFeatures();
        features.presentTiming = row.featuresOn;
        const Outcome out = planFor(offered, k13, {false, false, row.present, false}, features);
        ASSERT_EQ(out.error, "") << row.what;
        EXPECT_EQ(out.plan.extensions, row.extensions) << row.what;
        // presentTiming is on exactly when all four extensions were planned.
        EXPECT_EQ(out.plan.presentTiming, row.extensions.size() == 4) << row.what;
    }
}

// The plan lists extensions in a fixed order, not in the sorted order of the offered set.
TEST(DevicePlanTest, FullExtensionOrder) {
    const std::set<std::string> offered{
        "VK_KHR_external_memory_fd",   "VK_KHR_external_semaphore_fd",
        "VK_EXT_external_memory_host", "VK_KHR_swapchain",
        "VK_KHR_synchronization2",     "VK_EXT_robustness2",
        "VK_EXT_present_timing",       "VK_KHR_present_id2",
        "VK_EXT_calibrated_timestamps"};
    // At 1.2 synchronization2 is an extension, so it is listed, after robustness.
    const Outcome out = planFor(offered, k12, {true, true, true, false});
    ASSERT_EQ(out.error, "");
    // Shown order: external memory fd, external semaphore fd, host memory, swapchain, robustness,
    // synchronization2, present timing, present id2, calibrated timestamps.
    EXPECT_EQ(out.plan.extensions,
              (Names{"VK_KHR_external_memory_fd", "VK_KHR_external_semaphore_fd",
                     "VK_EXT_external_memory_host", "VK_KHR_swapchain", "VK_EXT_robustness2",
                     "VK_KHR_synchronization2", "VK_EXT_present_timing", "VK_KHR_present_id2",
                     "VK_EXT_calibrated_timestamps"}));
    EXPECT_TRUE(out.plan.hostMemoryImport);
    // File-descriptor extensions are enabled when offered even if not required.
    EXPECT_EQ(planFor({"VK_KHR_external_memory_fd"}, k13, {}).plan.extensions,
              Names{"VK_KHR_external_memory_fd"});
}

// The checks run in a fixed order: the memory fd extension before the semaphore fd extension, and
// timeline semaphores before storage image writes.
TEST(DevicePlanTest, RequirementErrors) {
    struct Row {
        std::set<std::string> offered;
        DeviceRequest request;
        bool timeline;
        bool storageWrite;
        const char* error;
    };
    // The row with both features off reports timeline semaphores, so that check comes first.
    const Row rows[] = {
        {{}, {true, false, false, false}, true, true, "Test GPU lacks VK_KHR_external_memory_fd"},
        {{"VK_KHR_external_memory_fd"},
         {true, false, false, false},
         true,
         true,
         "Test GPU lacks VK_KHR_external_semaphore_fd"},
        {{},
         {false, true, false, false},
         true,
         true,
         "Test GPU can't import host memory (VK_EXT_external_memory_host)"},
        {{},
         {false, false, true, false},
         true,
         true,
         "Test GPU can't present (no VK_KHR_swapchain)"},
        {{}, {}, false, true, "Test GPU lacks timeline semaphores"},
        {{}, {}, false, false, "Test GPU lacks timeline semaphores"},
        {{}, {}, true, false, "Test GPU lacks shaderStorageImageWriteWithoutFormat"},
    };
    // Each row turns off at most the two features it tests.
    for (const Row& row : rows) {
        ReportedFeatures features = fullFeatures();
        features.timelineSemaphore = row.timeline;
        features.storageImageWriteWithoutFormat = row.storageWrite;
        EXPECT_EQ(planFor(row.offered, k13, row.request, features).error, row.error);
    }
}

// Each family gives its flags and a second value; the row that expects no timestamps has 0 there
// for the family that is chosen.
TEST(DevicePlanTest, QueueFamilies) {
    // all can do graphics, compute and transfer; compute lacks graphics.
    constexpr VkQueueFlags all =
        VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    constexpr VkQueueFlags compute = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    struct Row {
        const char* what;
        std::vector<QueueFamily> families;
        bool present;
        uint32_t family;
        uint32_t presentFamily;
        bool timestamps;
        const char* error;
    };
    // A compute-only family is preferred even when it has no timestamps. Presenting adds a
    // graphics family, and it fails when there is none.
    const Row rows[] = {
        {"one family for both", {{all, 64}}, true, 0, 0, true, ""},
        {"compute-only preferred", {{all, 64}, {compute, 64}}, false, 1, 1, true, ""},
        {"present adds a graphics family", {{all, 64}, {compute, 64}}, true, 1, 0, true, ""},
        {"no timestamps", {{compute, 0}, {all, 64}}, false, 0, 0, false, ""},
        {"no compute",
         {{VK_QUEUE_TRANSFER_BIT, 64}},
         false,
         0,
         0,
         true,
         "Test GPU has no compute queue"},
        {"no graphics to present",
         {{compute, 64}},
         true,
         0,
         0,
         true,
         "Test GPU has no graphics queue to present from"},
    };
    // A row either plans successfully with an empty expected error, or throws the exact expected
    // message; a row that throws unexpectedly fails on the message comparison.
    for (const Row& row : rows) {
        try {
            // The family indices are positions in the row's vector.
            const QueuePlan plan = planQueues("Test GPU", row.families, row.present);
            EXPECT_STREQ(row.error, "") << row.what;
            EXPECT_EQ(plan.queueFamily, row.family) << row.what;
            EXPECT_EQ(plan.presentQueueFamily, row.presentFamily) << row.what;
            EXPECT_EQ(plan.timestamps, row.timestamps) << row.what;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.error) << row.what;
        }
    }
}

}  // namespace
}  // namespace quorvane::motion
