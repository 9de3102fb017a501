// The settings program's uses that open no window: each runs to its end and
// returns the process's exit code.
#pragma once

namespace kestrelune::ui {

// Replaces the process by the kestrelune-cli beside this program, with the
// arguments after "cli"; returns 127 only when that fails.
int runCliMode(int argc, char** argv);

// Prints the focused window (KWin first, else X11); 0 when one was found.
int runProbeMode();

// Switches every window of the process to or from fullscreen; always 0. A
// pid that is not a positive number does nothing.
int runFullscreenMode(const char* pidText, const char* stateWord);

}  // namespace kestrelune::ui
