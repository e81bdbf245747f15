// SPDX-License-Identifier: MIT
// Chip backend of the platform: handler binding in multi-vector mode, global interrupt enable and
// the core-timer bound of the wait primitive.
#pragma once

#include <cstdint>

// Vector slots of the interrupt controller: slot n sits at EBASE + 0x200 + n * 32 (IntCtl VS = 1,
// set by the run-time start-up).
inline constexpr unsigned kChipVectorCount = 64;
inline constexpr unsigned kChipVectorSpacing = 32;

// The configuration words give this priority level the shadow register set (DEVCFG3 FSRSSEL).
// A handler saves and restores the normal register set, so none may run at this level.
inline constexpr unsigned kShadowSetPriority = 1;

// Starts the definition of the handler `name` of `vector`, which runs at priority `ipl`.
//
// The handler is compiled as an interrupt handler for the external interrupt controller: its
// prologue saves EPC and Status, raises the priority to the requested level and re-enables
// interrupts, so that only a higher level can preempt it; it returns with eret. The binding
// function is never linked (its section is discarded); it only defines __vector_target_<vector>
// as the handler, so that the vector table's slot jumps to it. A slot without a binding keeps
// the run time's default handler; two bindings of one vector fail the link.
#define PLATFORM_ISR(vector, ipl, name)                                                         \
  static_assert((vector) < kChipVectorCount, "no such interrupt vector");                       \
  static_assert((ipl) >= 1 && (ipl) <= 7 && (ipl) != kShadowSetPriority,                        \
                "handlers run at priority 1 to 7, but not at the shadow register set's");       \
  __attribute__((interrupt("eic"), used)) void name(void);                                      \
  __attribute__((used, section(".discard.vector_binding"))) static void name##_vector_binding_( \
      void) {                                                                                   \
    __asm__(".globl __vector_target_%1\n\t__vector_target_%1 = %0" : : "i"(name), "i"(vector)); \
  }                                                                                             \
  void name(void)

// Global interrupt enable at the processor (Status IE).
inline void platform_enable_interrupts(void) { __asm__ volatile("ei\n\tehb" ::: "memory"); }

// Called once per pass of the main loop; the chip has nothing to do there.
inline void platform_main_loop_pass(void) {}

// The core timer (CP0 Count) counts at half the system clock: 40 ticks per microsecond.
inline constexpr uint32_t kCoreTimerTicksPerUs = 80000000u / 2u / 1000000u;

inline uint32_t platform_core_timer(void) {
  uint32_t count;
  __asm__ volatile("mfc0 %0, $9" : "=r"(count));
  return count;
}

// A bounded wait counts down the core-timer ticks seen since the last look; Count wraps every
// 107 s, so the elapsed time is taken between two looks and summed, and any bound is exact.
struct platform_wait_state {
  uint32_t last_count;
  uint64_t ticks_left;
  bool bounded;
};

inline platform_wait_state platform_wait_begin(uint32_t bound_us) {
  return platform_wait_state{platform_core_timer(),
                             static_cast<uint64_t>(bound_us) * kCoreTimerTicksPerUs, bound_us != 0};
}

// Returns false once the bound has passed.
inline bool platform_wait_continue(platform_wait_state* s) {
  if (!s->bounded) return true;
  const uint32_t now = platform_core_timer();
  const uint32_t elapsed = now - s->last_count;  // modulo 2^32 across a wrap
  s->last_count = now;
  if (elapsed >= s->ticks_left) {
    s->ticks_left = 0;
    return false;
  }
  s->ticks_left -= elapsed;
  return true;
}
