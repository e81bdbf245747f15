// SPDX-License-Identifier: MIT
// Any sequence of the seven queue operations on one queue: after every step the queue must
// match its model and keep its invariants, and nothing is read or written outside the record
// or the caller's data.
#include <cstddef>
#include <cstdint>

#include "queue_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz::Input in{data, size};
  fz::fresh(incoming_queue, configure_incoming_queue, in.next());
  fz::console_lines = 0;
  fz::Model model;
  long n = 0;
  while (in.more()) fz::step(in, incoming_queue, model, ++n);
  return 0;
}
