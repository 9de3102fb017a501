// The barrier at the Vulkan boundary: no exception of the layer ever reaches
// the game or the loader. Each entry point runs its body through one of
// these and answers its own failure code instead.
#pragma once

#include <vulkan/vulkan_core.h>

#include <exception>
#include <new>

namespace kestrelune::layer {

// Logs "<entry> failed: <reason>" the first time `entry` fails, so a broken
// per-frame command cannot flood the log.
void reportEntryFailure(const char* entry, const char* reason) noexcept;

// Runs `body`; an exception becomes `onFailure` (out of memory becomes
// VK_ERROR_OUT_OF_HOST_MEMORY).
template <class Body>
VkResult guardedResult(const char* entry, VkResult onFailure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        reportEntryFailure(entry, "out of memory");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    } catch (const std::exception& e) {
        reportEntryFailure(entry, e.what());
    } catch (...) {
        reportEntryFailure(entry, "unknown error");
    }
    return onFailure;
}

// Runs `body` that returns `T`; an exception becomes `onFailure`.
template <class T, class Body>
T guardedValue(const char* entry, T onFailure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        reportEntryFailure(entry, e.what());
    } catch (...) {
        reportEntryFailure(entry, "unknown error");
    }
    return onFailure;
}

// Runs `body` without a result.
template <class Body>
void guardedVoid(const char* entry, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        reportEntryFailure(entry, e.what());
    } catch (...) {
        reportEntryFailure(entry, "unknown error");
    }
}

}  // namespace kestrelune::layer
