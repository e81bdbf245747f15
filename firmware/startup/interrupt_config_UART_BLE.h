// SPDX-License-Identifier: MIT
// The Bluetooth module's receive interrupt (UART6, vector 50, priority 6): every character from
// the Bluetooth module is forwarded to the PC console.
#pragma once

#include <cstdint>

void configure_BLE_UART_interrupts(void);
void BLE_UART_Interrupt_Event(void);

// The Bluetooth port receives at 115200 bps and the console sends at 57600 bps. The handler
// forwards a character at once when the console's transmitter is free; otherwise it keeps it in
// a buffer that the main loop empties onto the console, so the handler never waits.
void BLE_forward_pending(void);

inline constexpr uint32_t kBleForwardBufferSize = 256;
// Characters dropped because the forwarding buffer was full, and receive overruns recovered.
extern volatile uint32_t ble_forward_dropped;
extern volatile uint32_t ble_uart_overruns;
