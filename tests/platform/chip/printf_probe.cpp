// SPDX-License-Identifier: MIT
// The chip image's C library, printing every console format of the firmware on the image's own
// hooks: standard output set up by kestova_stdio_init, characters to _mon_putc, the heap in the
// fixed region of newlib_hooks.cpp. Built with the image's compiler, flags and libraries as a
// Linux user-mode program, so that a MIPS emulator can run it on the build host; only the entry
// and the two system calls that report the result are Linux's.
//
// Each case is checked as soon as printf returns: with a buffered standard output the text
// would still be in the buffer. A case that needed more heap than the region holds would fail
// its text (and count a refusal).
#include <cstdio>
#include <cstring>

#include "platform/printf_cases.h"
#include "runtime.h"

namespace {

char captured[512];
size_t captured_length = 0;
size_t captured_dropped = 0;

long linux_syscall(long number, long a0, long a1, long a2) {
  register long v0 __asm__("$2") = number;
  register long r4 __asm__("$4") = a0;
  register long r5 __asm__("$5") = a1;
  register long r6 __asm__("$6") = a2;
  register long r7 __asm__("$7");
  __asm__ volatile("syscall"
                   : "+r"(v0), "=r"(r7)
                   : "r"(r4), "r"(r5), "r"(r6)
                   : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25",
                     "hi", "lo", "memory");
  return v0;
}

constexpr long kLinuxWrite = 4004;  // o32 system call numbers; exit_group (4246) is in _start

void report(const char* text) {
  linux_syscall(kLinuxWrite, 1, reinterpret_cast<long>(text), static_cast<long>(std::strlen(text)));
}

void start_capture(void) {
  captured_length = 0;
  captured_dropped = 0;
}

int check(int index, const char* expected, const char* what) {
  captured[captured_length] = '\0';
  if (captured_dropped == 0 && std::strcmp(captured, expected) == 0) return 0;
  char line[1400];
  std::snprintf(line, sizeof line, "case %d (%s): expected \"%s\", _mon_putc got \"%s\"%s\n", index,
                what, expected, captured, captured_dropped ? " (and more)" : "");
  report(line);
  return 1;
}

}  // namespace

// The console's character output, as the image's write hook calls it.
void _mon_putc(char c) {
  if (captured_length + 1 < sizeof captured) {
    captured[captured_length++] = c;
  } else {
    ++captured_dropped;
  }
}

extern "C" int probe_main(void) {
  kestova_stdio_init();
  int failures = 0;
  int index = 0;
#define KV_RUN_CASE(expected, ...)                  \
  start_capture();                                  \
  printf(__VA_ARGS__);                              \
  failures += check(index, expected, #__VA_ARGS__); \
  ++index;
  KV_PRINTF_CASES(KV_RUN_CASE)
#undef KV_RUN_CASE
  start_capture();
  puts("\n\r[Rover]\tputs");
  failures += check(index++, "\n\r[Rover]\tputs\n", "puts");

  const size_t used = kestova_libc_heap_used();
  const unsigned refusals = kestova_libc_heap_refusals();
  if (refusals != 0) ++failures;
  char line[200];
  std::snprintf(line, sizeof line,
                "%d cases, %d failed; C library heap: %u of %u bytes used, %u requests refused\n",
                index, failures, static_cast<unsigned>(used),
                static_cast<unsigned>(kestova_libc_heap_size), refusals);
  report(line);
  return failures == 0 ? 0 : 1;
}

// Linux entry: gp for the C library's small data, a frame with room for argument stores, then
// the probe; its result is the exit status.
__asm__(
    "\t.section .text._start,\"ax\",@progbits\n"
    "\t.globl _start\n"
    "\t.ent _start\n"
    "_start:\n"
    "\t.set noreorder\n"
    "\tla $gp, _gp\n"
    "\taddiu $sp, $sp, -32\n"
    "\tjal probe_main\n"
    "\tnop\n"
    "\tmove $4, $2\n"
    "\tli $2, 4246\n"
    "\tsyscall\n"
    "1:\tb 1b\n"
    "\tnop\n"
    "\t.set reorder\n"
    "\t.end _start\n");
