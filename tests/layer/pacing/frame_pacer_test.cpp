// The frame pacer's decisions as one table: each row plays a short script of
// game presents, display events and schedules on a fresh pacer and checks
// what it decided. No GPU, no clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "layer/pacing/frame_pacer.h"

namespace kestrelune::layer {
namespace {

// One pacer under test plus two fake clocks; each clock moves only through the steps that feed its
// own side, so game and display times never share a base.
struct PacerRun {
    explicit PacerRun(const FramePacer& fresh) : pacer(fresh) {}

    FramePacer pacer;
    // Starts above zero because the steps treat a negative lastGamePresent or lastDisplayTime as
    // "nothing yet", so the first present lands at a real time of 1.0.
    double gameClock = 1.0;
    double displayClock = 5.0;
    // The schedules asked since the tally was last cleared.
    std::vector<std::uint32_t> counts;
    // The t values of every tallied schedule, flattened in order; counts is what tells which
    // schedule each time came from.
    std::vector<float> times;
    // Only the latest schedule is kept whole; the spacing check reads it.
    PresentSchedule last;
    // Set by each frames step to its own rate, so a row that changes rate after fromHere would
    // compute its shown rate from the last rate only.
    double fps = 0.0;  // of the real frames tallied
};

using Step = std::function<void(PacerRun&)>;

// Copies at most count times and never more than kMaxFrames, so a count larger than the array
// cannot read past t.
void tally(PacerRun& run, const PresentSchedule& s) {
    run.counts.push_back(s.count);
    for (std::uint32_t k = 0; k < s.count && k < PresentSchedule::kMaxFrames; ++k)
        run.times.push_back(s.t[k]);
    run.last = s;
}

// Game presents this many seconds apart, after a first present if none came yet.
Step gameIntervals(std::vector<double> seconds) {
    return [seconds](PacerRun& run) {
        // A first present is added only when the pacer has none, so n values give n intervals:
        // {0.030, 0.030, 0.030} yields presents at 1.0, 1.03, 1.06 and 1.09.
        if (run.pacer.lastGamePresent < 0) run.pacer.addGamePresent(run.gameClock);
        for (double d : seconds)
            run.pacer.addGamePresent(run.gameClock += d);
    };
}

Step displayIntervals(std::vector<double> seconds) {
    return [seconds](PacerRun& run) {
        // Same rule as gameIntervals, on the display clock.
        if (run.pacer.lastDisplayTime < 0) run.pacer.addDisplayTime(run.displayClock);
        for (double d : seconds)
            run.pacer.addDisplayTime(run.displayClock += d);
    };
}

// Feeds absolute times with no automatic first time, which lets a row send times that go backwards
// or repeat, as in 1.0, 0.5, 0.5, 0.625.
Step displayTimes(std::vector<double> seconds) {
    return [seconds](PacerRun& run) {
        for (double t : seconds)
            run.pacer.addDisplayTime(t);
    };
}

// display(144, 8) gives a first display time plus eight intervals of 1/144 s, the count the rows
// need before the measured refresh replaces the reported one.
Step display(double hz, int intervals) {
    return displayIntervals(std::vector<double>(static_cast<std::size_t>(intervals), 1.0 / hz));
}

// Sets the fallback refresh the rows expect whenever the display history is too short or its
// quartile is out of range.
Step reported(double seconds) {
    return [seconds](PacerRun& run) { run.pacer.reportedRefresh = seconds; };
}

// Real frames at `fps`, each presented and then scheduled, as a generator does.
Step frames(double fps, int n, std::int32_t waiting = -1) {
    // Captured by value so the step can run later from the table; each present is followed by
    // exactly one schedule, and waiting of -1 gives no queue feedback, which the rows expect to
    // leave the correction at 1.
    return [=](PacerRun& run) {
        for (int i = 0; i < n; ++i) {
            run.pacer.addGamePresent(run.gameClock += 1.0 / fps);
            tally(run, run.pacer.schedule(waiting));
        }
        run.fps = fps;
    };
}

Step scheduleOnce(std::int32_t waiting = -1) {
    return [=](PacerRun& run) { tally(run, run.pacer.schedule(waiting)); };
}

// Forgets the schedules so far: what follows is what the row checks.
Step fromHere() {
    // Clears only the tally: the pacer's histories, phase, correction, last and fps all carry
    // over, so the warm-up steps before it still shape what follows.
    return [](PacerRun& run) {
        run.counts.clear();
        run.times.clear();
    };
}

// Every field is optional and an unset one skips its check, so a row names only what it tests.
struct Expect {
    std::optional<std::vector<std::uint32_t>> counts{};
    // Covers all tallied schedules: counts {1, 0, 1, 0} with one frame at 2/3 each time give the
    // two times {2/3, 2/3}.
    std::optional<std::vector<float>> times{};  // of every tallied schedule, in order
    std::optional<double> spacing{};            // of the last schedule
    // Real plus generated frames per second over the tallied frames.
    std::optional<double> shownFps{};
    std::optional<double> step{};
    std::optional<double> correction{};
    std::optional<double> phase{};
    std::optional<double> game{};  // seconds
    std::optional<double> refresh{};
    std::optional<double> jitter{};
    std::optional<std::size_t> gameHistory{};
    std::optional<std::size_t> displayHistory{};
};

// config and maxGenerated build a fresh pacer for the row, then the script's steps run in order on
// it before the checks.
struct Row {
    const char* name;
    PacerConfig config;
    std::uint32_t maxGenerated;
    std::vector<Step> script;
    Expect expect;
};

// Only minBaseFps is set; adaptive stays at PacerConfig's default.
PacerConfig fixedMode(double minBaseFps = 0.0) {
    PacerConfig c;
    c.minBaseFps = minBaseFps;
    return c;
}

// Same as fixedMode with adaptive switched on.
PacerConfig adaptiveMode(double minBaseFps = 0.0) {
    PacerConfig c;
    c.adaptive = true;
    c.minBaseFps = minBaseFps;
    return c;
}

// Binary fractions of a second, so sums and ratios of intervals are exact.
constexpr double kQ = 1.0 / 64;  // 15.625 ms

// Correction after ten presents with 4 waiting, then presents with 2
// waiting: the average falls 3.6, 3.28, 3.024 (still outside the band, so
// the excess keeps raising it), then 2.82 (inside: it decays).
constexpr double kAfterTenAtFour = 1.10;
constexpr double kBackInBand = 1.0 + (kAfterTenAtFour - 1.0 + 0.006 + 0.0028 + 0.00024) * 0.95;

// A function-local static, so the table with its std::function steps is built once, on the first
// call.
const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        // Fixed mode.
        {"fixed: G evenly spaced, spacing from the median",
         fixedMode(),
         3,
         {gameIntervals({0.030, 0.030, 0.030}), fromHere(), scheduleOnce()},
         {.counts = {{3}}, .times = {{0.25f, 0.5f, 0.75f}}, .spacing = 0.0075}},
        {"fixed: no history yet asks for no spacing",
         fixedMode(),
         2,
         {scheduleOnce()},
         {.counts = {{2}},
          .times = {{1.0f / 3, 2.0f / 3}},
          .spacing = 0.0,
          .step = 0.0,
          .correction = 1.0}},
        {"fixed: presents waiting and the minimum base rate play no part",
         fixedMode(60.0),
         1,
         {frames(20, 30, 5), fromHere(), frames(20, 1, 5)},
         {.counts = {{1}}, .step = 0.0, .correction = 1.0, .phase = 0.0}},

        // Adaptive mode before and around its measurements.
        {"adaptive: no history shows one frame halfway",
         adaptiveMode(),
         3,
         {scheduleOnce(4)},
         {.counts = {{1}}, .times = {{0.5f}}, .step = 0.0, .correction = 1.0}},
        {"adaptive: no history and nothing to generate",
         adaptiveMode(),
         0,
         {scheduleOnce()},
         {.counts = {{0}}}},
        {"adaptive: below the minimum base rate nothing is generated",
         adaptiveMode(30.0),
         3,
         {frames(25, 5), fromHere(), frames(25, 3)},
         {.counts = {{0, 0, 0}}, .step = 1.0, .phase = 0.0}},
        {"adaptive: above the minimum base rate it generates",
         adaptiveMode(30.0),
         3,
         {frames(40, 3), fromHere(), frames(40, 2)},
         {.counts = {{1, 0}}, .times = {{2.0f / 3}}}},
        {"adaptive: with G = 0 the phase moves on, a quarter step below zero at most",
         adaptiveMode(),
         0,
         {frames(40, 2), fromHere(), frames(40, 1)},
         {.counts = {{0}}, .phase = -0.25 * 2.0 / 3}},
        {"adaptive: never more than G in one real frame",
         adaptiveMode(),
         2,
         {frames(10, 3), fromHere(), frames(10, 1)},
         {.counts = {{2}}, .times = {{0.125f, 0.125f + 1.0f / 6}}, .phase = -0.25 / 6}},

        // The rates of the Part's examples, and the two rows of 80-100 %.
        {"40 fps on 60 Hz alternates one frame and none: 60 shown",
         adaptiveMode(),
         3,
         {frames(40, 3), fromHere(), frames(40, 60)},
         {.shownFps = 60.0, .step = 2.0 / 3}},
        {"40 fps on 60 Hz with one generated frame still shows 60, not 80",
         adaptiveMode(),
         1,
         {frames(40, 3), fromHere(), frames(40, 60)},
         {.shownFps = 60.0}},
        {"40 fps on 60 Hz: the one frame sits at two thirds",
         adaptiveMode(),
         3,
         {frames(40, 3), fromHere(), frames(40, 4)},
         {.counts = {{1, 0, 1, 0}}, .times = {{2.0f / 3, 2.0f / 3}}}},
        {"30 fps on 60 Hz: one frame halfway, no phase left over",
         adaptiveMode(),
         3,
         {frames(30, 3), fromHere(), frames(30, 3)},
         {.counts = {{1, 1, 1}}, .times = {{0.5f, 0.5f, 0.5f}}, .step = 0.5, .phase = 0.0}},
        {"70 fps on 60 Hz: nothing to generate",
         adaptiveMode(),
         3,
         {frames(70, 3), fromHere(), frames(70, 60)},
         {.shownFps = 70.0, .phase = 0.0}},
        {"48 fps on 60 Hz shows 60",
         adaptiveMode(),
         3,
         {frames(48, 3), fromHere(), frames(48, 60)},
         {.shownFps = 60.0}},
        {"25 fps on 60 Hz shows 60",
         adaptiveMode(),
         3,
         {frames(25, 3), fromHere(), frames(25, 60)},
         {.shownFps = 60.0}},
        {"120 fps on a measured 144 Hz shows 144",
         adaptiveMode(),
         3,
         {display(144, 8), frames(120, 3), fromHere(), frames(120, 60)},
         {.shownFps = 144.0}},
        {"a slot skipped just before the real frame is carried below zero",
         adaptiveMode(),
         3,
         {frames(50, 1), fromHere(), frames(50, 1)},
         {.counts = {{0}}, .phase = 50.0 / 60 - 1}},
        {"and the next real frame gets its frame earlier",
         adaptiveMode(),
         3,
         {frames(50, 2), fromHere(), frames(50, 1)},
         {.counts = {{1}}, .times = {{2.0f / 3}}, .phase = 0.5}},

        // The game history.
        {"median of an odd count",
         adaptiveMode(),
         1,
         {gameIntervals({kQ, 2 * kQ, kQ})},
         {.game = kQ, .gameHistory = 3}},
        {"median of an even count is the upper middle",
         adaptiveMode(),
         1,
         {gameIntervals({kQ, 2 * kQ})},
         {.game = 2 * kQ}},
        {"no interval yet",
         adaptiveMode(),
         1,
         {gameIntervals({})},
         {.game = 0.0, .gameHistory = 0}},
        {"more than 4 times the median starts afresh",
         adaptiveMode(),
         1,
         {gameIntervals({kQ, kQ, kQ, 4 * kQ + 1e-6})},
         {.game = 4 * kQ + 1e-6, .gameHistory = 1}},
        {"exactly 4 times the median is kept",
         adaptiveMode(),
         1,
         {gameIntervals({kQ, kQ, kQ, 4 * kQ})},
         {.game = kQ, .gameHistory = 4}},
        {"less than a quarter of the median starts afresh",
         adaptiveMode(),
         1,
         {gameIntervals({kQ, kQ, kQ, kQ / 4 - 1e-6})},
         {.game = kQ / 4 - 1e-6, .gameHistory = 1}},
        {"exactly a quarter of the median is kept",
         adaptiveMode(),
         1,
         {gameIntervals({kQ, kQ, kQ, kQ / 4})},
         {.game = kQ, .gameHistory = 4}},
        {"a repeated present empties the history and adds nothing",
         adaptiveMode(),
         1,
         {gameIntervals({kQ, kQ, 0.0})},
         {.game = 0.0, .gameHistory = 0}},
        {"a 13th interval pushes out the oldest",
         adaptiveMode(),
         1,
         {gameIntervals(std::vector<double>(13, kQ))},
         {.game = kQ, .gameHistory = 12}},

        // The display: refresh, fallbacks and jitter.
        {"no display times and nothing reported: 60 Hz",
         adaptiveMode(),
         1,
         {},
         {.refresh = 1.0 / 60, .jitter = 0.0}},
        {"7 display intervals are too few: the reported refresh",
         adaptiveMode(),
         1,
         {reported(0.01), display(144, 7)},
         {.refresh = 0.01, .jitter = 0.0, .displayHistory = 7}},
        {"8 display intervals are measured",
         adaptiveMode(),
         1,
         {reported(0.01), display(144, 8)},
         {.refresh = 1.0 / 144, .jitter = 0.0}},
        {"the lower quartile ignores missed refreshes",
         adaptiveMode(),
         1,
         {displayIntervals({kQ, 2 * kQ, kQ, 2 * kQ, kQ, 2 * kQ, kQ, 2 * kQ})},
         {.refresh = kQ, .jitter = kQ / 2}},
        {"a quartile of 1.5 ms is no display: the reported refresh",
         adaptiveMode(),
         1,
         {reported(0.01), displayIntervals(std::vector<double>(8, 0.0015))},
         {.refresh = 0.01}},
        {"a quartile of 120 ms is no display: 60 Hz without a report",
         adaptiveMode(),
         1,
         {displayIntervals(std::vector<double>(8, 0.12))},
         {.refresh = 1.0 / 60}},
        {"a 33rd display interval pushes out the oldest",
         adaptiveMode(),
         1,
         {display(60, 33)},
         {.refresh = 1.0 / 60, .displayHistory = 32}},
        {"display times that do not increase add no interval but restart from there",
         adaptiveMode(),
         1,
         {displayTimes({1.0, 0.5, 0.5, 0.625})},
         {.displayHistory = 1}},
        {"jitter of alternating intervals",
         adaptiveMode(),
         1,
         {displayIntervals({0.015, 0.017, 0.015, 0.017, 0.015, 0.017, 0.015, 0.017})},
         {.jitter = 0.001}},

        // The correction for presents waiting.
        {"no feedback leaves the correction alone",
         adaptiveMode(),
         3,
         {frames(40, 20, -1)},
         {.step = 2.0 / 3, .correction = 1.0}},
        {"4 waiting raises it by the excess beyond the band",
         adaptiveMode(),
         3,
         {frames(40, 1), frames(40, 1, 4)},
         {.step = 2.0 / 3 * 1.01, .correction = 1.01}},
        {"4 waiting for long stops at 1.4",
         adaptiveMode(),
         3,
         {frames(40, 1), frames(40, 100, 4)},
         {.correction = 1.4}},
        {"none waiting for long stops at 0.9",
         adaptiveMode(),
         3,
         {frames(40, 1), frames(40, 100, 0)},
         {.correction = 0.9}},
        {"back inside the band it decays by 5 % of its distance",
         adaptiveMode(),
         3,
         {frames(40, 1), frames(40, 10, 4), frames(40, 4, 2)},
         {.correction = kBackInBand}},
        {"feedback gone: the correction keeps its value",
         adaptiveMode(),
         3,
         {frames(40, 1), frames(40, 10, 4), frames(40, 5, -1)},
         {.correction = kAfterTenAtFour}},
        {"1 waiting is inside the band: no change from 1",
         adaptiveMode(),
         3,
         {frames(40, 1), frames(40, 10, 1)},
         {.correction = 1.0}},
        {"the correction stretches the step past 1: nothing generated",
         adaptiveMode(),
         3,
         {frames(50, 1), frames(50, 100, 6), fromHere(), frames(50, 5, 6)},
         {.counts = {{0, 0, 0, 0, 0}}, .step = 50.0 / 60 * 1.4, .phase = 0.0}},
    };
    return table;
}

// Each row gets its own pacer, so no history, phase or correction leaks from one row into the
// next; SCOPED_TRACE puts the row's name on any failure.
TEST(FramePacer, Decisions) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // The temporary FramePacer is copied into the run, so the steps work on the run's copy.
        PacerRun run(FramePacer(row.config, row.maxGenerated));
        for (const Step& step : row.script)
            step(run);
        const FramePacer& p = run.pacer;
        const Expect& e = row.expect;

        // Each check runs only when the row set a value; tolerances differ by quantity.
        auto near = [](const std::optional<double>& want, double got, double tolerance,
                       const char* what) {
            if (want) {
                EXPECT_NEAR(got, *want, tolerance) << what;
            }
        };
        auto equal = [](const std::optional<std::size_t>& want, std::size_t got, const char* what) {
            if (want) {
                EXPECT_EQ(got, *want) << what;
            }
        };

        if (e.counts) {
            EXPECT_EQ(run.counts, *e.counts);
        }
        if (e.times) {
            // ASSERT_EQ returns from the whole test function, so a size mismatch here also stops
            // every later row from running.
            ASSERT_EQ(run.times.size(), e.times->size());
            for (std::size_t i = 0; i < run.times.size(); ++i)
                EXPECT_NEAR(run.times[i], (*e.times)[i], 1e-4) << "frame " << i;
        }
        near(e.spacing, run.last.spacing, 1e-9, "spacing");
        if (e.shownFps) {
            // Needed because real is the divisor below; an empty tally would divide by zero.
            ASSERT_FALSE(run.counts.empty());
            double real = static_cast<double>(run.counts.size());
            double generated = 0;
            for (std::uint32_t c : run.counts)
                generated += c;
            // For the 144 Hz row: 120 × (60 + g) / 60 = 144 needs g = 12, one generated frame for
            // every five real ones.
            EXPECT_NEAR(run.fps * (real + generated) / real, *e.shownFps, 0.01);
        }
        near(e.step, p.step, 1e-6, "step");
        near(e.correction, p.correction, 1e-6, "correction");
        near(e.phase, p.phase, 1e-6, "phase");
        // The game and refresh checks use 1e-9 because the rows feed binary fractions of a second
        // such as kQ, whose sums and medians are exact.
        near(e.game, p.gameInterval(), 1e-9, "game interval");
        near(e.refresh, p.refreshInterval(), 1e-9, "refresh interval");
        // Jitter gets 1e-7: the alternating 0.015 / 0.017 row expects 0.001, and those decimals
        // are not exact in binary.
        near(e.jitter, p.displayJitter(), 1e-7, "display jitter");
        // History sizes are compared exactly: the rows expect the game history to stop at 12
        // intervals and the display history at 32.
        equal(e.gameHistory, p.gameIntervals.size(), "game history");
        equal(e.displayHistory, p.displayIntervals.size(), "display history");
    }
}

}  // namespace
}  // namespace kestrelune::layer
