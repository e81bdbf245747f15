// SPDX-License-Identifier: MIT
#include "radio/lora_config.h"

#include <atomic>
#include <cstdio>

#include "drive/interrupt_config_Timer_PWM.h"
#include "queues/buffer_config.h"
#include "radio/interrupt_config_UART_LoRa.h"
#include "startup/main_hooks.h"
#include "startup/uart_config.h"

volatile LORA_UART_STATE lora_uart_state = LORA_UART_RECEIVING_STRING;
LORA_CONFIGURATION_STATE lora_configuration_state = LORA_CONFIGURATION_NOT_CONFIGURED;
LORA_TRANSCEIVER_STATE lora_transceiver_state = LORA_TRANSCEIVER_NOT_ENABLED;
bool just_transmitted = false;
bool should_receive = false;
sym* received_lora_data = nullptr;

const char lora_mac_pause[] = "mac pause\r";
const char lora_radio_set_pwr[] = "radio set pwr 20\r";
const char lora_radio_set_wdt[] = "radio set wdt 0\r";
const char lora_radio_set_sync[] = "radio set sync 12\r";
const char lora_radio_rx[] = "radio rx 150\r";
const char lora_radio_tx[] = "radio tx %s\r\n";

const char lora_to_module_prefix[] = "[Rover]\t[PIC32 -> LoRa]:\t";
const char lora_from_module_prefix[] = "[Rover]\t[LoRa -> PIC32]:\t";

namespace {

// The module answers every command within milliseconds, ends a reception within its window of
// 150 symbols (4.9 s at spreading factor 12) plus the time on air of a packet that began at the
// window's end, and a transmission within the time on air of the longest payload (about 9 s).
// An answer that does not come in these bounds was lost on the line or never sent: the link
// reports it and goes on, so that a silent module cannot keep every later command from running.
constexpr uint32_t kAnswerBoundPeriods = 1000 / kPwmPeriodMs;    // first answer: 1 s
constexpr uint32_t kEndBoundPeriods = 15000 / kPwmPeriodMs;      // end of rx or tx: 15 s
uint32_t operation_started = 0;  // pwm_periods when the link entered its current state

void enter(LORA_TRANSCEIVER_STATE s) {
  lora_transceiver_state = s;
  operation_started = pwm_periods;
}

// Where a reception report carries its payload text.
constexpr ind kPayloadPosition = 10;
// A reception report whose character here is "e" ("radio_err") carries nothing.
constexpr ind kReceptionErrorPosition = 6;

// Echoes a stored command line on the console (verbose), then sends it to the module. The
// console is selected again afterwards, so that no later console text can reach the module.
// The handlers that select another port put back the selection they found, so the command
// stays on the radio port from its first character to its line feed.
void send_command(const char* text) {
  if (verbose_mode) {
    __XC_UART = 3;
    printf("%s", lora_to_module_prefix);
    puts(text);
  }
  __XC_UART = 2;
  puts(text);
  __XC_UART = 3;
}

void send_transmit_command(void) {
  const char* payload = reinterpret_cast<const char*>(outgoing_queue.nybble);
  if (verbose_mode) {
    __XC_UART = 3;
    printf("%s", lora_to_module_prefix);
    printf(lora_radio_tx, payload);
  }
  __XC_UART = 2;
  printf(lora_radio_tx, payload);
  __XC_UART = 3;
}

void start_operation(void) {
  if (just_transmitted || should_receive) {
    do_this_before_every_lora_rx();
    enter(LORA_TRANSCEIVER_RECEPTION_STARTING);
    send_command(lora_radio_rx);
    just_transmitted = false;
    should_receive = false;
  } else if (outgoing_queue.is_empty()) {
    should_receive = true;
  } else {
    do_this_before_every_lora_tx();
    enter(LORA_TRANSCEIVER_TRANSMISSION_STARTING);
    send_transmit_command();
    just_transmitted = true;
  }
}

// The configuration dialogue: each accepted answer moves on one step, before the next command
// goes out. A line that does not begin as the step expects is ignored.
void configure_step(sym first) {
  switch (lora_configuration_state) {
    case LORA_CONFIGURATION_NOT_CONFIGURED:
      if (first != 'R') return;
      lora_configuration_state = LORA_CONFIGURATION_PAUSING_LORAWAN;
      send_command(lora_mac_pause);
      return;
    case LORA_CONFIGURATION_PAUSING_LORAWAN:
      if (first != '4') return;
      lora_configuration_state = LORA_CONFIGURATION_SETTING_RADIO_POWER;
      send_command(lora_radio_set_pwr);
      return;
    case LORA_CONFIGURATION_SETTING_RADIO_POWER:
      if (first != 'o') return;
      lora_configuration_state = LORA_CONFIGURATION_SETTING_WATCHDOG_TIMER;
      send_command(lora_radio_set_wdt);
      return;
    case LORA_CONFIGURATION_SETTING_WATCHDOG_TIMER:
      if (first != 'o') return;
      lora_configuration_state = LORA_CONFIGURATION_SETTING_SYNC_WORD;
      send_command(lora_radio_set_sync);
      return;
    case LORA_CONFIGURATION_SETTING_SYNC_WORD:
      if (first != 'o') return;
      lora_configuration_state = LORA_CONFIGURATION_COMPLETE;
      received_lora_data = &lora_received_string[kPayloadPosition];
      __XC_UART = 3;
      printf("\t...LoRa configuration complete...\n\r");
      enter(LORA_TRANSCEIVER_IDLE);
      return;
    default:
      return;
  }
}

void take_line(void) {
  const sym first = lora_received_string[0];
  switch (lora_transceiver_state) {
    case LORA_TRANSCEIVER_NOT_ENABLED:
      configure_step(first);
      return;
    case LORA_TRANSCEIVER_TRANSMISSION_STARTING:
      if (first != 'o') return;
      enter(LORA_TRANSCEIVER_TRANSMITTING);
      do_this_during_every_lora_tx();
      return;
    case LORA_TRANSCEIVER_TRANSMITTING:
      if (first != 'r') return;
      enter(LORA_TRANSCEIVER_IDLE);
      do_this_after_every_lora_tx();
      return;
    case LORA_TRANSCEIVER_RECEPTION_STARTING:
      if (first != 'o') return;
      enter(LORA_TRANSCEIVER_RECEIVING);
      if (verbose_mode) {
        __XC_UART = 3;
        printf("\t...LoRa module waiting to receive...\n\r");
      }
      do_this_during_every_lora_rx();
      return;
    case LORA_TRANSCEIVER_RECEIVING:
      if (first != 'r') return;
      enter(LORA_TRANSCEIVER_IDLE);
      if (lora_received_string[kReceptionErrorPosition] == 'e') {
        if (verbose_mode) {
          __XC_UART = 3;
          printf("\t...no LoRa data received yet.\n\n\r");
        }
      } else {
        do_this_after_getting_lora_data();
      }
      do_this_after_every_lora_rx();
      return;
    default:  // idle: the line is only echoed
      return;
  }
}

// Ends an operation whose answer did not come in time, as if the module had ended it.
void supervise(void) {
  const uint32_t waited = pwm_periods - operation_started;
  const char* what = nullptr;
  switch (lora_transceiver_state) {
    case LORA_TRANSCEIVER_RECEPTION_STARTING:
      if (waited <= kAnswerBoundPeriods) return;
      what = "the receive command";
      should_receive = true;  // try again
      break;
    case LORA_TRANSCEIVER_RECEIVING:
      if (waited <= kEndBoundPeriods) return;
      what = "the end of the reception";
      break;
    case LORA_TRANSCEIVER_TRANSMISSION_STARTING:
      if (waited <= kAnswerBoundPeriods) return;
      what = "the transmit command";
      break;
    case LORA_TRANSCEIVER_TRANSMITTING:
      if (waited <= kEndBoundPeriods) return;
      what = "the end of the transmission";
      break;
    default:
      return;
  }
  const LORA_TRANSCEIVER_STATE was = lora_transceiver_state;
  enter(LORA_TRANSCEIVER_IDLE);
  __XC_UART = 3;
  printf("\t[!] Error - The LoRa module did not answer %s in time; the link goes on.\n\r", what);
  if (was == LORA_TRANSCEIVER_RECEIVING) do_this_after_every_lora_rx();
  if (was == LORA_TRANSCEIVER_TRANSMISSION_STARTING || was == LORA_TRANSCEIVER_TRANSMITTING) {
    do_this_after_every_lora_tx();  // the data is not sent again, as after an error line
  }
  lora_uart_state = LORA_UART_STRING_READ;  // nothing waits: the link is ready
}

}  // namespace

void configure_lora(void) {
  lora_uart_state = LORA_UART_RECEIVING_STRING;
  lora_configuration_state = LORA_CONFIGURATION_NOT_CONFIGURED;
  lora_transceiver_state = LORA_TRANSCEIVER_NOT_ENABLED;
  just_transmitted = false;
  should_receive = false;
}

void LoRa(void) {
  const LORA_UART_STATE uart_state = lora_uart_state;
  if (lora_transceiver_state == LORA_TRANSCEIVER_IDLE && uart_state == LORA_UART_STRING_READ) {
    start_operation();
  } else if (uart_state == LORA_UART_STRING_RECEIVED) {
    lora_uart_state = LORA_UART_STRING_READ;
    // The line was complete before the handler flagged it: read it afresh from here on.
    std::atomic_signal_fence(std::memory_order_acquire);
    if (verbose_mode) {
      __XC_UART = 3;
      printf("%s", lora_from_module_prefix);
      printf("%s", reinterpret_cast<const char*>(lora_received_string));
    }
    take_line();
  } else {
    supervise();
  }
}
