// How many generated frames to show for each real frame, and when. A plain
// value: no Vulkan, no clock, no locking. The generator feeds it the times
// of the game's presents and of the display's refreshes and asks for one
// schedule per real frame; its owner serialises access.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

namespace kestrelune::layer {

// The pacing wishes of one swapchain, decided when the swapchain is built.
struct PacerConfig {
    bool adaptive = false;  // fill the refresh rate instead of a fixed count
    std::uint32_t reserved = 1;
    // Adaptive mode: below this real-frame rate nothing is generated; 0 = no limit.
    double minBaseFps = 0.0;
    bool presentTiming = false;  // the surface reports when presents were shown
    // The one present-stage bit whose times are requested and read; 0
    // without feedback.
    std::uint32_t presentStage = 0;
    bool targetTimes = false;  // presents may carry a relative target time
    bool vsync = false;        // FIFO or FIFO_RELAXED
};

// The generated frames of one real frame.
struct PresentSchedule {
    static constexpr std::uint32_t kMaxFrames = 8;

    std::uint32_t count = 0;
    // Fractions of the game interval between the previous real frame (0)
    // and this one (1).
    std::array<float, kMaxFrames> t{};
    // Fixed mode: seconds between consecutive presents; 0 asks for no target.
    double spacing = 0.0;
};

struct FramePacer {
    FramePacer(const PacerConfig& config, std::uint32_t generated);

    // One game present at `seconds` on the steady clock.
    void addGamePresent(double seconds);
    // One display event at `seconds` on any clock: only differences count.
    void addDisplayTime(double seconds);

    // Median of the recent game intervals; 0 before the first interval.
    double gameInterval() const;
    // The display's refresh interval as measured, else as the driver
    // reported it, else 60 Hz.
    double refreshInterval() const;
    // Standard deviation of the recent display intervals; 0 until enough.
    double displayJitter() const;

    // `presentsWaiting` is -1 without present-timing feedback.
    PresentSchedule schedule(std::int32_t presentsWaiting);

    bool adaptive;
    std::uint32_t maxGenerated;
    double minBaseFps;
    double lastGamePresent = -1.0;  // negative: none yet
    std::deque<double> gameIntervals;
    double lastDisplayTime = -1.0;  // negative: none yet
    std::deque<double> displayIntervals;
    double reportedRefresh = 0.0;  // 0: the driver reported none
    // Fraction of a game interval that the last generated frame already
    // covered, carried into the next real frame.
    double phase = 0.0;
    double correction = 1.0;       // factor on the step while presents pile up or run dry
    double waitingAverage = -1.0;  // negative: no sample yet
    double step = 0.0;             // refresh over game interval, times the correction
};

// Seconds between presents asked of the display; 0 asks for no target.
double targetDelay(const PacerConfig& pacing, const PresentSchedule& schedule);

}  // namespace kestrelune::layer
