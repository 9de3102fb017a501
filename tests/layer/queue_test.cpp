// Queue commands: serialisation per queue, the submit-2 name fallbacks,
// queue retrieval bookkeeping and unknown queues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "layer/device_entry.h"
#include "layer/instance.h"
#include "layer/queue.h"
#include "layer/registries.h"
#include "tests/support/fake_next_layer.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;

// Creates an instance and a device through the layer on the fake, then clears the call log so each
// test sees only its own calls.
struct QueueFixture : ::testing::Test {
    FakeNextLayer fake;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;

    void SetUp() override { makeDevice(); }
    void makeDevice() {
        instance = test::createInstanceThroughLayer(fake);
        VkDeviceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        device =
            test::createDeviceThroughLayer(fake, fake.physicalDevicesOf(instance).front(), info);
        ASSERT_NE(device, VK_NULL_HANDLE);
        fake.clearCalls();
    }
    void TearDown() override {
        // The device is destroyed before the instance it came from.
        vkDestroyDevice(device, nullptr);
        vkDestroyInstance(instance, nullptr);
    }
    VkQueue queue(std::uint32_t family = 0, std::uint32_t index = 0) {
        VkQueue q = VK_NULL_HANDLE;
        vkGetDeviceQueue(device, family, index, &q);
        return q;
    }
};

TEST_F(QueueFixture, ManyThreadsSubmittingOnOneQueueNeverOverlap) {
    VkQueue q = queue();
    fake.clearCalls();
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    // Counts callers inside the fake's submit at once and keeps the highest seen; the 50 µs sleep
    // widens the window in which a second caller would overlap.
    fake.onSubmit = [&](VkQueue) {
        int now = ++inside;
        int seen = most.load();
        // compare_exchange_weak reloads seen on failure, so the loop ends once most is at least
        // now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --inside;
    };
    constexpr int kThreads = 8;
    constexpr int kSubmits = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSubmits; ++i) {
                // Threads rotate through all three submit entry points, so the test shows they
                // share one per-queue lock.
                VkResult r = (i + t) % 3 == 0   ? vkQueueSubmit(q, 0, nullptr, VK_NULL_HANDLE)
                             : (i + t) % 3 == 1 ? vkQueueSubmit2(q, 0, nullptr, VK_NULL_HANDLE)
                                                : vkQueueSubmit2KHR(q, 0, nullptr, VK_NULL_HANDLE);
                EXPECT_EQ(r, VK_SUCCESS);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    fake.onSubmit = nullptr;
    // At no time was more than one thread inside the driver's submit.
    EXPECT_EQ(most.load(), 1);
    // Each of the 8 × 100 = 800 submits reached the fake exactly once.
    EXPECT_EQ(fake.calls().size(), static_cast<std::size_t>(kThreads * kSubmits));
}

TEST_F(QueueFixture, TheLayersOwnWorkUnderTheQueueMutexHoldsTheGameBack) {
    VkQueue q = queue();
    std::atomic<bool> submitted{false};
    std::thread game;
    {
        // The test takes the queue's mutex itself, as the layer does for its own work; a game
        // submit on that queue must wait for it.
        std::lock_guard lock(queueMutex(q));
        game = std::thread([&] {
            vkQueueSubmit(q, 0, nullptr, VK_NULL_HANDLE);
            submitted = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // 50 ms later the game's submit still has not returned.
        EXPECT_FALSE(submitted.load());
    }
    game.join();
    // Once the lock is released, the submit goes through.
    EXPECT_TRUE(submitted.load());
}

TEST(QueueSubmit2, EachNameFallsBackToTheOther) {
    struct Case {
        const char* missing;
        bool viaKhrEntry;
        const char* reached;
    };
    // With one of the two names missing below, a call through either name reaches the other; with
    // both present, each name reaches its own.
    for (Case c : {Case{"vkQueueSubmit2", false, "vkQueueSubmit2KHR"},
                   Case{"vkQueueSubmit2KHR", true, "vkQueueSubmit2"},
                   Case{"", false, "vkQueueSubmit2"}, Case{"", true, "vkQueueSubmit2KHR"}}) {
        FakeNextLayer fake;
        fake.missing = {c.missing};
        test::PlainGameDevice plain(fake);
        VkQueue q = plain.queue;
        fake.clearCalls();
        VkResult r = c.viaKhrEntry ? vkQueueSubmit2KHR(q, 0, nullptr, VK_NULL_HANDLE)
                                   : vkQueueSubmit2(q, 0, nullptr, VK_NULL_HANDLE);
        EXPECT_EQ(r, VK_SUCCESS);
        EXPECT_EQ(fake.calls(), std::vector<std::string>{c.reached}) << c.missing;
    }
}

TEST(QueueSubmit2, NeitherNameIsAMissingExtensionNotACrash) {
    FakeNextLayer fake;
    fake.missing = {"vkQueueSubmit2", "vkQueueSubmit2KHR", "vkQueueBindSparse"};
    test::PlainGameDevice plain(fake);
    VkQueue q = plain.queue;
    // With both submit-2 names and sparse binding missing, these calls answer
    // VK_ERROR_EXTENSION_NOT_PRESENT; wait-idle is unaffected.
    EXPECT_EQ(vkQueueSubmit2(q, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_EQ(vkQueueSubmit2KHR(q, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_EQ(vkQueueBindSparse(q, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_EQ(vkQueueWaitIdle(q), VK_SUCCESS);
}

TEST_F(QueueFixture, RetrievalRecordsFamiliesAndTheFirstQueue) {
    VkQueue first = queue(0, 0);
    VkQueue other = queue(1, 0);
    ASSERT_NE(first, VK_NULL_HANDLE);
    DeviceRecord* record = findDevice(device);
    EXPECT_EQ(record, findDevice(first));  // a queue carries its device's key
    EXPECT_EQ(record->firstQueue, first);

    // The same queue retrieved again under another family keeps the latest.
    VkDeviceQueueInfo2 info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2;
    info.queueFamilyIndex = 1;
    VkQueue again = VK_NULL_HANDLE;
    vkGetDeviceQueue2(device, &info, &again);
    // The family-1 retrieval hands back the same handle queue(1, 0) gave.
    EXPECT_EQ(again, other);
    {
        std::lock_guard lock(registryMutex());
        EXPECT_EQ(registries().queueFamilies.at(first), 0u);
        EXPECT_EQ(registries().queueFamilies.at(other), 1u);
    }
    // firstQueue still names the family-0 queue; later retrievals do not replace it.
    EXPECT_EQ(record->firstQueue, first);

    // A null queue records nothing.
    VkQueue none = reinterpret_cast<VkQueue>(0x1);
    vkGetDeviceQueue(device, 0, 99, &none);
    EXPECT_EQ(none, VK_NULL_HANDLE);
    {
        std::lock_guard lock(registryMutex());
        EXPECT_EQ(registries().queueFamilies.count(VK_NULL_HANDLE), 0u);
    }
}

TEST(UnknownHandles, QueueCommandsOfAnUnknownDeviceReachNothing) {
    FakeNextLayer fake;
    // This object never went through the layer, so no device record exists for it.
    test::FakeObject stranger{&stranger, 0};
    auto q = reinterpret_cast<VkQueue>(&stranger);
    auto d = reinterpret_cast<VkDevice>(&stranger);
    // Every queue command on an unknown handle answers VK_ERROR_DEVICE_LOST.
    EXPECT_EQ(vkQueueSubmit(q, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(vkQueueSubmit2(q, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(vkQueueSubmit2KHR(q, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(vkQueueBindSparse(q, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(vkQueueWaitIdle(q), VK_ERROR_DEVICE_LOST);
    VkQueue out = reinterpret_cast<VkQueue>(0x2);
    vkGetDeviceQueue(d, 0, 0, &out);
    // The get-queue calls leave the output exactly as it was.
    EXPECT_EQ(out, reinterpret_cast<VkQueue>(0x2));
    VkDeviceQueueInfo2 info{};
    vkGetDeviceQueue2(d, &info, &out);
    EXPECT_EQ(out, reinterpret_cast<VkQueue>(0x2));
    // Nothing reached the fake.
    EXPECT_TRUE(fake.calls().empty());
}

TEST(QueueMutex, OneMutexPerQueueEvenWhenAskedTogether) {
    auto q = reinterpret_cast<VkQueue>(0x7777);
    std::mutex* seen[8] = {};
    std::vector<std::thread> threads;
    // Eight threads ask for the same handle at once; all must get one mutex object.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = &queueMutex(q); });
    for (auto& t : threads)
        t.join();
    for (auto* m : seen)
        EXPECT_EQ(m, seen[0]);
    // A different handle gets a different mutex.
    EXPECT_NE(&queueMutex(reinterpret_cast<VkQueue>(0x7778)), seen[0]);
    EXPECT_EQ(&queueMutex(q), seen[0]);  // a handle reused later keeps its mutex
}

}  // namespace
}  // namespace kestrelune::layer
