// SPDX-License-Identifier: MIT
// The radio port on a fresh board, driven from the test: characters from the module's side go
// through the real receive handler, what the firmware sends to the module is captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "commands/interrupt_config_Change_Notification.h"
#include "queues/buffer_config.h"
#include "radio/interrupt_config_UART_LoRa.h"
#include "radio/lora_config.h"
#include "startup/config_pins.h"
#include "startup/main_hooks.h"
#include "startup/uart_config.h"
#include "support/rover.h"

namespace kt {

class RadioPort : public ::testing::Test {
 protected:
  void SetUp() override {
    rover.board().uart(2).attach(&module_side);
    configure_uart();
    configure_pins();
    configure_buffers();
    configure_data_printing();
    configure_LoRa_UART_interrupts();  // receive enabled; global interrupts stay off
    clear();
  }
  // The module sends `text`: each character reaches the port, and the handler runs for it as
  // the interrupt would (global interrupts are off, so the test plays the CPU's part).
  void from_module(const std::string& text) {
    for (unsigned char c : text) {
      rover.board().uart(2).send_from_far_end(c, 57600);
      rover.settle(vb::us(200));
      while (rover.board().uart(2).fifo_count() > 0) LoRa_UART_Interrupt_Event();
    }
  }
  // Characters sent faster than the handler runs: they wait in the port's buffer.
  void burst_from_module(const std::string& text) {
    for (unsigned char c : text) rover.board().uart(2).send_from_far_end(c, 57600);
    rover.settle(vb::ms(1) + vb::us(180) * text.size());
  }
  std::string line() const { return reinterpret_cast<const char*>(lora_received_string); }
  // What reached the module and the console so far.
  std::string to_module() {
    rover.settle();
    return module_side.text();
  }
  std::string console() {
    rover.settle();
    return rover.console();
  }
  void clear() {
    rover.settle();
    module_side.clear();
    rover.console_capture().clear();
  }

  Rover rover;
  vb::Capture module_side;
};

}  // namespace kt
