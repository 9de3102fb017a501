// The Games page's edits of the configuration as plain functions: the name
// and executable list of a game profile, Add, Duplicate and Remove, and the
// New game dialog's picks. `selected` is the editor's selection: 0 the
// default profile, i >= 1 the game profile at index i - 1.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/process_scan.h"

namespace kestrelune::ui {

// Whether `selected` names a game profile of `config`.
bool isGameSelected(const config::Config& config, int selected);
// The selected profile: the game profile, else the default profile.
const config::Profile& selectedProfileOf(const config::Config& config, int selected);
config::Profile& selectedProfileOf(config::Config& config, int selected);

// The selection of the game profile named `name`; of several, the one
// nearest to `near`. 0, the default profile, when none has that name.
int selectionNamed(const config::Config& config, std::string_view name, int near);

// The editor's match text: the patterns joined by ", ".
std::string joinMatchList(const std::vector<std::string>& patterns);
// The executable list typed into the editor: split at commas, blanks
// around each piece removed, empty pieces dropped.
std::vector<std::string> splitMatchList(std::string_view text);

// `text` without its trailing blanks (' ' only).
std::string trimTrailingBlanks(std::string_view text);

// A name a game profile may take: not empty, not "Default" and no game
// profile's name already (all exact).
bool isFreeGameName(const config::Config& config, std::string_view name);

// Applies the editor's name and executable list to the selected game
// profile; a field given as none was not edited and leaves its value as it
// is (a name longer than its field is not cut by an edit of the list). A
// name that is blank, "Default", unchanged or another game's is refused and
// the old name stays. False (nothing applied) when no game profile is
// selected.
bool commitEditor(config::Config& config, int selected, std::optional<std::string_view> nameText,
                  std::optional<std::string_view> matchText);

// Appends a copy of the selected profile named with " (copy)" (without
// executables when the default profile was copied); returns the copy's
// selection.
int duplicateProfile(config::Config& config, int selected);

// Erases the selected game profile; returns the selection that takes its
// place: the game that moved up, else the new last game, else the default.
// A selection that names no game profile is returned unchanged.
int removeProfile(config::Config& config, int selected);

// Appends a game profile copied from the default profile with `name` and
// `exe` as its one executable (none when empty); returns its selection.
int addGame(config::Config& config, std::string_view name, std::string_view exe);

// The New game dialog's list entries for the scanned programs.
std::vector<std::string> candidateLabels(const std::vector<hook::ProcessCandidate>& candidates);
// The program a list entry names: the entry up to its "  (" mark.
std::string programOfLabel(std::string_view label);
// The profile name proposed for a program: without a final ".exe" in any
// letter case, when something is left before it.
std::string gameNameForProgram(std::string_view program);

}  // namespace kestrelune::ui
