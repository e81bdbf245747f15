// SPDX-License-Identifier: MIT
// The radio module on UART2: a LoRa transceiver driven by ASCII command lines. Held in reset
// by LORA_nRESET it says nothing; some time after the release it sends its start-up line. It
// answers every command line (ending in carriage return and line feed) with one line, and the
// receive and transmit commands with a second line when the operation ends. Scripted faults
// make it fall silent, garble answers, fail transmissions or say more than it is asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/board.h"
#include "devices/lora_air.h"
#include "periph/uart.h"

namespace vb {

struct RadioFault {
  enum class Kind {
    kSilence,         // nothing is sent between `from` and `until`
    kWrongFirstChar,  // answers begin with `first` in place of their own first character
    kTxError,         // transmissions end with "radio_err" and never reach the air
    kUnsolicited,     // `text` as an extra line at `at` (then `every`, `count` times)
    kLongLine,        // an extra line of `length` characters at `at`
    kNoLineFeed,      // answers end with a carriage return only
  };
  Kind kind = Kind::kSilence;
  SimTime from = 0;
  SimTime until = kNever;
  std::string reply_to;  // answers to commands beginning with this; "startup" for the start-up
                         // line; empty for every answer
  int times = 0;         // answers or transmissions affected; 0 for all while active
  char first = '?';
  SimTime at = 0;
  SimTime every = 0;
  int count = 1;
  std::string text;
  size_t length = 600;
};

struct RadioModuleConfig {
  SimTime startup_delay = ms(120);  // from the reset release to the start of the start-up line
  SimTime answer_delay = us(800);   // from a command's line feed to the start of its answer
  std::string startup_line = "RLM 1.0.0 virtual module";
  std::string pause_answer = "4294967245";
  uint32_t baud = 57600;
  std::vector<RadioFault> faults;
};

struct RadioModuleStats {
  uint64_t commands = 0;
  uint64_t invalid = 0;     // answered "invalid_param"
  uint64_t busy = 0;        // answered "busy"
  uint64_t resets = 0;      // reset releases
  uint64_t rx_windows = 0;  // receive commands accepted
  uint64_t rx_packets = 0;  // receptions that ended with a payload
  uint64_t rx_errors = 0;   // receptions that ended with "radio_err"
  uint64_t tx_packets = 0;  // transmissions that went on the air
  uint64_t tx_errors = 0;   // transmissions that ended with "radio_err"
  uint64_t lines_sent = 0;
  uint64_t lines_silenced = 0;
};

class RadioModule : public SerialPeer, public AirRadio {
 public:
  RadioModule(Board& board, AirLink& air, RadioModuleConfig config);

  // --- serial side ---
  void on_from_chip(Uart& uart, uint8_t byte, SimTime t) override;
  // --- air side ---
  std::string air_name() const override { return "rover"; }
  bool listening_for(const AirPacket& p) const override;
  void on_air_start(const AirPacket& p) override;
  void on_air_end(const AirPacket& p, const std::vector<uint8_t>& bytes, bool damaged) override;

  const RadioModuleStats& stats() const { return stats_; }
  bool in_reset() const { return in_reset_; }
  bool receiving() const { return state_ == State::kReceiving; }
  const std::string& sync() const { return sync_; }
  const LoraParams& params() const { return params_; }

 private:
  enum class State { kOff, kStarting, kIdle, kReceiving, kTransmitting };
  void set_reset(bool held);
  void handle_line(const std::string& line, bool had_cr);
  void answer(const std::string& text, const std::string& cause);
  void send_line(std::string text, const std::string& cause, SimTime at);
  bool set_param(const std::string& name, const std::string& value);
  void start_rx(uint64_t symbols);
  void start_tx(std::vector<uint8_t> bytes);
  void end_operation(const std::string& line, const std::string& cause);
  void schedule_unsolicited();
  bool fault_active(const RadioFault& f, SimTime t) const;
  bool take_fault(RadioFault::Kind kind, const std::string& cause, SimTime t);

  Board& board_;
  Uart& uart_;
  AirLink& air_;
  RadioModuleConfig config_;
  std::vector<int> fault_uses_;
  LoraParams params_;
  std::string sync_ = "34";
  int pwr_ = 1;
  int64_t wdt_ms_ = 15000;
  bool in_reset_ = true;
  State state_ = State::kOff;
  uint64_t generation_ = 0;  // every reset invalidates the events scheduled before it
  std::string input_;
  bool input_overflow_ = false;
  uint64_t rx_packet_ = 0;  // the packet being received, 0 when none
  EventSlot op_end_;        // end of the receive window or the watchdog
  std::string current_cause_;
  RadioModuleStats stats_;
};

}  // namespace vb
