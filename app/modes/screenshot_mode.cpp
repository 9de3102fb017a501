/*
 * Renders each settings page off screen at a fixed size and saves it as a PNG in the given
 * directory. The ImGui context and a renderer with no window are held by guards, so both are
 * destroyed when a capture throws. Each page is drawn several frames in a row with a fixed time
 * step before its pixels are read back.
 */
#include "app/modes/screenshot_mode.h"

#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/render/readback.h"
#include "app/render/renderer.h"
#include "app/render/renderer_plan.h"
#include "app/state/app_state.h"
#include "app/ui/theme.h"
#include "common/png_writer.h"

namespace kestrelune::ui {

namespace {

// Frames drawn per page: cards take their height from the frame before, so
// the last frame shows the settled layout.
constexpr int kFramesPerPage = 4;

// Destroys the context on scope exit, also when a capture throws.
struct ContextOwner {
    ImGuiContext* context;
    ~ContextOwner() { ImGui::DestroyContext(context); }
};

struct RendererOwner {
    Renderer* renderer = nullptr;
    ~RendererOwner() { Renderer::destroy(renderer); }
};

}  // namespace

ScreenshotSize parseScreenshotSize(const char* text) {
    ScreenshotSize size = kDefaultScreenshotSize;
    if (!text) return size;
    // Text that does not parse keeps the default for each side it could not read; for example
    // "800" gives a width of 800 at the default height.
    std::sscanf(text, "%dx%d", &size.width, &size.height);
    const auto valid = [](int side) { return side >= 1 && side <= kMaxImageSide; };
    if (!valid(size.width) || !valid(size.height)) {
        throw std::runtime_error("screenshot size " + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) +
                                 " from KESTRELUNE_SCREENSHOT_SIZE=\"" + text +
                                 "\" is out of range: each side must be 1 to " +
                                 std::to_string(kMaxImageSide) + " pixels");
    }
    return size;
}

void runScreenshotMode(const std::string& directory, const char* sizeText) {
    const ScreenshotSize size = parseScreenshotSize(sizeText);

    IMGUI_CHECKVERSION();
    ContextOwner context{ImGui::CreateContext()};
    setupFontsAndStyle(1.0f);
    RendererOwner owner;
    Renderer::create(owner.renderer, nullptr, size.width, size.height);
    AppState state(nullptr);
    std::filesystem::create_directories(directory);

    const auto capturePage = [&](const std::string& name) {
        ImGuiIO& io = ImGui::GetIO();
        for (int frame = 0; frame < kFramesPerPage; ++frame) {
            // A fixed 1/60 s step and the same size every frame make the image independent of how
            // fast the frames are drawn.
            io.DeltaTime = 1.0f / 60.0f;
            io.DisplaySize =
                ImVec2(static_cast<float>(size.width), static_cast<float>(size.height));
            Renderer::checkResize(owner.renderer);
            ImGui::NewFrame();
            state.drawFrame();
            ImGui::Render();
            Renderer::renderFrame(owner.renderer, ImGui::GetDrawData());
        }
        const std::string path = (std::filesystem::path(directory) / name).string();
        if (!writePng(path, static_cast<std::uint32_t>(size.width),
                      static_cast<std::uint32_t>(size.height), readBackRgba(*owner.renderer)))
            throw std::runtime_error("cannot write " + path);
    };

    // Pages 0 to 3 in turn, then the Games page again with profile 1 loaded into its editor.
    for (int page = 0; page < 4; ++page) {
        state.page = page;
        capturePage("page-" + std::to_string(page) + ".png");
    }
    state.page = kPageGames;
    state.selectedProfile = 1;
    state.loadProfileEditor();
    capturePage("page-1-game.png");
}

}  // namespace kestrelune::ui
