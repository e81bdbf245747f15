// SPDX-License-Identifier: MIT
// The few C++ run-time entry points a bare-metal image needs: destructors of static objects are
// never run (main never returns), and there is no heap to give memory back to.
#include <cstddef>

extern "C" {
void* __dso_handle = nullptr;

int __cxa_atexit(void (*destructor)(void*), void* object, void* dso) {
  (void)destructor;
  (void)object;
  (void)dso;
  return 0;
}

[[noreturn]] void kestova_fault_reset(void);  // crt0.S
[[noreturn]] void __cxa_pure_virtual(void) { kestova_fault_reset(); }
}

void operator delete(void* p) noexcept { (void)p; }
void operator delete(void* p, std::size_t size) noexcept {
  (void)p;
  (void)size;
}
