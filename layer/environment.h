// How the layer reads its environment variables. Each rule is one function
// so every variable of a kind counts the same way.
#pragma once

#include <optional>
#include <string>

namespace kestrelune::layer {

// Set, non-empty and not exactly "0" (KESTRELUNE_LOG, KESTRELUNE_DEPTH).
bool envFlagSet(const char* name);
// Set to exactly "1" (KESTRELUNE, KESTRELUNE=1 activation).
bool envIsOne(const char* name);
// The value when set and non-empty (KESTRELUNE_RECORD and other valued ones).
std::optional<std::string> envValue(const char* name);

// KESTRELUNE_DEPTH read once per load of the library: the command table and
// the depth tracking share this one answer, so they always agree.
bool depthTrackingEnabled();

}  // namespace kestrelune::layer
