// The layer's disable variable is set only while the engine builds its device.
#include <gtest/gtest.h>

#include "engine/motion.h"
#include "tests/support/test_env.h"

namespace quorvane::motion {
namespace {

using kestrelune::test::ScopedEnv;

// While the override lives, the variable reads "1" whatever it held before; afterwards it holds
// its earlier value again, or is absent if it was absent, and an earlier empty value is kept too.
TEST(ScopedEnvOverrideTest, RestoresOrRemoves) {
    const char* name = "QUORVANE_TEST_DISABLE";
    struct Row {
        std::optional<std::string> before;
    };
    for (const Row& row : {Row{std::nullopt}, Row{"0"}, Row{""}, Row{"1"}}) {
        ScopedEnv start(name, row.before);
        {
            ScopedEnvOverride hide(name);
            EXPECT_EQ(envValue(name), std::optional<std::string>("1"));
        }
        EXPECT_EQ(envValue(name), row.before);
    }
}

// An empty name makes the override do nothing, so the disable variable stays absent.
TEST(ScopedEnvOverrideTest, EmptyNameTouchesNothing) {
    ScopedEnv start("DISABLE_KESTRELUNE", std::nullopt);
    { ScopedEnvOverride none(""); }
    EXPECT_FALSE(envPresent("DISABLE_KESTRELUNE"));
}

// envPresent counts a variable that is set to an empty value as present.
TEST(EnvTest, PresentEvenWhenEmpty) {
    ScopedEnv empty("QUORVANE_MOTION_COMPAT", "");
    EXPECT_TRUE(envPresent("QUORVANE_MOTION_COMPAT"));
    ScopedEnv gone("QUORVANE_MOTION_SKIP", std::nullopt);
    EXPECT_FALSE(envPresent("QUORVANE_MOTION_SKIP"));
}

}  // namespace
}  // namespace quorvane::motion
