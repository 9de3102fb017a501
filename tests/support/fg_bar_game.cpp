// A game of our own for the end-to-end tests of frame generation: it
// presents through the Vulkan loader, so the installed layer sees it as any
// game, a white bar on black that moves a fixed step right every frame.
// Arguments: the number of frames (default 12), then "depth" for a depth
// pass in every frame. Exits 0 when every present succeeded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "tests/support/test_game.h"

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 12;
    try {
        kestrelune::layer::test::TestGame game;
        if (argc > 2 && std::strcmp(argv[2], "depth") == 0) game.addDepthPass();
        for (int i = 0; i < frames; ++i) {
            const VkResult result = game.barFrame(
                kestrelune::layer::test::barPosition(i), [&](const VkPresentInfoKHR& info) {
                    return game.loaderPresent()(game.queue(), &info);
                });
            if (result < 0) {
                std::fprintf(stderr, "fg_bar_game: present of frame %d returned %d\n", i, result);
                return 1;
            }
        }
        game.idle();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fg_bar_game: %s\n", e.what());
        return 1;
    }
    return 0;
}
