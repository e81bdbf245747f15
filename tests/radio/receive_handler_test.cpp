// SPDX-License-Identifier: MIT
// The radio port's receive handler: one line buffer, handed over through lora_uart_state.
#include <gtest/gtest.h>

#include <string>

#include "radio/radio_fixture.h"

using kt::RadioPort;

namespace {

struct BufferCase {
  const char* name;
  LORA_UART_STATE before;  // the hand-over state when the characters start
  std::string sent;        // by the module, in order
  std::string buffer;      // the text the buffer then holds, up to its terminator
  unsigned index;
  LORA_UART_STATE after;
};

}  // namespace

TEST_F(RadioPort, ReceiveBufferCases) {
  const std::string kLong(600, 'X');
  const BufferCase cases[] = {
      {"one line", LORA_UART_RECEIVING_STRING, "ok\r\n", "ok\r\n", 0, LORA_UART_STRING_RECEIVED},
      {"a zero character is dropped", LORA_UART_STRING_READ, std::string("o\0k\r\n", 5), "ok\r\n",
       0, LORA_UART_STRING_RECEIVED},
      {"a line taken, then a shorter one from position 0", LORA_UART_STRING_READ, "radio_err\r\n",
       "radio_err\r\n", 0, LORA_UART_STRING_RECEIVED},
      {"characters gather until the line feed", LORA_UART_STRING_READ, "radio_r", "radio_r", 7,
       LORA_UART_STRING_READ},
      {"a carriage return alone ends nothing", LORA_UART_STRING_READ, "ok\r", "ok\r", 3,
       LORA_UART_STRING_READ},
      {"two lines in a row, the first not taken: a single line feed is left", LORA_UART_STRING_READ,
       "ok\r\nradio_tx_ok\r\n", "\n", 0, LORA_UART_STRING_RECEIVED},
      {"an over-long line keeps its first 517 characters and ends at its line feed",
       LORA_UART_STRING_READ, kLong + "\r\n", std::string(517, 'X') + "\n", 0,
       LORA_UART_STRING_RECEIVED},
      {"a line of exactly 518 characters fits whole", LORA_UART_STRING_READ,
       std::string(516, 'Y') + "\r\n", std::string(516, 'Y') + "\r\n", 0,
       LORA_UART_STRING_RECEIVED},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A longer line before each case shows that nothing of it is left behind.
    lora_uart_state = LORA_UART_STRING_READ;
    from_module("radio_rx  0109000111\r\n");
    lora_uart_state = c.before;
    from_module(c.sent);
    if (c.after == LORA_UART_STRING_READ) {
      // No line end yet: compare what has been stored so far.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(lora_received_string), c.index),
                c.buffer);
    } else {
      EXPECT_EQ(line(), c.buffer);
    }
    EXPECT_EQ(lora_received_string_index, c.index);
    EXPECT_EQ(lora_uart_state, c.after);
    EXPECT_EQ(lora_received_string[kLoraLineSize - 1], 0) << "the last position holds the end";
  }
}

TEST_F(RadioPort, OverLongLinesAreCountedAndTheNextLineIsWhole) {
  lora_uart_state = LORA_UART_STRING_READ;
  from_module(std::string(2000, 'Z') + "\r\n");
  EXPECT_EQ(lora_uart_truncated_lines, 1u);
  EXPECT_EQ(line().size(), 518u);
  lora_uart_state = LORA_UART_STRING_READ;
  from_module("ok\r\n");
  EXPECT_EQ(line(), "ok\r\n");
  EXPECT_EQ(lora_uart_truncated_lines, 1u);
}

TEST_F(RadioPort, AnOverrunIsClearedAndCountedAndReceptionGoesOn) {
  lora_uart_state = LORA_UART_STRING_READ;
  // Twelve characters while the handler does not run: the port's 8-character buffer overflows.
  burst_from_module("0123456789AB");
  ASSERT_EQ(rover.board().uart(2).stats().overrun_events, 1u);
  while (rover.board().uart(2).fifo_count() > 0) LoRa_UART_Interrupt_Event();
  EXPECT_EQ(lora_uart_overruns, 1u);
  EXPECT_EQ(rover.reg(0xBF806810) & 0x2u, 0u) << "U2STA OERR cleared";
  from_module("\r\n");
  EXPECT_EQ(line(), "01234567\r\n") << "what the port's buffer held, then the line end";
  lora_uart_state = LORA_UART_STRING_READ;
  from_module("ok\r\n");
  EXPECT_EQ(lora_uart_state, LORA_UART_STRING_RECEIVED);
  EXPECT_EQ(line(), "ok\r\n") << "the port receives again";
}

TEST_F(RadioPort, HandlerLeavesTheConsoleSelectionAsItFoundIt) {
  lora_uart_state = LORA_UART_STRING_READ;
  for (int32_t selection : {2, 3, 6}) {
    __XC_UART = selection;
    from_module("ok\r\n");
    EXPECT_EQ(__XC_UART, selection);
  }
  EXPECT_EQ(console(), "") << "the receive path prints nothing";
}
