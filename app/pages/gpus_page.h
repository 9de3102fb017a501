// The GPUs page: every Vulkan GPU with what frame generation needs of it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/gpu_list.h"

namespace kestrelune::ui {

inline constexpr int kGpuColumns = 9;

// The texts of one GPU's table row, in column order.
std::array<std::string, kGpuColumns> gpuRowCells(const gpu::GpuInfo& gpu);

// The line under the page's explanation, by the number of GPUs found.
std::string gpuCountHint(std::size_t count, const std::string& gpuError);

// Draws the page from the cursor position; true when Rescan was pressed.
bool drawGpusPage(const std::vector<gpu::GpuInfo>& gpus, const std::string& gpuError);

}  // namespace kestrelune::ui
