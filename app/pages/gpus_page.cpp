/*
 * Builds and draws the GPUs page table. gpuRowCells turns one GpuInfo into nine column texts, and
 * vendor or type numbers it has no word for show as Other. drawGpusPage lays the texts out with
 * the first column stretching and colours every column from kFirstFlagColumn onward by whether its
 * text is "Yes". gpuCountHint picks the line above the table from the GPU count, and the page
 * reports whether Rescan was pressed.
 */
#include "app/pages/gpus_page.h"

#include <cmath>
#include <cstdio>

#include "app/ui/cards.h"
#include "app/ui/colours.h"
#include "app/ui/imgui_compat.h"
#include "app/ui/path_text.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace kestrelune::ui {

namespace {

const char* vendorWord(std::int32_t vendor) {
    static constexpr const char* kWords[] = {"AMD",      "NVIDIA", "Intel",   "Apple",
                                             "Qualcomm", "Arm",    "Software"};
    // The vendor number indexes the word list directly; anything outside 0 to 6, negative numbers
    // included, is Other.
    return vendor >= 0 && vendor < 7 ? kWords[vendor] : "Other";
}

const char* typeWord(std::int32_t type) {
    static constexpr const char* kWords[] = {"Discrete", "Integrated", "Virtual", "CPU"};
    return type >= 0 && type < 4 ? kWords[type] : "Other";
}

// FP16, Frame gen and Dual-GPU: the Yes/No columns.
constexpr int kFirstFlagColumn = 6;

const char* yesNo(bool value) {
    return value ? "Yes" : "No";
}

constexpr const char* kColumnNames[kGpuColumns] = {
    "GPU", "Vendor", "Type", "Driver", "Memory", "PCI", "FP16", "Frame gen", "Dual-GPU"};

constexpr const char* kDualGpuHow =
    "The game renders on your main GPU. Each finished frame is copied into system RAM that both "
    "GPUs can read; the second GPU generates the in-between frames and sends them back for "
    "display. The main GPU only does the copies, so it keeps its power for the game. Any mix of "
    "AMD, NVIDIA and Intel GPUs should work (tested so far: AMD). If your monitor is plugged into "
    "the second GPU, tick \"My monitor is connected to the frame generation GPU\" in the profile "
    "and that GPU shows the frames itself. Dual-GPU adds about one frame of latency.";

}  // namespace

std::array<std::string, kGpuColumns> gpuRowCells(const gpu::GpuInfo& g) {
    const bool cpu = g.type == gpu::GpuType::Cpu;
    char memory[64];
    // Example: 8589934592 device-local bytes print as "8.0 GiB", with one decimal place.
    std::snprintf(memory, sizeof memory, "%.1f GiB",
                  static_cast<double>(g.deviceLocalBytes) / 1073741824.0);
    return {shortGpuName(g),
            vendorWord(g.vendor),
            typeWord(g.type),
            g.driverName + " " + g.driverVersion,
            memory,
            g.pciAddress.empty() ? "-" : g.pciAddress,
            yesNo(g.fp16),
            yesNo(g.extMemoryFd && g.extSemaphoreFd && !cpu),
            yesNo(!cpu && g.extMemoryHost)};
}

std::string gpuCountHint(std::size_t count, const std::string& gpuError) {
    // With no GPU found, the hint carries the enumeration error text.
    if (count == 0) return "No Vulkan GPU found: " + gpuError;
    if (count == 1) return "One GPU found. Frame generation runs on it alongside the game.";
    char text[512];
    // %zu matches the size_t count, and the 512-byte buffer holds this line for any count.
    std::snprintf(text, sizeof text,
                  "%zu GPUs found. Pick the frame generation GPU per game under Games.", count);
    return text;
}

bool drawGpusPage(const std::vector<gpu::GpuInfo>& gpus, const std::string& gpuError) {
    compat::pushFont(boldFont, std::roundf(26.0f * uiScale));
    ImGui::TextUnformatted("GPUs");
    compat::popFont();
    hintText(
        "Every Vulkan GPU in the system. Frame generation needs external memory and semaphores; "
        "dual-GPU frame generation also needs host memory import on both GPUs.");
    hintText(gpuCountHint(gpus.size(), gpuError).c_str());

    beginCard("##gputable", nullptr);
    if (ImGui::BeginTable(
            "##g", kGpuColumns,
            ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_PadOuterX)) {
        for (int c = 0; c < kGpuColumns; ++c)
            ImGui::TableSetupColumn(kColumnNames[c],
                                    c == 0 ? ImGuiTableColumnFlags_WidthStretch : 0);
        ImGui::TableHeadersRow();
        for (const gpu::GpuInfo& g : gpus) {
            ImGui::TableNextRow();
            const std::array<std::string, kGpuColumns> cells = gpuRowCells(g);
            for (int c = 0; c < kGpuColumns; ++c) {
                ImGui::TableNextColumn();
                // Flag columns are coloured by comparing their text with "Yes", so the colours
                // depend on yesNo's exact words.
                const bool flag = c >= kFirstFlagColumn;
                if (flag) {
                    ImGui::PushStyleColor(ImGuiCol_Text,
                                          cells[c] == "Yes" ? colours::kGood : colours::kBad);
                }
                ImGui::TextUnformatted(cells[c].c_str());
                if (flag) ImGui::PopStyleColor();
            }
        }
        ImGui::EndTable();
    }
    endTile();

    beginCard("##dualhow", "How dual-GPU frame generation works");
    hintText(kDualGpuHow);
    endTile();

    // Rescan is drawn last, under the explanation card; the page returns true only in the frame
    // the button was pressed.
    return pillButton("Rescan");
}

}  // namespace kestrelune::ui
