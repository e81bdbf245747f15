// SPDX-License-Identifier: MIT
// The link state machine, one call of LoRa() at a time: the configuration dialogue, the
// transitions after it (with the lines it ignores and the states in which it waits), the
// alternation of receptions and transmissions, and the transmit line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "radio/radio_fixture.h"

using kt::RadioPort;

namespace {

// The console shows each line to or from the module behind one of these prefixes. Expected texts
// are built as prefix plus line, and the line brings its own line end.
const std::string kOut = "[Rover]\t[PIC32 -> LoRa]:\t";
const std::string kIn = "[Rover]\t[LoRa -> PIC32]:\t";

// A row gives the state before one call of LoRa(), the line waiting for it, and everything the
// call may change or print. The echo of the line is left out of the console field because the test
// adds it itself.
struct LinkCase {
  const char* name;
  LORA_CONFIGURATION_STATE config;
  LORA_TRANSCEIVER_STATE link;
  bool just_transmitted, should_receive, data_waiting;
  const char* line;  // the module's line before the call; nullptr: none, the link is ready
  LORA_CONFIGURATION_STATE config_after;
  LORA_TRANSCEIVER_STATE link_after;
  bool just_transmitted_after, should_receive_after;
  std::string sent;     // to the module by this call
  std::string console;  // after the echo of the line, if any
};

// The outgoing queue's text when data waits: the lidar's chunk.
const char kWaitingData[] = "04012C";

// Puts the link straight into a chosen state, without playing through the dialogue that normally
// leads there.
class Link : public RadioPort {
 protected:
  void SetUp() override {
    RadioPort::SetUp();
    current_data_out_mode = Send_GPS_Data;  // no sensor is read in these cases
  }
  void set_up(const LinkCase& c) {
    lora_configuration_state = c.config;
    lora_transceiver_state = c.link;
    just_transmitted = c.just_transmitted;
    should_receive = c.should_receive;
    // "radio_rx  " with its two spaces is ten characters, so a payload starts at index 10. Jumping
    // into the configured state skips the dialogue that sets this pointer, so it is set by hand.
    if (c.config == LORA_CONFIGURATION_COMPLETE) received_lora_data = &lora_received_string[10];
    // Emptied in each row, since data left from an earlier one would turn an expected reception
    // into a transmission.
    outgoing_queue.set_empty();
    if (c.data_waiting)
      outgoing_queue.enqueue_lora_nybbles(reinterpret_cast<nyb*>(const_cast<char*>(kWaitingData)));
    // This state says the previous line has been taken. If no new line follows, LoRa() is free to
    // start an operation from it.
    lora_uart_state = LORA_UART_STRING_READ;
    if (c.line != nullptr) from_module(c.line);
    // Cleared last, so that only what the one call under test sends and prints is compared.
    clear();
  }
};

}  // namespace

TEST_F(Link, TransitionTable) {
  using C = LORA_CONFIGURATION_STATE;
  // Each middle state is named for the command already sent and waits for its answer: the start-up
  // line sends "mac pause" and moves to kPause, and the answer to that sends the power setting and
  // moves to kPwr.
  const C kNot = LORA_CONFIGURATION_NOT_CONFIGURED, kPause = LORA_CONFIGURATION_PAUSING_LORAWAN,
          kPwr = LORA_CONFIGURATION_SETTING_RADIO_POWER,
          kWdt = LORA_CONFIGURATION_SETTING_WATCHDOG_TIMER,
          kSync = LORA_CONFIGURATION_SETTING_SYNC_WORD, kDone = LORA_CONFIGURATION_COMPLETE;
  // The two starting states wait for the module's first answer, which accepts or refuses the
  // command. The other two active states wait for the second line, which reports the outcome.
  const LORA_TRANSCEIVER_STATE kOff = LORA_TRANSCEIVER_NOT_ENABLED, kIdle = LORA_TRANSCEIVER_IDLE,
                               kTxStart = LORA_TRANSCEIVER_TRANSMISSION_STARTING,
                               kTx = LORA_TRANSCEIVER_TRANSMITTING,
                               kRxStart = LORA_TRANSCEIVER_RECEPTION_STARTING,
                               kRx = LORA_TRANSCEIVER_RECEIVING;
  // Unexpected answers leave the state as it was and send nothing. From idle, a reception starts
  // if just_transmitted or should_receive is set, and that start clears both. Otherwise waiting
  // data starts a transmission, which sets just_transmitted so that a reception must come next.
  // With neither flag nor data, a call only sets should_receive and the reception starts one call
  // later.
  const LinkCase cases[] = {
      // The configuration dialogue.
      {"start-up line", kNot, kOff, false, false, false, "RLM 1.0.0 virtual module\r\n", kPause,
       kOff, false, false, "mac pause\r\n", kOut + "mac pause\r\n"},
      {"an answer before the start-up line is ignored", kNot, kOff, false, false, false, "ok\r\n",
       kNot, kOff, false, false, "", ""},
      {"pause answered", kPause, kOff, false, false, false, "4294967245\r\n", kPwr, kOff, false,
       false, "radio set pwr 20\r\n", kOut + "radio set pwr 20\r\n"},
      {"pause not answered with a number starting 4", kPause, kOff, false, false, false,
       "invalid_param\r\n", kPause, kOff, false, false, "", ""},
      {"power set", kPwr, kOff, false, false, false, "ok\r\n", kWdt, kOff, false, false,
       "radio set wdt 0\r\n", kOut + "radio set wdt 0\r\n"},
      {"watchdog set", kWdt, kOff, false, false, false, "ok\r\n", kSync, kOff, false, false,
       "radio set sync 12\r\n", kOut + "radio set sync 12\r\n"},
      {"watchdog refused: the link waits", kWdt, kOff, false, false, false, "invalid_param\r\n",
       kWdt, kOff, false, false, "", ""},
      {"sync word set: configuration complete", kSync, kOff, false, false, false, "ok\r\n", kDone,
       kIdle, false, false, "", "\t...LoRa configuration complete...\n\r"},
      // After configuration.
      {"ready, nothing to send: only should_receive is set", kDone, kIdle, false, false, false,
       nullptr, kDone, kIdle, false, true, "", ""},
      {"ready with should_receive: reception starts", kDone, kIdle, false, true, false, nullptr,
       kDone, kRxStart, false, false, "radio rx 150\r\n", kOut + "radio rx 150\r\n"},
      {"ready after a transmission: reception first, data or not", kDone, kIdle, true, false, true,
       nullptr, kDone, kRxStart, false, false, "radio rx 150\r\n", kOut + "radio rx 150\r\n"},
      {"ready with data waiting: transmission with the outgoing text", kDone, kIdle, false, false,
       true, nullptr, kDone, kTxStart, true, false, "radio tx 04012C\r\n",
       kOut + "radio tx 04012C\r\n"},
      {"a line while idle is only echoed", kDone, kIdle, false, true, false, "radio_err\r\n", kDone,
       kIdle, false, true, "", ""},
      {"transmit accepted", kDone, kTxStart, true, false, true, "ok\r\n", kDone, kTx, true, false,
       "", ""},
      {"transmit refused: the link waits", kDone, kTxStart, true, false, true, "busy\r\n", kDone,
       kTxStart, true, false, "", ""},
      {"a first answer again while transmitting changes nothing", kDone, kTx, true, false, true,
       "ok\r\n", kDone, kTx, true, false, "", ""},
      {"transmission ended", kDone, kTx, true, false, true, "radio_tx_ok\r\n", kDone, kIdle, true,
       false, "", ""},
      {"transmission ended by an error, handled alike", kDone, kTx, true, false, true,
       "radio_err\r\n", kDone, kIdle, true, false, "", ""},
      {"receive accepted", kDone, kRxStart, false, false, false, "ok\r\n", kDone, kRx, false, false,
       "", "\t...LoRa module waiting to receive...\n\r"},
      {"receive refused: the link waits", kDone, kRxStart, false, false, false, "invalid_param\r\n",
       kDone, kRxStart, false, false, "", ""},
      {"a first answer again while receiving changes nothing", kDone, kRx, false, false, false,
       "ok\r\n", kDone, kRx, false, false, "", ""},
      {"reception ended empty", kDone, kRx, false, false, false, "radio_err\r\n", kDone, kIdle,
       false, false, "", "\t...no LoRa data received yet.\n\n\r"},
      {"reception ended with a payload", kDone, kRx, false, false, false, "radio_rx  0111\r\n",
       kDone, kIdle, false, false, "",
       "\tLoRa Reception: 1\n\r\tcp: 11\n\rCommand 0: < Stop Rover >\n\r"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so every row writes the states, both flags and the outgoing
    // queue anew and does not lean on the row before.
    set_up(c);
    LoRa();
    EXPECT_EQ(lora_configuration_state, c.config_after);
    EXPECT_EQ(lora_transceiver_state, c.link_after);
    EXPECT_EQ(just_transmitted, c.just_transmitted_after);
    EXPECT_EQ(should_receive, c.should_receive_after);
    // Holds for rows with and without a line: a waiting line has been taken by the end of the
    // call, so the next one can be handled.
    EXPECT_EQ(lora_uart_state, LORA_UART_STRING_READ);
    EXPECT_EQ(to_module(), c.sent);
    const std::string echo = c.line != nullptr ? kIn + c.line : "";
    EXPECT_EQ(console(), echo + c.console);
    // Sending a command needs the module's UART selected. If the selection were left there, later
    // printed text would go to the module.
    EXPECT_EQ(__XC_UART, 3) << "the console is selected again after every step";
  }
}

TEST_F(Link, WithoutACompleteLineTheLinkWaitsAndTouchesNothing) {
  lora_configuration_state = LORA_CONFIGURATION_COMPLETE;
  lora_transceiver_state = LORA_TRANSCEIVER_IDLE;
  should_receive = true;
  // Idle with should_receive set would start a reception at once if the last line had been taken;
  // only this state holds the link back.
  lora_uart_state = LORA_UART_RECEIVING_STRING;  // as at start: no line taken yet
  // The count is taken after all the setting up, so that any register access by the five calls
  // shows as a difference.
  const uint64_t accesses = rover.cpu().accesses();
  for (int i = 0; i < 5; ++i) LoRa();
  EXPECT_EQ(rover.cpu().accesses(), accesses) << "an idle step reaches no register";
  EXPECT_EQ(to_module(), "");
  EXPECT_EQ(lora_transceiver_state, LORA_TRANSCEIVER_IDLE);
}

TEST_F(Link, AWaitingLineIsHandledBeforeAnyOperationStarts) {
  lora_configuration_state = LORA_CONFIGURATION_COMPLETE;
  lora_transceiver_state = LORA_TRANSCEIVER_IDLE;
  // Two things are due at once, a reception to start and a line to take. One call does only one of
  // them, and the line goes first.
  should_receive = true;
  lora_uart_state = LORA_UART_STRING_READ;
  from_module("radio_err\r\n");
  clear();
  LoRa();
  EXPECT_EQ(to_module(), "") << "this call only takes the line";
  LoRa();
  EXPECT_EQ(to_module(), "radio rx 150\r\n");
}

TEST_F(Link, StartUpDialogueLineByLine) {
  // Five answers for four commands, because the first is the start-up line, which the module sends
  // unprompted. The three "ok" lines answer the power, watchdog and sync word settings in turn.
  const std::vector<std::string> answers = {"RLM 1.0.0 virtual module\r\n", "4294967245\r\n",
                                            "ok\r\n", "ok\r\n", "ok\r\n"};
  for (const std::string& a : answers) {
    // Nothing is cleared between steps, so the two comparisons below see the whole exchange in
    // order.
    from_module(a);
    LoRa();
  }
  LoRa();  // sets should_receive
  LoRa();  // the first reception
  EXPECT_EQ(to_module(),
            "mac pause\r\nradio set pwr 20\r\nradio set wdt 0\r\nradio set sync 12\r\n"
            "radio rx 150\r\n");
  EXPECT_EQ(console(), kIn + answers[0] + kOut + "mac pause\r\n" + kIn + answers[1] + kOut +
                           "radio set pwr 20\r\n" + kIn + answers[2] + kOut +
                           "radio set wdt 0\r\n" + kIn + answers[3] + kOut +
                           "radio set sync 12\r\n" + kIn + answers[4] +
                           "\t...LoRa configuration complete...\n\r" + kOut + "radio rx 150\r\n");
  EXPECT_EQ(received_lora_data, &lora_received_string[10]);
  EXPECT_EQ(lora_transceiver_state, LORA_TRANSCEIVER_RECEPTION_STARTING);
}

TEST_F(Link, ConfigurationCompleteIsPrintedWithoutVerboseModeAndNothingElseIs) {
  // Turns off the echo in both directions and the progress notices. The commands themselves must
  // still go out.
  verbose_mode = false;
  lora_configuration_state = LORA_CONFIGURATION_SETTING_SYNC_WORD;
  lora_uart_state = LORA_UART_STRING_READ;
  from_module("ok\r\n");
  clear();
  LoRa();
  EXPECT_EQ(console(), "\t...LoRa configuration complete...\n\r");
  // Two calls are needed: the first finds nothing to send and sets should_receive, the second
  // starts the reception.
  LoRa();
  LoRa();
  EXPECT_EQ(to_module(), "radio rx 150\r\n");
  EXPECT_EQ(console(), "\t...LoRa configuration complete...\n\r") << "no echo";
}

// A minimal module: every reception ends with `reception`, every transmission succeeds.
class Alternation : public Link {
 protected:
  // Calls LoRa() and answers each command it sends, until `commands` commands went out.
  std::vector<std::string> run(int commands, const std::string& reception) {
    std::vector<std::string> seen;
    lora_configuration_state = LORA_CONFIGURATION_COMPLETE;
    lora_transceiver_state = LORA_TRANSCEIVER_IDLE;
    received_lora_data = &lora_received_string[10];
    // With the last line marked as taken, the first LoRa() call may start an operation without any
    // line from the module.
    lora_uart_state = LORA_UART_STRING_READ;
    // to_module() returns everything sent so far, so this marks how much has been handled. After
    // one "radio rx 150" with its line end it is 14, and the next command is read from there.
    size_t consumed = 0;
    // The guard ends the loop if the link stops sending. The list then comes back short and the
    // caller's comparison fails, where otherwise the test would hang.
    for (int guard = 0; guard < 1000 && static_cast<int>(seen.size()) < commands; ++guard) {
      LoRa();
      const std::string sent = to_module();
      // Some calls send nothing, such as the one that only sets should_receive, and those must not
      // be answered.
      if (sent.size() == consumed) continue;
      const std::string cmd = sent.substr(consumed);
      consumed = sent.size();
      seen.push_back(cmd);
      // Every command gets two lines, acceptance and outcome. Each needs its own LoRa() call,
      // because one call takes one line.
      from_module("ok\r\n");
      LoRa();
      if (cmd.rfind("radio rx", 0) == 0) {
        if (gather_lidar) {
          // This has to happen before the reception's closing line, since the end of a reception
          // is what moves the data queue into the outgoing queue. The literal's own terminating
          // zero ends the chunk, so the text becomes 04012C.
          data_queue.enqueue(from_LDR, reinterpret_cast<sym*>(const_cast<char*>("\x01\x2C")));
        }
        from_module(reception);
      } else {
        from_module("radio_tx_ok\r\n");
      }
      LoRa();
    }
    return seen;
  }
  // Off unless a test sets it before run(), so by default a reception gathers nothing.
  bool gather_lidar = false;
};

TEST_F(Alternation, DataAfterEveryReceptionMeansATransmissionAfterEach) {
  // The data a reception gathers is put into the data queue by hand here (this board's sensors
  // are not set up), as the during-reception hook would.
  gather_lidar = true;
  // Six commands make three full pairs. The first is a reception because the outgoing queue starts
  // empty; after that each reception leaves data to send, and each transmission forces a
  // reception.
  const std::vector<std::string> seen = run(6, "radio_err\r\n");
  const std::vector<std::string> expected = {"radio rx 150\r\n", "radio tx 04012C\r\n",
                                             "radio rx 150\r\n", "radio tx 04012C\r\n",
                                             "radio rx 150\r\n", "radio tx 04012C\r\n"};
  EXPECT_EQ(seen, expected);
}

TEST_F(Alternation, NothingToSendMeansReceptionsOnly) {
  // The fixture selects Send_GPS_Data, for which no sensor is read, so the outgoing queue stays
  // empty and each idle period ends in another reception.
  const std::vector<std::string> seen = run(4, "radio_err\r\n");
  EXPECT_EQ(seen, std::vector<std::string>(4, "radio rx 150\r\n"));
}

TEST_F(Alternation, AReceivedPayloadDoesNotItselfCauseATransmission) {
  // The payload is one command chunk, source 01 with value 09. Handling it leaves nothing waiting
  // to be sent, so the next command is again a reception.
  const std::vector<std::string> seen = run(3, "radio_rx  0109\r\n");
  EXPECT_EQ(seen, std::vector<std::string>(3, "radio rx 150\r\n"));
  // Each of the three receptions carried a payload, and each is counted once.
  EXPECT_EQ(data_reception_count, 3);
}
