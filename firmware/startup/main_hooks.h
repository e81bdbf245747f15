// SPDX-License-Identifier: MIT
// The hooks of the application module that the radio link calls at seven fixed points of every
// cycle, and the two printers of the printing table that belong to no sensor.
#pragma once

#include <cstdint>

#include "startup/config.h"

// Payloads received since start; never reset.
extern int32_t data_reception_count;
// Commands printed for the current payload; reset at every received payload.
extern int32_t command_count;

// Just before the receive command is sent: the incoming queue starts empty.
void do_this_before_every_lora_rx(void);
// When the module has accepted the receive command: the selected sensors are read into the
// data queue.
void do_this_during_every_lora_rx(void);
// When a reception ends with a payload: its commands go to the command queue and are printed
// with their numbers, then its data chunks are printed by source.
void do_this_after_getting_lora_data(void);
// When a reception ends, with or without a payload: the gathered data becomes the payload to
// transmit next.
void do_this_after_every_lora_rx(void);
void do_this_before_every_lora_tx(void);
void do_this_during_every_lora_tx(void);
// When the transmission ends, by success or error alike: the outgoing queue is emptied.
void do_this_after_every_lora_tx(void);

// The com and pic entries of the printing table.
void print_com_data(sym* data);
void print_pic_data(sym* data);
