// `kestrelune-cli gpus`: what each GPU offers for frame generation.
#pragma once

#include <string>
#include <vector>

#include "common/gpu_list.h"

namespace kestrelune::cli {

const char* vendorWord(int vendor);
const char* gpuTypeWord(int type);

// The report lines of every GPU, in list order.
std::string gpuReport(const std::vector<gpu::GpuInfo>& gpus);

int runGpusCommand();

}  // namespace kestrelune::cli
