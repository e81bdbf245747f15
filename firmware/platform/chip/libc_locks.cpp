// SPDX-License-Identifier: MIT
// The C library's heap lock on the chip: the heap's free list is shared by every context, and a
// handler's first %f conversion in its context allocates, so an allocation holds interrupts off
// for the few microseconds it takes.
#include <cstdint>

#include "sfr_backend.h"

struct _reent;

namespace {
uint32_t saved_status = 0;
unsigned depth = 0;
}  // namespace

extern "C" void __malloc_lock(struct _reent* context) {
  (void)context;
  const uint32_t status = platform_interrupts_save_disable();
  if (depth++ == 0) saved_status = status;
}

extern "C" void __malloc_unlock(struct _reent* context) {
  (void)context;
  if (--depth == 0) platform_interrupts_restore(saved_status);
}
