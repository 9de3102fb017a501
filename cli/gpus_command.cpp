/*
 * Lists each enumerated GPU with its vendor, type, driver, memory, PCI address, UUID and
 * capability flags. It also derives whether frame generation and dual-GPU sharing are supported.
 * vendorWord and gpuTypeWord turn numeric codes into words, with "Other" for any code they do not
 * know. runGpusCommand treats an empty list as failure.
 */
#include "cli/gpus_command.h"

#include <cstdio>

#include "common/hex_text.h"
#include "common/text_format.h"

namespace kestrelune::cli {

namespace {

// The same code that gpuTypeWord names "CPU".
constexpr int kTypeCpu = 3;

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

}  // namespace

// Codes 0 to 6 have names; every other value, negatives included, gives "Other".
const char* vendorWord(int vendor) {
    switch (vendor) {
        case 0:
            return "AMD";
        case 1:
            return "NVIDIA";
        case 2:
            return "Intel";
        case 3:
            return "Apple";
        case 4:
            return "Qualcomm";
        case 5:
            return "Arm";
        case 6:
            return "Software";
        default:
            return "Other";
    }
}

const char* gpuTypeWord(int type) {
    switch (type) {
        case 0:
            return "Discrete";
        case 1:
            return "Integrated";
        case 2:
            return "Virtual";
        case 3:
            return "CPU";
        default:
            return "Other";
    }
}

std::string gpuReport(const std::vector<gpu::GpuInfo>& gpus) {
    std::string out;
    for (size_t i = 0; i < gpus.size(); ++i) {
        const gpu::GpuInfo& g = gpus[i];
        // A CPU "GPU" can share memory in principle, but frame generation on it
        // would be slower than the game itself.
        const bool cpu = g.type == kTypeCpu;
        // Frame generation needs both external memory and external semaphores as file descriptors,
        // on a device that is not a CPU.
        const bool frameGen = g.extMemoryFd && g.extSemaphoreFd && !cpu;
        const bool dual = g.extMemoryHost && !cpu;
        out += formatText("[%zu] %s\n", i, g.name.c_str());
        out += formatText("    vendor   %s (%04x:%04x), %s\n", vendorWord(g.vendor),
                          static_cast<unsigned>(g.vendorId), static_cast<unsigned>(g.deviceId),
                          gpuTypeWord(g.type));
        out += formatText("    driver   %s %s, Vulkan %s\n", g.driverName.c_str(),
                          g.driverVersion.c_str(), g.apiVersion.c_str());
        // Bytes become GiB; 8589934592 bytes prints as 8.0.
        out += formatText("    memory   %.1f GiB device-local\n",
                          static_cast<double>(g.deviceLocalBytes) / (1024.0 * 1024.0 * 1024.0));
        // The PCI line appears only when an address is known.
        if (!g.pciAddress.empty()) out += formatText("    pci      %s\n", g.pciAddress.c_str());
        out += formatText("    uuid     %s\n", uuidHex(g.uuid).c_str());
        out += formatText(
            "    fp16 %s | ext. memory %s | dma-buf %s | ext. semaphores %s | drm modifiers %s\n",
            yesNo(g.fp16), yesNo(g.extMemoryFd), yesNo(g.dmaBuf), yesNo(g.extSemaphoreFd),
            yesNo(g.drmFormatModifier));
        out += formatText("    host memory import %s (alignment %llu)\n", yesNo(g.extMemoryHost),
                          static_cast<unsigned long long>(g.minImportedHostPointerAlignment));
        out += formatText("    frame generation: %s, dual-GPU sharing: %s\n",
                          frameGen ? "supported" : "NOT supported",
                          dual ? "supported" : "not supported");
    }
    return out;
}

int runGpusCommand() {
    std::string error;
    const std::vector<gpu::GpuInfo> gpus = gpu::enumerateGpus(error);
    // An empty list is reported with the error text from enumerateGpus and exit code 1.
    if (gpus.empty()) {
        std::fprintf(stderr, "no GPUs found: %s\n", error.c_str());
        return 1;
    }
    std::fputs(gpuReport(gpus).c_str(), stdout);
    return 0;
}

}  // namespace kestrelune::cli
