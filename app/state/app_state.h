// The one record behind everything the settings window shows and edits.
// Pages read it; their actions are applied here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/gpu_list.h"
#include "common/hook_files.h"
#include "common/layer_install.h"

namespace kestrelune::ui {

struct Platform;

// How far an edit moves the save: a burst of edits is written once.
inline constexpr std::int64_t kSaveDelayNs = 400'000'000;
// Age at which the running-games list is read again.
inline constexpr std::int64_t kRunningRefreshNs = 1'000'000'000;

// Page numbers of the navigation.
inline constexpr std::int32_t kPageHome = 0;
inline constexpr std::int32_t kPageGames = 1;
inline constexpr std::int32_t kPageGpus = 2;
inline constexpr std::int32_t kPageSettings = 3;

struct AppState {
    // Loads the configuration (creating no file) and reads every list.
    // `platform` is null in screenshot mode.
    explicit AppState(Platform* platform);
    // Saves pending edits.
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    void refreshLayerStatus();
    void refreshGpus();
    void saveIfDirty();
    void refreshRunningGames();
    void loadProfileEditor();

    // One frame of the whole window, inside a library frame.
    void drawFrame();
    void drawHeader();
    void drawGpusPage();
    void drawConfigStatus();

    Platform* platform = nullptr;
    config::Config config;
    std::vector<gpu::GpuInfo> gpus;
    std::string gpuError;
    install::LayerInstallStatus layer;
    std::string configError;
    bool configDirty = false;
    std::int64_t saveDue = 0;
    bool lastSaveOk = false;
    std::int32_t page = kPageHome;
    std::vector<hook::HookStatus> running;
    std::int64_t lastRunningRefresh = 0;
    std::int32_t selectedProfile = 0;
    std::array<char, 128> nameBuf{};
    std::array<char, 512> matchBuf{};
};

// The running games in display order: hooked before idle, then by process
// name byte-wise.
void sortRunningGames(std::vector<hook::HookStatus>& running);

// The profile editor's match text: the patterns joined by ", ".
std::string joinMatchList(const std::vector<std::string>& patterns);

// Copies `text` into `buffer`, cut byte-wise to fit with its NUL.
template <std::size_t N>
void copyCut(std::array<char, N>& buffer, const std::string& text) {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(buffer.data(), n);
    buffer[n] = '\0';
}

}  // namespace kestrelune::ui
