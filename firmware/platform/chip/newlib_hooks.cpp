// SPDX-License-Identifier: MIT
// The C library's system hooks on the chip: standard output and error go to _mon_putc, the heap
// is a fixed region, each interrupt priority level prints in a C library context of its own, and
// everything that needs an operating system fails politely.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/reent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "runtime.h"

// The console's character output (startup/uart_config.cpp).
void _mon_putc(char c);

namespace {

// Room for newlib's stream records (three per context, allocated when kestova_stdio_init sets
// the contexts up) and the digit strings of %f conversions; sized from the printf check of every
// format the firmware uses, printed in every context.
constexpr size_t kHeapBytes = 8192;

size_t heap_used = 0;
unsigned heap_refusals = 0;

// The C library keeps per-context state that a print in a handler would otherwise share with the
// print it interrupted: the stream records of stdout and the digit string of a %f conversion,
// which a nested %f conversion frees and overwrites while the interrupted one is still printing
// it. A handler runs in the context of its priority level (PLATFORM_ISR); handlers of one level
// never preempt one another, so one context per level is enough. Level 0 is the main loop's,
// newlib's own.
constexpr unsigned kFirstHandlerLevel = 2;  // level 1 is the shadow register set's: no handler
constexpr unsigned kLevels = 8;
struct _reent level_context[kLevels];

void make_stdio_unbuffered(void) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace

extern "C" {

alignas(8) unsigned char kestova_libc_heap[kHeapBytes];
const size_t kestova_libc_heap_size = kHeapBytes;
size_t kestova_libc_heap_used(void) { return heap_used; }
unsigned kestova_libc_heap_refusals(void) { return heap_refusals; }

void kestova_stdio_init(void) {
  make_stdio_unbuffered();
  // Every handler level's streams are set up now, before interrupts are on: setting up streams
  // takes records from a list that all contexts share.
  struct _reent* const main_context = _impure_ptr;
  for (unsigned level = kFirstHandlerLevel; level < kLevels; ++level) {
    _REENT_INIT_PTR(&level_context[level]);
    _impure_ptr = &level_context[level];
    make_stdio_unbuffered();
  }
  _impure_ptr = main_context;
}

void* kestova_libc_context_enter(unsigned level) {
  struct _reent* const previous = _impure_ptr;
  if (level >= kFirstHandlerLevel && level < kLevels) _impure_ptr = &level_context[level];
  return previous;
}

void kestova_libc_context_leave(void* previous) {
  _impure_ptr = static_cast<struct _reent*>(previous);
}

void* sbrk(ptrdiff_t increment) {
  if (increment < 0 || static_cast<size_t>(increment) > kHeapBytes - heap_used) {
    ++heap_refusals;
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  void* block = kestova_libc_heap + heap_used;
  heap_used += static_cast<size_t>(increment);
  return block;
}

int write(int fd, const void* data, size_t length) {
  if (fd != 1 && fd != 2) {
    errno = EBADF;
    return -1;
  }
  const char* text = static_cast<const char*>(data);
  for (size_t i = 0; i < length; ++i) _mon_putc(text[i]);
  return static_cast<int>(length);
}

int read(int fd, void* data, size_t length) {
  (void)fd;
  (void)data;
  (void)length;
  return 0;  // nothing reads standard input: the handlers take characters with _mon_getc
}

int close(int fd) {
  (void)fd;
  errno = EBADF;
  return -1;
}

int fstat(int fd, struct stat* st) {
  (void)fd;
  st->st_mode = S_IFCHR;
  return 0;
}

int isatty(int fd) { return fd >= 0 && fd <= 2; }

off_t lseek(int fd, off_t offset, int whence) {
  (void)fd;
  (void)offset;
  (void)whence;
  errno = ESPIPE;
  return -1;
}

int kill(int pid, int sig) {
  (void)pid;
  (void)sig;
  errno = EINVAL;
  return -1;
}

int getpid(void) { return 1; }

// main never returns and nothing calls exit or abort; if something did, the core stops here
// with interrupts off.
[[noreturn]] void _exit(int status) {
  (void)status;
  __asm__ volatile("di" ::: "memory");
  for (;;) {
  }
}

}  // extern "C"
