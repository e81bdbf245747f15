// SPDX-License-Identifier: MIT
// The data gathering hooks: the sensors selected are read while the module listens, their bytes
// become the payload of the next transmission, and the transmission's end empties it.
#include <gtest/gtest.h>

#include <string>

#include "radio/radio_fixture.h"
#include "sensors/i2c_config.h"

using kt::RadioPort;

namespace {

class DataHooks : public RadioPort {
 protected:
  void SetUp() override {
    RadioPort::SetUp();
    configure_iic();  // the board's sensor models answer on the bus
    clear();
  }
  std::string text(const buffer& b) { return reinterpret_cast<const char*>(b.nybble); }
};

}  // namespace

TEST_F(DataHooks, EachSelectionQueuesItsSensorsInOrder) {
  struct Case {
    command mode;
    std::string sources;  // the chunks' source digits, in order
    size_t characters;
  };
  const Case cases[] = {
      {Send_All_Data, "784", 36}, {Send_LDR_Data, "4", 6}, {Send_ALT_Data, "7", 12},
      {Send_GAM_Data, "8", 14},   {Send_GPS_Data, "", 0},  {Send_BLE_Data, "", 0},
      {Send_PIC_Data, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    current_data_out_mode = c.mode;
    data_queue.set_empty();
    outgoing_queue.set_empty();
    do_this_during_every_lora_rx();
    std::string sources;
    for (int32_t i = data_queue.first_chunk_pointer_index; i <= data_queue.last_chunk_pointer_index;
         ++i) {
      sources += static_cast<char>('0' + data_queue.chunk_pointer[i][-1]);
    }
    EXPECT_EQ(sources, c.sources);
    const std::string gathered = text(data_queue);
    EXPECT_EQ(gathered.size(), c.characters) << gathered;
    do_this_after_every_lora_rx();
    EXPECT_EQ(text(outgoing_queue), gathered) << "the same chunks move to the outgoing queue";
    EXPECT_TRUE(data_queue.is_empty());
    EXPECT_EQ(outgoing_queue.is_empty(), c.characters == 0);
    do_this_after_every_lora_tx();
    EXPECT_TRUE(outgoing_queue.is_empty());
    EXPECT_EQ(__XC_UART, 3);
  }
}

TEST_F(DataHooks, AReceptionWithoutPayloadStillMovesTheGatheredData) {
  current_data_out_mode = Send_LDR_Data;
  lora_configuration_state = LORA_CONFIGURATION_COMPLETE;
  lora_transceiver_state = LORA_TRANSCEIVER_RECEPTION_STARTING;
  received_lora_data = &lora_received_string[10];
  lora_uart_state = LORA_UART_STRING_READ;
  from_module("ok\r\n");
  LoRa();
  from_module("radio_err\r\n");
  LoRa();
  EXPECT_EQ(text(outgoing_queue).substr(0, 2), "04");
  EXPECT_EQ(text(outgoing_queue).size(), 6u);
  clear();
  LoRa();
  EXPECT_EQ(to_module(), "radio tx " + text(outgoing_queue) + "\r\n");
  // The transmission fails: its data is not sent again.
  from_module("ok\r\n");
  LoRa();
  from_module("radio_err\r\n");
  LoRa();
  EXPECT_TRUE(outgoing_queue.is_empty());
  clear();
  LoRa();
  EXPECT_EQ(to_module(), "radio rx 150\r\n");
}
