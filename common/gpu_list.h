// The machine's Vulkan GPUs with what frame generation needs to know about
// them: identity, driver, memory and the ways they can share frames. Used by
// the settings app's GPU page and the tool's GPU report.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/hex_text.h"

namespace kestrelune::gpu {

// Codes of GpuInfo::vendor. Plain numbers, because callers print, compare
// and store them as such.
struct GpuVendor {
    enum : int32_t {
        Amd = 0,
        Nvidia = 1,
        Intel = 2,
        Apple = 3,
        Qualcomm = 4,
        Arm = 5,
        Software = 6,
        Other = 7
    };
};

// Codes of GpuInfo::type.
struct GpuType {
    enum : int32_t { Discrete = 0, Integrated = 1, Virtual = 2, Cpu = 3, Other = 4 };
};

struct GpuInfo {
    std::string name;
    int32_t vendor = GpuVendor::Other;
    int32_t type = GpuType::Other;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    std::string driverName;  // empty below Vulkan 1.2
    std::string driverVersion;
    std::string apiVersion;
    uint64_t deviceLocalBytes = 0;  // the largest device-local heap
    DeviceUuid uuid{};              // uuidHex names the GPU
    std::string pciAddress;         // empty when the driver does not tell
    bool fp16 = false;
    bool extMemoryFd = false;
    bool dmaBuf = false;
    bool extSemaphoreFd = false;
    bool drmFormatModifier = false;
    bool extMemoryHost = false;
    uint64_t minImportedHostPointerAlignment = 0;
};

// Every GPU in the loader's order, each (UUID, driver) pair once. Sets
// DISABLE_KESTRELUNE=1 for the rest of the process so that our own layer
// stays out of this and every later instance. `error` is written only when
// no instance can be created; the list is then empty.
std::vector<GpuInfo> enumerateGpus(std::string& error);

// "major.minor.patch" of a packed Vulkan version; the variant bits are dropped.
std::string vulkanVersionText(uint32_t packed);

int32_t vendorFromId(uint32_t vendorId);
int32_t typeFromVulkan(int32_t deviceType);

// The driver information text when there is one, else the packed driver
// version in the vendor's own numbering.
std::string driverVersionText(uint32_t vendorId, uint32_t packedDriverVersion,
                              const std::string& driverInfo);

// Keeps the first of every GPU whose UUID and driver name repeat an earlier
// one: one GPU seen through two copies of a driver manifest.
std::vector<GpuInfo> withoutDuplicates(std::vector<GpuInfo> gpus);

}  // namespace kestrelune::gpu
