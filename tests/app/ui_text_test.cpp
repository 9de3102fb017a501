// The texts the header, footer and GPUs page derive from plain values.
#include <gtest/gtest.h>

#include <string>

#include "app/pages/footer.h"
#include "app/pages/gpus_page.h"
#include "app/ui/path_text.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

using test::ScopedEnv;

TEST(PathText, HomeIsShownAsTilde) {
    const struct {
        const char* home;  // nullptr: unset
        const char* path;
        const char* shown;
    } cases[] = {
        {"/home/user", "/home/user/.config/kestrelune/config.toml",
         "~/.config/kestrelune/config.toml"},
        {"/home/user", "/home/user", "~"},
        {"/home/user", "/home/username/x", "/home/username/x"},  // byte-wise, not a prefix match
        {"/home/user", "/etc/kestrelune.toml", "/etc/kestrelune.toml"},
        {"/home/user", "/home/use", "/home/use"},
        {"/", "/root/config.toml", "/root/config.toml"},
        {"", "/tmp/config.toml", "~/config.toml"},  // empty HOME means /tmp
        {nullptr, "/tmp/a/b", "~/a/b"},
    };
    // Each case sets or unsets HOME for its own duration; an unset HOME is treated like an empty
    // one, so /tmp becomes ~, while "/" as home leaves /root paths untouched.
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
        EXPECT_EQ(tildePath(c.path), c.shown) << (c.home ? c.home : "(unset)") << " " << c.path;
    }
}

TEST(PathText, ShortGpuNameDropsATrailingDriverSuffix) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"AMD Radeon RX 7900 XTX (RADV NAVI31)", "AMD Radeon RX 7900 XTX"},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe"},
        {"Intel(R) Arc(TM) A770 Graphics", "Intel(R) Arc(TM) A770 Graphics"},
        {"GPU (a) (b)", "GPU (a)"},  // only the last suffix
        {"GPU (unclosed", "GPU (unclosed"},
        {"GPU (a) tail", "GPU (a) tail"},
        {" (x)", ""},
        {")", ")"},
        {"", ""},
    };
    // Only a parenthesised group that ends the name is dropped, together with the blank before it:
    // " (x)" becomes empty, while ")" alone and "GPU (a) tail" stay as they are.
    for (const auto& c : cases)
        EXPECT_EQ(shortGpuName(std::string(c.name)), c.shown) << c.name;
}

TEST(GpusPage, RowCellsFollowTheCapabilities) {
    gpu::GpuInfo discrete;
    discrete.name = "Radeon RX 6600 (RADV NAVI23)";
    discrete.vendor = gpu::GpuVendor::Amd;
    discrete.type = gpu::GpuType::Discrete;
    discrete.driverName = "radv";
    discrete.driverVersion = "Mesa 24.0";
    discrete.deviceLocalBytes = 8ull << 30;
    discrete.pciAddress = "0000:03:00.0";
    discrete.fp16 = discrete.extMemoryFd = discrete.extSemaphoreFd = discrete.extMemoryHost = true;

    gpu::GpuInfo cpu = discrete;  // every flag, yet a CPU device can do neither
    cpu.name = "llvmpipe (LLVM 15.0.6, 256 bits)";
    cpu.vendor = gpu::GpuVendor::Software;
    cpu.type = gpu::GpuType::Cpu;
    cpu.pciAddress.clear();
    cpu.deviceLocalBytes = 1536ull << 20;

    gpu::GpuInfo odd;  // codes outside the tables, no semaphores
    odd.name = "odd";
    odd.vendor = 42;
    odd.type = -1;
    odd.extMemoryFd = true;

    using Cells = std::array<std::string, kGpuColumns>;
    // Cells run from name, vendor, type, driver and memory to PCI address, then three Yes/No
    // cells; 8 << 30 bytes shows as 8.0 GiB, and 1536 << 20 as 1.5 GiB.
    EXPECT_EQ(gpuRowCells(discrete), (Cells{"Radeon RX 6600", "AMD", "Discrete", "radv Mesa 24.0",
                                            "8.0 GiB", "0000:03:00.0", "Yes", "Yes", "Yes"}));
    // The CPU device gets No in the last two cells despite every flag; missing PCI shows "-".
    EXPECT_EQ(gpuRowCells(cpu), (Cells{"llvmpipe", "Software", "CPU", "radv Mesa 24.0", "1.5 GiB",
                                       "-", "Yes", "No", "No"}));
    // Unknown vendor and type codes show "Other", empty driver fields leave a single space, and
    // extMemoryFd alone earns no Yes.
    EXPECT_EQ(gpuRowCells(odd),
              (Cells{"odd", "Other", "Other", " ", "0.0 GiB", "-", "No", "No", "No"}));
}

TEST(GpusPage, CountHint) {
    // A count of zero shows the error after a fixed prefix; one GPU and several GPUs each get
    // their own wording.
    EXPECT_EQ(gpuCountHint(0, "vkCreateInstance failed (-9); is a Vulkan driver installed?"),
              "No Vulkan GPU found: vkCreateInstance failed (-9); is a Vulkan driver installed?");
    EXPECT_EQ(gpuCountHint(1, ""),
              "One GPU found. Frame generation runs on it alongside the game.");
    EXPECT_EQ(gpuCountHint(3, ""),
              "3 GPUs found. Pick the frame generation GPU per game under Games.");
}

TEST(Footer, ShowsThePathAndTheLastSave) {
    ScopedEnv home("HOME", "/home/user");
    const std::string path = "/home/user/.config/kestrelune/config.toml";
    const struct {
        const char* error;
        bool lastSaveOk;
        const char* hookError;
        const char* right;
        bool isError;
    } cases[] = {
        {"", false, "", "", false},  // read at start, nothing saved yet
        {"", true, "", "Saved", false},
        {"cannot write x", false, "", "Save failed: cannot write x", true},
        {"%s%n", false, "", "Save failed: %s%n", true},  // shown as it is
        // A hook command that could not be sent is the latest news.
        {"", true, "lock held", "Could not send the hook command: lock held", true},
        {"cannot write x", false, "lock held", "Could not send the hook command: lock held", true},
    };
    for (const auto& c : cases) {
        // The left text is always the tilde path; the right text is empty before any save, and a
        // hook error replaces even a failed save.
        const FooterTexts texts = footerTexts(path, c.error, c.lastSaveOk, {}, false, c.hookError);
        EXPECT_EQ(texts.left, "Config: ~/.config/kestrelune/config.toml");
        EXPECT_EQ(texts.right, c.right) << c.error;
        EXPECT_EQ(texts.rightIsError, c.isError) << c.error;
    }
}

}  // namespace
}  // namespace kestrelune::ui
