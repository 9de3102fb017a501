// Shared engine devices on lavapipe for the Vulkan tests, one per mode, and
// small synthetic frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/motion.h"

namespace quorvane::motion::test {

// Built once per program and mode (QUORVANE_MOTION_COMPAT present or not).
Device& sharedDevice(bool compat);

// A textured frame moved right by `shift` pixels.
std::vector<uint8_t> texturedFrame(uint32_t width, uint32_t height, uint32_t shift);

uint64_t timelineValue(Device& device, VkSemaphore semaphore);

// Skips the test when lavapipe is not installed.
class EngineTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override;
    bool compat() const { return GetParam(); }
    Device& device() { return sharedDevice(compat()); }
};

std::string modeName(const ::testing::TestParamInfo<bool>& info);

}  // namespace quorvane::motion::test
