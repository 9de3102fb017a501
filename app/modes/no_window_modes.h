// The settings program's uses that open no window: each runs to its end and
// returns the process's exit code.
#pragma once

namespace kestrelune::ui {

// Replaces the process by the kestrelune-cli beside this program, with the
// arguments after "cli"; returns 127 only when that fails.
int runCliMode(int argc, char** argv);

// Prints the focused window (KWin first, else X11); 0 when one was found.
int runProbeMode();

// Switches every window of the process to or from fullscreen; 0 when that
// was done. A pid that is not a positive number or a word other than "on"
// or "off" prints the usage line and gives 1; so does a pid with no process
// or, where X11 does the switch, no window (one line on standard error).
int runFullscreenMode(const char* pidText, const char* stateWord);

}  // namespace kestrelune::ui
