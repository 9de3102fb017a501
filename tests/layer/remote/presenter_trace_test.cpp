// The trace switch, in fresh processes since it is read once per process.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/lavapipe.h"
#include "tests/layer/remote/presenter_fixture.h"
#include "tests/support/run_process.h"

namespace kestrelune::layer::test {
namespace {

// Each case starts a probe with the variable empty, "0" or unset. The probe traces, flips the
// variable and traces again, so a switch read at every call would print exactly one line in each
// case. Two lines for a set variable and none for an unset one show that the value is read once,
// and that being set at all turns tracing on, whatever its text.
TEST(PresenterTrace, TheVariableIsReadOnceAndCountsEvenWhenEmpty) {
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"", "kestrelune presenter: first\nkestrelune presenter: second\n"},
             {"0", "kestrelune presenter: first\nkestrelune presenter: second\n"},
             {std::nullopt, ""},
         }) {
        // A nullopt value is the unset case, as the failure message labels it.
        const auto result =
            kestrelune::test::runProcess({PRESENTER_TRACE_PROBE}, {{"KESTRELUNE_TRACE", c.value}});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, c.expected) << c.value.value_or("(unset)");
    }
}

using PresenterTraceOnGpu = PresenterTest;

TEST_F(PresenterTraceOnGpu, ConstructionTracesItsStepsInOrder) {
    const auto result = kestrelune::test::runProcess(
        {PRESENTER_TRACE_PROBE, "present", quorvane::motion::test::lavapipe().uuid},
        {{"KESTRELUNE_TRACE", "1"}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Each search starts just past the previous match, so the steps must appear in this order;
    // other output may sit between them.
    std::size_t at = 0;
    for (const char* step : {"surface created", "surface support checked", "creating swapchain",
                             "caps read", "formats/modes read, calling vkCreateSwapchainKHR",
                             "swapchain created", "first", "second"}) {
        const std::string line = std::string("kestrelune presenter: ") + step + "\n";
        const auto found = result.err.find(line, at);
        ASSERT_NE(found, std::string::npos) << step << " missing or out of order in\n"
                                            << result.err;
        at = found + line.size();
    }
}

}  // namespace
}  // namespace kestrelune::layer::test
