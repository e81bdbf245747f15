// SPDX-License-Identifier: MIT
// The queues on a fresh board, called directly from the test: console up, queues bound and
// reset, start-up text cleared from the capture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "queues/buffer_config.h"
#include "startup/uart_config.h"
#include "support/queue_invariants.h"
#include "support/rover.h"

namespace kt {

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configure_uart();
    configure_buffers();
    clear_console();
  }
  // What reached the console so far, characters still in flight included.
  std::string console() {
    rover.settle();
    return rover.console();
  }
  void clear_console() {
    rover.settle();
    rover.console_capture().clear();
  }

  Rover rover;
};

// The queue's whole record, for checking that an operation changed nothing.
inline std::vector<unsigned char> record_of(const buffer& b) {
  std::vector<unsigned char> bytes(sizeof b);
  std::memcpy(bytes.data(), &b, sizeof b);
  return bytes;
}

// Data as the writer takes it: the bytes, then a zero that ends the chunk.
inline std::vector<sym> terminated(std::vector<sym> data) {
  data.push_back(0);
  return data;
}

inline std::vector<sym> symbol_text(const buffer& b) {
  return std::vector<sym>(b.symbol, b.symbol + b.symbol_index);
}

}  // namespace kt
