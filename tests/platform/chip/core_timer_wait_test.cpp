// SPDX-License-Identifier: MIT
// The chip's bounded wait: the count-down of core-timer ticks that platform_wait_continue runs
// on the image, fed with core-timer counts as a waiting loop would see them.
#include "platform/chip/core_timer_wait.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct look {
  uint32_t count;
  bool still_waiting;
};

struct countdown_case {
  const char* what;
  uint32_t start;
  uint32_t bound_us;
  std::vector<look> looks;
};

TEST(CoreTimerWait, CountsDownTheBoundInCoreTimerTicks) {
  const countdown_case cases[] = {
      {"1 us is 40 ticks", 1000, 1, {{1000, true}, {1039, true}, {1040, false}}},
      {"a look past the bound", 0, 10, {{1000, false}}},
      {"ticks add up over many looks", 0, 5, {{50, true}, {100, true}, {150, true}, {200, false}}},
      {"the count wraps during the wait",
       0xFFFFFFF0u,
       1,
       {{0xFFFFFFFFu, true}, {0x00000010u, true}, {0x00000018u, false}}},
      // 200 s = 8,000,000,000 ticks, almost two wraps: three half wraps leave 0x5CD65000 ticks.
      {"a bound longer than one wrap (200 s)",
       0,
       200000000u,
       {{0x80000000u, true},
        {0x00000000u, true},
        {0x80000000u, true},
        {0xDCD64FFFu, true},
        {0xDCD65000u, false}}},
      {"the longest bound", 0, 0xFFFFFFFFu, {{0x7FFFFFFFu, true}, {0xFFFFFFFEu, true}}},
  };
  for (const countdown_case& c : cases) {
    core_timer_countdown countdown = core_timer_countdown_start(c.start, c.bound_us);
    for (size_t i = 0; i < c.looks.size(); ++i) {
      EXPECT_EQ(core_timer_countdown_step(&countdown, c.looks[i].count), c.looks[i].still_waiting)
          << c.what << ", look " << i << " at count " << c.looks[i].count;
    }
  }
}

TEST(CoreTimerWait, AnExpiredWaitStaysExpired) {
  core_timer_countdown countdown = core_timer_countdown_start(0, 1);
  EXPECT_FALSE(core_timer_countdown_step(&countdown, 40));
  EXPECT_FALSE(core_timer_countdown_step(&countdown, 40));  // no tick since: still expired
  EXPECT_FALSE(core_timer_countdown_step(&countdown, 41));
}

}  // namespace
