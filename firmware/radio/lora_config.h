// SPDX-License-Identifier: MIT
// The radio module driver and the link state machine: the module is configured line by line
// after power-up, then the link alternates for ever between receiving and transmitting, one
// non-blocking step per main-loop pass.
#pragma once

#include <cstdint>

#include "startup/config.h"

enum LORA_UART_STATE : int32_t {
  LORA_UART_DATA_TO_SEND = 0,
  LORA_UART_SENDING_DATA = 1,
  LORA_UART_DATA_SENT = 2,
  LORA_UART_RECEIVING_STRING = 3,  // no complete line yet
  LORA_UART_STRING_RECEIVED = 4,   // a complete line waits (set by the receive handler)
  LORA_UART_STRING_READ = 5,       // the line has been taken (set by the link)
};

enum LORA_CONFIGURATION_STATE : int32_t {
  LORA_CONFIGURATION_NOT_CONFIGURED = 0,
  LORA_CONFIGURATION_PAUSING_LORAWAN = 1,
  LORA_CONFIGURATION_SETTING_RADIO_POWER = 2,
  LORA_CONFIGURATION_SETTING_WATCHDOG_TIMER = 3,
  LORA_CONFIGURATION_SETTING_SYNC_WORD = 4,
  LORA_CONFIGURATION_COMPLETE = 5,
  LORA_CONFIGURATION_PAUSE_LORAWAN_ERROR = 6,
  LORA_CONFIGURATION_SET_RADIO_POWER_ERROR = 7,
  LORA_CONFIGURATION_SET_WATCHDOG_TIMER_ERROR = 8,
};

enum LORA_TRANSCEIVER_STATE : int32_t {
  LORA_TRANSCEIVER_NOT_ENABLED = 0,
  LORA_TRANSCEIVER_IDLE = 1,
  LORA_TRANSCEIVER_TRANSMISSION_STARTING = 2,
  LORA_TRANSCEIVER_TRANSMITTING = 3,
  LORA_TRANSCEIVER_RECEPTION_STARTING = 4,
  LORA_TRANSCEIVER_RECEIVING = 5,
};

// Hand-over of a module line between the receive handler and the link.
extern volatile LORA_UART_STATE lora_uart_state;
extern LORA_CONFIGURATION_STATE lora_configuration_state;
// Read by the command executor: commands run only while the link is idle.
extern LORA_TRANSCEIVER_STATE lora_transceiver_state;
// A transmission was started since the last reception.
extern bool just_transmitted;
// Nothing to send: the next call starts a reception.
extern bool should_receive;
// Where the payload text begins inside a reception line (position 10); set when configuration
// completes.
extern sym* received_lora_data;

// The module's command lines as stored: puts adds the line feed after the carriage return.
extern const char lora_mac_pause[];
extern const char lora_radio_set_pwr[];
extern const char lora_radio_set_wdt[];
extern const char lora_radio_set_sync[];
extern const char lora_radio_rx[];
// The transmit command, with the outgoing queue's hexadecimal text as its argument.
extern const char lora_radio_tx[];

// The console prefixes of radio traffic.
extern const char lora_to_module_prefix[];
extern const char lora_from_module_prefix[];

// Sets every state variable to its initial value.
void configure_lora(void);
// One step of the link: starts one operation, or takes one complete module line, or does
// nothing. Never waits for the module.
void LoRa(void);
