// SPDX-License-Identifier: MIT
// Run-time pieces of the chip image that the start-up and the C library hooks share.
#pragma once

#include <cstddef>

extern "C" {
// Start-up after stack and gp are set: globals, constructors, exception base, standard output.
void kestova_runtime_start(void);

// Makes standard output (and standard error) unbuffered in the main loop's context and in every
// handler level's: every character printf or puts produces reaches _mon_putc at once and in
// order.
void kestova_stdio_init(void);

// Makes the C library context of interrupt priority `level` the current one and returns the
// previous one, which kestova_libc_context_leave restores (see PLATFORM_ISR).
void* kestova_libc_context_enter(unsigned level);
void kestova_libc_context_leave(void* previous);

// The C library's heap: a fixed region that sbrk hands out and never takes back. The firmware
// allocates nothing; the C library takes a little for its stream records and for the digit
// strings of floating-point conversions.
extern const size_t kestova_libc_heap_size;
// The most of the region ever handed out, and how many requests the region could not meet.
size_t kestova_libc_heap_used(void);
unsigned kestova_libc_heap_refusals(void);
}
