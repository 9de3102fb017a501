// The loader is searched once per process, whatever the outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/loader.h"

namespace quorvane::motion::detail {
namespace {

// Atomic because ConcurrentFirstCallsSearchOnce opens from eight threads; tests that check the
// count reset it first.
std::atomic<int> g_opens{0};
// Used only for its address, as a non-null library handle.
int g_fakeLibrary = 0;

void* failingOpen(const char*) {
    ++g_opens;
    return nullptr;
}
void* succeedingOpen(const char*) {
    ++g_opens;
    return &g_fakeLibrary;
}
void* noSymbol(void*, const char*) {
    return nullptr;
}
std::string fakeError() {
    return "libvulkan.so: cannot open shared object file";
}

VKAPI_ATTR VkResult VKAPI_CALL fakeCreateInstance(const VkInstanceCreateInfo*,
                                                  const VkAllocationCallbacks*, VkInstance*) {
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL fakeEnumerateExtensions(const char*, uint32_t*,
                                                       VkExtensionProperties*) {
    return VK_SUCCESS;
}
// A loader without vkEnumerateInstanceVersion (older than 1.1).
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL fullGipa(VkInstance, const char* name) {
    if (std::string(name) == "vkCreateInstance")
        return reinterpret_cast<PFN_vkVoidFunction>(fakeCreateInstance);
    if (std::string(name) == "vkEnumerateInstanceExtensionProperties")
        return reinterpret_cast<PFN_vkVoidFunction>(fakeEnumerateExtensions);
    return nullptr;
}
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL emptyGipa(VkInstance, const char*) {
    return nullptr;
}

void* fullSymbol(void*, const char*) {
    return reinterpret_cast<void*>(fullGipa);
}
void* emptySymbol(void*, const char*) {
    return reinterpret_cast<void*>(emptyGipa);
}

// Turns the runtime_error thrown by get into its message, so repeated outcomes can be compared; a
// successful get yields "(no error)".
std::string errorOf(LoaderOnce& once) {
    try {
        once.get();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(LoaderTest, FailedSearchIsReportedAgainWithoutRetry) {
    g_opens = 0;
    // LoaderOnce takes, in this order, the open function, the symbol lookup and the error text
    // source.
    LoaderOnce once({failingOpen, noSymbol, fakeError});
    const std::string first = errorOf(once);
    // Only the first name tried appears in the message, while the error text comes from fakeError.
    EXPECT_EQ(first, "cannot load libvulkan.so.1: libvulkan.so: cannot open shared object file");
    EXPECT_EQ(g_opens, 2);  // libvulkan.so.1, then libvulkan.so
    // Later calls repeat the stored failure; the open count stays at two, so nothing is searched
    // again.
    EXPECT_EQ(errorOf(once), first);
    EXPECT_EQ(errorOf(once), first);
    EXPECT_EQ(g_opens, 2);
}

TEST(LoaderTest, LibraryWithoutEntryPoint) {
    LoaderOnce once({succeedingOpen, noSymbol, fakeError});
    // The library opens but the lookup returns null, so the entry point is missing.
    EXPECT_EQ(errorOf(once), "libvulkan has no vkGetInstanceProcAddr");
    EXPECT_EQ(errorOf(once), "libvulkan has no vkGetInstanceProcAddr");
}

TEST(LoaderTest, EntryPointWithoutCreateInstance) {
    LoaderOnce once({succeedingOpen, emptySymbol, fakeError});
    // emptyGipa resolves no name, so vkCreateInstance cannot be obtained.
    EXPECT_EQ(errorOf(once), "Vulkan loader unavailable");
}

TEST(LoaderTest, OldLoaderKeepsNullVersionEntry) {
    LoaderOnce once({succeedingOpen, fullSymbol, fakeError});
    const VulkanLoader& table = once.get();
    EXPECT_EQ(table.vkGetInstanceProcAddr, fullGipa);
    EXPECT_EQ(table.vkCreateInstance, fakeCreateInstance);
    EXPECT_EQ(table.vkEnumerateInstanceExtensionProperties, fakeEnumerateExtensions);
    // A missing vkEnumerateInstanceVersion is no error; that entry simply stays null.
    EXPECT_EQ(table.vkEnumerateInstanceVersion, nullptr);
}

TEST(LoaderTest, ConcurrentFirstCallsSearchOnce) {
    // Eight threads race on the first get: a failing search opens both names once and every thread
    // fails, while a successful one opens once and none fail.
    for (auto open : {failingOpen, succeedingOpen}) {
        g_opens = 0;
        LoaderOnce once({open, fullSymbol, fakeError});
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                try {
                    once.get();
                } catch (const std::runtime_error&) {
                    ++failures;
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(g_opens, open == failingOpen ? 2 : 1);
        EXPECT_EQ(failures, open == failingOpen ? 8 : 0);
    }
}

TEST(LoaderTest, SystemLoaderIsFound) {
    // The machine has the loader installed (the build depends on it).
    const VulkanLoader& table = loader();
    EXPECT_NE(table.vkGetInstanceProcAddr, nullptr);
    EXPECT_NE(table.vkCreateInstance, nullptr);
    // Repeated calls return the same table object.
    EXPECT_EQ(&loader(), &table);
}

}  // namespace
}  // namespace quorvane::motion::detail
