// SPDX-License-Identifier: MIT
// The C library's system hooks on the chip: standard output and error go to _mon_putc, the heap
// is a fixed region, and everything that needs an operating system fails politely.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "runtime.h"

// The console's character output (startup/uart_config.cpp).
void _mon_putc(char c);

namespace {

// Room for newlib's stream records (allocated on the first use of stdout) and the digit
// strings of %f conversions; sized from the printf check of every format the firmware uses.
constexpr size_t kHeapBytes = 2048;

size_t heap_used = 0;
unsigned heap_refusals = 0;

}  // namespace

extern "C" {

alignas(8) unsigned char kestova_libc_heap[kHeapBytes];
const size_t kestova_libc_heap_size = kHeapBytes;
size_t kestova_libc_heap_used(void) { return heap_used; }
unsigned kestova_libc_heap_refusals(void) { return heap_refusals; }

void kestova_stdio_init(void) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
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
