// lavapipe listed twice with the test layer's second-GPU switch: the second
// listing must look like another GPU to everything that reads UUIDs (the
// tool's list, the engine's choice by UUID), and nothing changes without
// the switch.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/engine/lavapipe.h"
#include "tests/support/run_process.h"
#include "tests/support/stand_in_env.h"
#include "tests/support/test_env.h"

namespace kestrelune::test {
namespace {

// Collects, in order of appearance, every 32-digit lowercase hex string that follows the whole
// word uuid; the output's other text is ignored.
std::vector<std::string> listedUuids(const std::string& gpusOutput) {
    std::vector<std::string> uuids;
    const std::regex line(R"(\buuid\s+([0-9a-f]{32}))");
    for (auto it = std::sregex_iterator(gpusOutput.begin(), gpusOutput.end(), line);
         it != std::sregex_iterator(); ++it)
        uuids.push_back((*it)[1]);
    return uuids;
}

// dir is a fresh directory for each test, given to secondGpuEnv; first is the UUID the driver
// reports for lavapipe.
class SecondGpu : public ::testing::Test {
protected:
    void SetUp() override {
        if (quorvane::motion::test::lavapipe().uuid.empty())
            GTEST_SKIP() << "lavapipe is not installed";
        first = quorvane::motion::test::lavapipe().uuid;
    }
    TempDir dir;
    std::string first;
};

// Only the lowest bit of the last byte flips, so 00 becomes 01 and ff becomes fe; a string too
// short for a UUID gives an empty result.
TEST(SecondGpuUuid, FlipsTheLowestBitOfTheLastByte) {
    EXPECT_EQ(secondGpuUuid("6d65736132322e332e36000000000000"),
              "6d65736132322e332e36000000000001");
    EXPECT_EQ(secondGpuUuid("000102030405060708090a0b0c0d0eff"),
              "000102030405060708090a0b0c0d0efe");
    EXPECT_EQ(secondGpuUuid("short"), "");
}

TEST_F(SecondGpu, TheToolListsTwoGpusWithTheSecondUuid) {
    // With the switch on, the driver's UUID comes first and the flipped one second, in that order.
    const ProcessResult run = runProcess({KESTRELUNE_CLI, "gpus"}, secondGpuEnv(dir.path()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(listedUuids(run.out), (std::vector<std::string>{first, secondGpuUuid(first)}))
        << run.out;
}

TEST_F(SecondGpu, WithoutTheSwitchBothListingsKeepTheDriversUuid) {
    // The tool shows one GPU per UUID, so two identical listings are one line.
    const ProcessResult off = runProcess({KESTRELUNE_CLI, "gpus"}, secondGpuEnv(dir.path(), false));
    ASSERT_EQ(off.exitCode, 0) << off.err;
    EXPECT_EQ(listedUuids(off.out), std::vector<std::string>{first}) << off.out;

    // An environment without secondGpuEnv at all must give the same single line.
    const ProcessResult plain = runProcess({KESTRELUNE_CLI, "gpus"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(listedUuids(plain.out), std::vector<std::string>{first}) << plain.out;
}

// fgtest renders two 64x64 frames on the GPU chosen by the flipped UUID; "GPU llvmpipe" in its
// output shows the choice resolved to lavapipe's device. With the switch off, the same UUID is
// reported as not found.
TEST_F(SecondGpu, TheEngineFindsTheSecondGpuByItsUuid) {
    const std::vector<std::string> fgtest = {
        KESTRELUNE_CLI, "fgtest",  "--gpu", secondGpuUuid(first), "--frames", "2", "--size",
        "64x64",        "--scene", "slide"};
    const ProcessResult on = runProcess(fgtest, secondGpuEnv(dir.path()));
    EXPECT_EQ(on.err.find("not found"), std::string::npos) << on.err;
    EXPECT_NE(on.out.find("GPU llvmpipe"), std::string::npos) << on.out << on.err;

    const ProcessResult off = runProcess(fgtest, secondGpuEnv(dir.path(), false));
    EXPECT_NE(off.err.find(secondGpuUuid(first) + " not found"), std::string::npos) << off.err;
}

}  // namespace
}  // namespace kestrelune::test
