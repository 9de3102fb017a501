// What the layer does when the process exits (the library itself stays
// loaded until then): it removes its hook files and stops the threads of
// the swapchain objects still alive, and makes no Vulkan call, because the
// game and its driver may be half torn down by then.
#pragma once

namespace kestrelune::layer {

// Removes this process's status and command files when it wrote a status
// file; a forked child that exits leaves its parent's files alone. Takes no
// lock and ignores every error.
void removeHookFiles();

// Registers the exit handler once per process (the first instance created).
void registerHookFileCleanup();

// The exit handler: removeHookFiles, then the swapchain objects of every
// device still registered are stopped and abandoned, not destroyed.
void runExitCleanup();

}  // namespace kestrelune::layer
