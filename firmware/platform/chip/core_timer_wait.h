// SPDX-License-Identifier: MIT
// The count-down of a bounded wait in core-timer ticks. The core timer (CP0 Count) counts at half
// the system clock, 40 ticks per microsecond, and wraps every 107 s: the ticks between two looks
// are taken modulo 2^32 and summed, so a bound of any length is kept exactly as long as the
// waiting loop looks at least once per wrap.
#pragma once

#include <cstdint>

inline constexpr uint32_t kCoreTimerTicksPerUs = 80000000u / 2u / 1000000u;

struct core_timer_countdown {
  uint32_t last_count;
  uint64_t ticks_left;
};

constexpr core_timer_countdown core_timer_countdown_start(uint32_t count, uint32_t bound_us) {
  return core_timer_countdown{count, static_cast<uint64_t>(bound_us) * kCoreTimerTicksPerUs};
}

// Takes the core timer's count at one look; returns false once the bound has passed.
constexpr bool core_timer_countdown_step(core_timer_countdown* c, uint32_t count) {
  const uint32_t elapsed = count - c->last_count;  // modulo 2^32 across a wrap
  c->last_count = count;
  if (elapsed >= c->ticks_left) {
    c->ticks_left = 0;
    return false;
  }
  c->ticks_left -= elapsed;
  return true;
}
