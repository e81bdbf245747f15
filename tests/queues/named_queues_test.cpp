// SPDX-License-Identifier: MIT
// The four system queues, their binding at start-up, and the printing table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "queues/buffer_config.h"
#include "startup/main_hooks.h"
#include "startup/uart_config.h"
#include "support/queue_invariants.h"
#include "support/rover.h"

using kt::nybble_text;
using kt::Rover;

namespace {

// One row pairs a queue with the free functions that belong in its members. The tests compare the
// bound members with these pointers, so a member bound to another queue's function is caught even
// though the signatures are identical.
struct Instance {
  const char* name;
  buffer* queue;
  bool (*is_empty)(void);
  void (*set_empty)(void);
  void (*enqueue)(src, sym*);
  sym* (*dequeue)(void);
  void (*add_nybble)(nyb);
  void (*add_symbol)(src, sym, bool);
  void (*enqueue_lora_nybbles)(nyb*);
};

// Each row holds the address of the global queue itself, so the loops see its live state. A queue
// added here is covered by every loop below.
const Instance kInstances[] = {
    {"incoming", &incoming_queue, incoming_queue_is_empty, empty_incoming_queue,
     enqueue_to_incoming_queue, dequeue_from_incoming_queue, add_nybble_to_incoming_queue,
     add_symbol_to_incoming_queue, enqueue_lora_nybbles_to_incoming_queue},
    {"outgoing", &outgoing_queue, outgoing_queue_is_empty, empty_outgoing_queue,
     enqueue_to_outgoing_queue, dequeue_from_outgoing_queue, add_nybble_to_outgoing_queue,
     add_symbol_to_outgoing_queue, enqueue_lora_nybbles_to_outgoing_queue},
    {"command", &command_queue, command_queue_is_empty, empty_command_queue,
     enqueue_to_command_queue, dequeue_from_command_queue, add_nybble_to_command_queue,
     add_symbol_to_command_queue, enqueue_lora_nybbles_to_command_queue},
    {"data", &data_queue, data_queue_is_empty, empty_data_queue, enqueue_to_data_queue,
     dequeue_from_data_queue, add_nybble_to_data_queue, add_symbol_to_data_queue,
     enqueue_lora_nybbles_to_data_queue},
};

// There is no Rover and no configure call, so the globals are read as they stand: whatever ran
// earlier in the process must have left or restored them unbound.
TEST(NamedQueues, StartUnboundInTheInitialState) {
  for (const Instance& q : kInstances) {
    SCOPED_TRACE(q.name);
    const buffer& b = *q.queue;
    EXPECT_EQ(b.symbol_index, 0);
    EXPECT_EQ(b.first_chunk_pointer_index, 0);
    // A last index below the first means no chunks: a loop from 0 to -1 runs zero times. The first
    // chunk then gets index 0.
    EXPECT_EQ(b.last_chunk_pointer_index, -1);
    EXPECT_EQ(b.nybble_index, 0);
    EXPECT_EQ(b.is_empty, nullptr);
    EXPECT_EQ(b.enqueue_lora_nybbles, nullptr);
  }
  const print_table none = {};
  // Comparing the whole table means one bound printer is enough to fail, whichever entry it is in.
  EXPECT_EQ(std::memcmp(&print, &none, sizeof print), 0);
}

TEST(NamedQueues, ConfigureBindsEachQueueToItsOwnFunctionsAndResetsIt) {
  Rover r;
  configure_uart();
  // Leftovers that the reset must clear.
  incoming_queue.last_chunk_pointer_index = 3;
  incoming_queue.chunk_pointer[3] = &incoming_queue.symbol[7];
  data_queue.nybble[0] = 'F';
  // Settling first lets characters still in flight reach the capture. Clearing without it would
  // leave late serial start-up text in front of the exact comparison below.
  r.settle();
  r.console_capture().clear();
  configure_buffers();
  r.settle();
  EXPECT_EQ(r.console(),
            "\n\rConfiguring Buffers...\n\r\n\n\r...Buffers Configuration Completed.\n\r");
  for (const Instance& q : kInstances) {
    SCOPED_TRACE(q.name);
    const buffer& b = *q.queue;
    EXPECT_EQ(b.is_empty, q.is_empty);
    EXPECT_EQ(b.set_empty, q.set_empty);
    EXPECT_EQ(b.enqueue, q.enqueue);
    EXPECT_EQ(b.dequeue, q.dequeue);
    EXPECT_EQ(b.add_nybble, q.add_nybble);
    EXPECT_EQ(b.add_symbol, q.add_symbol);
    EXPECT_EQ(b.enqueue_lora_nybbles, q.enqueue_lora_nybbles);
    EXPECT_TRUE(b.is_empty());
    EXPECT_EQ(nybble_text(b), "");
    EXPECT_EQ(kt::queue_fault(b), nullptr);
  }
}

// Every member reaches its own queue and no other.
TEST(NamedQueues, MembersActOnTheirOwnQueueOnly) {
  Rover r;
  configure_uart();
  configure_buffers();
  r.settle();
  r.console_capture().clear();
  // Each queue is filled and then drained within its own pass, so the check on the others holds
  // for queues already visited as well as those still to come.
  for (const Instance& q : kInstances) {
    SCOPED_TRACE(q.name);
    buffer& b = *q.queue;
    sym alt[] = {1, 2, 3, 4, 5, 0};
    b.enqueue(from_ALT, alt);
    // With true the call opens a new chunk and writes separator 00, source 01, then 09. With false
    // it appends 0A to that chunk, giving 0001090A.
    b.add_symbol(for_COM, 0x09, true);
    b.add_symbol(for_COM, 0x0A, false);
    nyb text[] = "0111";
    b.enqueue_lora_nybbles(text);
    // These two characters go in raw, with no source or separator, so they extend the text but add
    // no chunk to dequeue.
    b.add_nybble('E');
    b.add_nybble('F');
    for (const Instance& other : kInstances) {
      if (other.queue == q.queue) continue;
      EXPECT_EQ(nybble_text(*other.queue), "") << other.name;
    }
    EXPECT_EQ(nybble_text(b),
              "070102030405"
              "0001090A"
              "000111"
              "EF");
    // A dequeue returns the first data byte, one past the source. Symbol 0 is source 07 and 1 to 5
    // its data, 6 the separator, 7 the source and 8 the byte 09; the third chunk's separator,
    // source and data are 10, 11 and 12.
    EXPECT_EQ(b.dequeue(), &b.symbol[1]);
    EXPECT_EQ(b.dequeue(), &b.symbol[8]);
    EXPECT_FALSE(b.is_empty());
    EXPECT_EQ(b.dequeue(), &b.symbol[12]);
    EXPECT_TRUE(b.is_empty());  // drained: the queue started over
    EXPECT_EQ(nybble_text(b), "");
    b.add_nybble('1');
    b.set_empty();
    EXPECT_EQ(b.nybble_index, 0);
  }
  r.settle();
  EXPECT_EQ(r.console(), "");
}

TEST(NamedQueues, EmptyCommandQueueAnswersWithTheErrorText) {
  Rover r;
  configure_uart();
  configure_buffers();
  // An empty queue yields a pointer to this text, not null, so callers have to ask is_empty before
  // they treat the result as data.
  EXPECT_STREQ(reinterpret_cast<const char*>(dequeue_from_command_queue()),
               "[!] Error - The buffer is empty!");
}

// (The sensor printers' entries are checked with the sensors.)
TEST(NamedQueues, DataPrintingBindsThePrintersAndLeavesTheOthersUnbound) {
  Rover r;
  configure_uart();
  r.settle();
  r.console_capture().clear();
  configure_data_printing();
  r.settle();
  EXPECT_EQ(
      r.console(),
      "\n\rConfiguring Data_Printing...\n\r\n\n\r...Data_Printing Configuration Completed.\n\r");
  EXPECT_EQ(print.com, &print_com_data);
  EXPECT_EQ(print.pic, &print_pic_data);
  // These four stay null after configuration, so printing code must not call through them.
  EXPECT_EQ(print.lora, nullptr);
  EXPECT_EQ(print.pc, nullptr);
  EXPECT_EQ(print.ble, nullptr);
  EXPECT_EQ(print.gps, nullptr);
}

// At start-up the buffers are configured right after the serial ports, and the printing table
// just before the closing banner.
TEST(NamedQueues, StartUpConfiguresThemAtTheirPlaces) {
  Rover r;
  r.run_until(vb::ms(800));
  const std::string& log = r.console();
  // Each searched text includes its neighbour, the end of the UART message here and the closing
  // banner below, so a match proves the steps are adjacent and not merely present.
  const std::string buffers =
      "\n\n\r...UART Configuration Completed.\n\r"
      "\n\rConfiguring Buffers...\n\r\n\n\r...Buffers Configuration Completed.\n\r";
  const std::string printing =
      "\n\rConfiguring Data_Printing...\n\r\n\n\r...Data_Printing Configuration Completed.\n\r"
      "\n\r<>-------------------------------------<>\n\n\r";
  const size_t b = log.find(buffers);
  const size_t p = log.find(printing);
  ASSERT_NE(b, std::string::npos) << log;
  ASSERT_NE(p, std::string::npos) << log;
  EXPECT_LT(b, p);
  for (const Instance& q : kInstances) {
    SCOPED_TRACE(q.name);
    EXPECT_EQ(q.queue->dequeue, q.dequeue);
  }
}

}  // namespace
