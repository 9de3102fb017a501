#include "layer/guard.h"

#include <array>
#include <atomic>
#include <cstring>

#include "layer/log.h"

namespace kestrelune::layer {

namespace {
// Entry names are string literals; a fixed table avoids allocating while an
// out-of-memory failure is being reported.
std::array<std::atomic<const char*>, 128> g_reported{};

bool firstFailure(const char* entry) noexcept {
    for (auto& slot : g_reported) {
        const char* seen = slot.load();
        if (!seen) {
            if (slot.compare_exchange_strong(seen, entry)) return true;
        }
        if (seen && std::strcmp(seen, entry) == 0) return false;
    }
    return true;  // table full: report rather than stay silent
}
}  // namespace

void reportEntryFailure(const char* entry, const char* reason) noexcept {
    if (firstFailure(entry)) log("%s failed: %s", entry, reason);
}

}  // namespace kestrelune::layer
