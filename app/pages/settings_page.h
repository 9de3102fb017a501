// The Settings page: the layer's per-user install and hook mode, where the
// configuration lives, and About.
#pragma once

#include "app/pages/page_actions.h"

namespace kestrelune::ui {

struct AppState;

// The product's pages that the About card links to.
inline constexpr char kSupportAddress[] = "https://kestrelune.org/support";
inline constexpr char kForumAddress[] = "https://kestrelune.org/community";
inline constexpr char kWebsiteAddress[] = "https://kestrelune.org";

// Draws the page from the cursor position; changes nothing in `state`.
SettingsActions drawSettingsPage(const AppState& state);

}  // namespace kestrelune::ui
