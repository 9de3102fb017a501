// The rules by which environment variables count: the same value of a
// variable counts differently under each rule, on purpose.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/env.h"
#include "tests/support/test_env.h"

namespace kestrelune {
namespace {

using test::ScopedEnv;

TEST(EnvRules, EachValueUnderEveryRule) {
    const char* name = "KESTRELUNE_TEST_RULE";
    struct Row {
        std::optional<std::string> value;
        bool setEvenEmpty;
        bool nonEmpty;
        bool notZero;
        bool one;
    };
    const Row rows[] = {
        {std::nullopt, false, false, false, false},
        {"", true, false, false, false},
        {"0", true, true, false, false},
        {"00", true, true, true, false},
        {"1", true, true, true, true},
        {"1 ", true, true, true, false},
        {"yes", true, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value ? "\"" + *row.value + "\"" : "unset");
        ScopedEnv set(name, row.value);
        EXPECT_EQ(envSetEvenEmpty(name), row.setEvenEmpty);
        EXPECT_EQ(envValueEvenEmpty(name), row.value);
        const char* nonEmpty = nonEmptyEnv(name);
        EXPECT_EQ(nonEmpty ? std::optional<std::string>(nonEmpty) : std::nullopt,
                  row.nonEmpty ? row.value : std::nullopt);
        EXPECT_EQ(envSetNonEmptyNotZero(name), row.notZero);
        EXPECT_EQ(envIsOne(name), row.one);
    }
}

// The engine hides the layer from its own instance this way and must leave
// a game's environment as it found it.
TEST(ScopedEnvOverrideTest, RestoresOrRemoves) {
    const char* name = "QUORVANE_TEST_DISABLE";
    for (const std::optional<std::string>& before :
         {std::optional<std::string>{}, std::optional<std::string>{"0"},
          std::optional<std::string>{""}, std::optional<std::string>{"1"}}) {
        ScopedEnv start(name, before);
        {
            ScopedEnvOverride hide(name);
            EXPECT_EQ(envValueEvenEmpty(name), std::optional<std::string>("1"));
        }
        EXPECT_EQ(envValueEvenEmpty(name), before);
    }
}

TEST(ScopedEnvOverrideTest, EmptyNameTouchesNothing) {
    ScopedEnv start("DISABLE_KESTRELUNE", std::nullopt);
    { ScopedEnvOverride none(""); }
    EXPECT_FALSE(envSetEvenEmpty("DISABLE_KESTRELUNE"));
}

}  // namespace
}  // namespace kestrelune
