#include "layer/pacing/frame_pacer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrelune::layer {

namespace {

constexpr std::size_t kGameHistory = 12;
constexpr std::size_t kDisplayHistory = 32;
// Fewer display intervals than this say too little about the display.
constexpr std::size_t kDisplaySamples = 8;
// A measured refresh outside these bounds (seconds) is a measuring fault,
// not a display.
constexpr double kShortestRefresh = 0.002;
constexpr double kLongestRefresh = 0.1;
constexpr double kFallbackRefresh = 1.0 / 60.0;
// Presents waiting that keep the display fed without adding latency, and
// the band around it inside which the correction only decays.
constexpr double kWaitingTarget = 2.0;
constexpr double kWaitingBand = 1.0;
constexpr double kMinCorrection = 0.9;
constexpr double kMaxCorrection = 1.4;
// A generated frame this close (in steps) before the real frame would show
// twice as long as it should next to it; the real frame takes its slot.
constexpr double kGuard = 0.25;

double elementAt(const std::deque<double>& values, std::size_t (*index)(std::size_t)) {
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted[index(sorted.size())];
}

template <class T>
void pushBounded(std::deque<T>& history, T value, std::size_t limit) {
    history.push_back(value);
    if (history.size() > limit) history.pop_front();
}

}  // namespace

FramePacer::FramePacer(const PacerConfig& config, std::uint32_t generated)
    : adaptive(config.adaptive), maxGenerated(generated), minBaseFps(config.minBaseFps) {}

void FramePacer::addGamePresent(double seconds) {
    if (lastGamePresent >= 0) {
        double d = seconds - lastGamePresent;
        double m = gameInterval();
        // A stall or a burst is a new rhythm, not noise around the old one.
        if (m > 0 && (d > 4 * m || d < 0.25 * m)) gameIntervals.clear();
        if (d > 0) pushBounded(gameIntervals, d, kGameHistory);
    }
    lastGamePresent = seconds;
}

void FramePacer::addDisplayTime(double seconds) {
    if (lastDisplayTime >= 0 && seconds > lastDisplayTime)
        pushBounded(displayIntervals, seconds - lastDisplayTime, kDisplayHistory);
    lastDisplayTime = seconds;
}

double FramePacer::gameInterval() const {
    if (gameIntervals.empty()) return 0.0;
    return elementAt(gameIntervals, [](std::size_t n) { return n / 2; });
}

double FramePacer::refreshInterval() const {
    if (displayIntervals.size() >= kDisplaySamples) {
        // The lower quartile: a missed refresh doubles an interval, never halves it.
        double p = elementAt(displayIntervals, [](std::size_t n) { return n / 4; });
        if (p > kShortestRefresh && p < kLongestRefresh) return p;
    }
    return reportedRefresh > 0 ? reportedRefresh : kFallbackRefresh;
}

double FramePacer::displayJitter() const {
    if (displayIntervals.size() < kDisplaySamples) return 0.0;
    double sum = 0.0;
    double squares = 0.0;
    for (double x : displayIntervals) {
        sum += x;
        squares += x * x;
    }
    double n = static_cast<double>(displayIntervals.size());
    double mean = sum / n;
    double variance = squares / n - mean * mean;
    return variance > 0 ? std::sqrt(variance) : 0.0;
}

PresentSchedule FramePacer::schedule(std::int32_t presentsWaiting) {
    PresentSchedule s;
    const double m = gameInterval();

    if (!adaptive) {
        s.count = maxGenerated;
        std::uint32_t shown = std::min(s.count, PresentSchedule::kMaxFrames);
        for (std::uint32_t k = 0; k < shown; ++k)
            s.t[k] = static_cast<float>(k + 1) / static_cast<float>(s.count + 1);
        s.spacing = m > 0 ? m / (s.count + 1) : 0.0;
        return s;
    }

    if (m <= 0) {
        s.count = maxGenerated > 0 ? 1 : 0;
        s.t[0] = 0.5f;
        return s;
    }
    if (minBaseFps > 0 && minBaseFps > 1.0 / m) {
        phase = 0.0;
        step = 1.0;
        return s;
    }

    if (presentsWaiting >= 0) {
        double w = presentsWaiting;
        waitingAverage = waitingAverage < 0 ? w : 0.2 * w + 0.8 * waitingAverage;
        double d = waitingAverage - kWaitingTarget;
        if (std::abs(d) > kWaitingBand)
            correction += (d - std::copysign(kWaitingBand, d)) * 0.01;
        else
            correction = 1.0 + (correction - 1.0) * 0.95;
        correction = std::clamp(correction, kMinCorrection, kMaxCorrection);
    }

    step = refreshInterval() / m * correction;
    if (step >= 1.0) {
        phase = 0.0;
        return s;
    }

    double f = phase;
    if (maxGenerated == 0) {
        f += step;
    } else {
        const std::uint32_t limit = std::min(maxGenerated, PresentSchedule::kMaxFrames);
        for (;;) {
            f += step;
            if (f >= 1.0 - kGuard * step) break;
            s.t[s.count++] = static_cast<float>(f);
            if (s.count == limit) {
                f += step;
                break;
            }
        }
    }
    // A slot skipped just before the real frame is carried as a small
    // negative phase: with the phase held at 0 a game at 80-100 % of the
    // refresh rate would never get a frame, as every slot falls in the guard.
    phase = std::clamp(f - 1.0, -kGuard * step, 0.999);
    return s;
}

double targetDelay(const PacerConfig& pacing, const PresentSchedule& schedule) {
    return !pacing.vsync && pacing.targetTimes ? schedule.spacing : 0.0;
}

}  // namespace kestrelune::layer
