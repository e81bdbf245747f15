// SPDX-License-Identifier: MIT
// Virtual-board backend: interrupt binding registers each handler with the board; waits and
// main-loop passes hand control to the board so that simulated time moves on.
#pragma once

#include <cstdint>

extern "C" {
void vboard_bind_vector(unsigned vector, void (*handler)(void));
void vboard_enable_interrupts(void);
void vboard_main_loop_pass(void);
uint64_t vboard_wait_deadline(uint32_t bound_us);
int vboard_wait_step(uint64_t deadline);
}

struct platform_vector_binding {
  platform_vector_binding(unsigned vector, void (*handler)(void)) {
    vboard_bind_vector(vector, handler);
  }
};

// Starts the definition of the handler `name` of `vector`, which runs at priority `ipl`.
#define PLATFORM_ISR(vector, ipl, name)                                        \
  void name(void);                                                             \
  static const platform_vector_binding name##_vector_binding_{(vector), name}; \
  void name(void)

inline void platform_enable_interrupts(void) { vboard_enable_interrupts(); }

// Called once per pass of the main loop.
inline void platform_main_loop_pass(void) { vboard_main_loop_pass(); }

struct platform_wait_state {
  uint64_t deadline;
};
inline platform_wait_state platform_wait_begin(uint32_t bound_us) {
  return platform_wait_state{vboard_wait_deadline(bound_us)};
}
inline bool platform_wait_continue(platform_wait_state* s) {
  return vboard_wait_step(s->deadline) != 0;
}
