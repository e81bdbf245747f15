// SPDX-License-Identifier: MIT
// The hooks that carry sensor data to the ground station: read while the module listens, moved
// to the outgoing queue when the reception ends.
#include <cstdio>

#include "commands/interrupt_config_Change_Notification.h"
#include "queues/buffer_config.h"
#include "sensors/alt_config.h"
#include "sensors/gam_config.h"
#include "sensors/lidar_config.h"
#include "startup/main_hooks.h"
#include "startup/uart_config.h"

void do_this_during_every_lora_rx(void) {
  __XC_UART = 3;
  if (current_data_out_mode == Send_ALT_Data || current_data_out_mode == Send_All_Data) {
    data_queue.enqueue(from_ALT, read_alt());
  }
  if (current_data_out_mode == Send_GAM_Data || current_data_out_mode == Send_All_Data) {
    data_queue.enqueue(from_GAM, read_gam());
  }
  if (current_data_out_mode == Send_LDR_Data || current_data_out_mode == Send_All_Data) {
    data_queue.enqueue(from_LDR, read_lidar());
  }
}

void do_this_after_every_lora_rx(void) {
  outgoing_queue.enqueue_lora_nybbles(data_queue.nybble);
  data_queue.set_empty();
}
