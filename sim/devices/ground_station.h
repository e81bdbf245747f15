// SPDX-License-Identifier: MIT
// The ground station on the air link: it listens all the time it is not sending, decodes every
// telemetry packet from the rover into engineering units with the rover's own conversions, and
// sends the operator's commands in the rover's next receive window, right after hearing the
// rover's transmission (or, when the rover has not been heard for a while, at once).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"
#include "devices/lora_air.h"

namespace vb {

// Payload chunks as the rover's payload reader takes them: source byte, data bytes, chunks
// joined by 00; fixed-length sources keep their zero bytes.
struct PayloadChunk {
  uint8_t source;
  std::vector<uint8_t> data;
};
std::vector<PayloadChunk> read_payload(const std::vector<uint8_t>& bytes);

// The rover's conversions, in the same single-precision arithmetic.
struct AltReading {
  float altitude_m, temperature_C, temperature_F;
};
struct GamReading {
  float x_g, y_g, z_g, x_ms2, y_ms2, z_ms2;
};
struct LdrReading {
  int distance_cm;
  float distance_ft;
};
AltReading convert_alt(const uint8_t* data);  // 5 bytes; integer parts signed
GamReading convert_gam(const uint8_t* data);  // 6 bytes, low byte first, z inverted
LdrReading convert_ldr(const uint8_t* data);  // 2 bytes, high byte first

// The ground station's commands by enumerator name (Drive_Forward ...) and back.
std::optional<uint8_t> command_value(const std::string& name);
std::string command_name(uint8_t value);
// One payload line of text: "ALT alt=100.50 m T=25.25 C (77.45 F) | LDR obs=100 cm ..."
std::string describe_payload(const std::vector<PayloadChunk>& chunks);

struct GroundCommand {
  SimTime at = 0;
  std::vector<uint8_t> payload;  // the packet as sent
  std::string label;             // names or the raw hex, for the log
  bool raw = false;              // given as raw payload hex: sent alone, exactly as written
};

struct GroundConfig {
  SimTime reply_delay = ms(150);  // from the end of the rover's packet to the command's start
  SimTime blind_after = sec(12);  // a command waits this long for the rover to be heard
  std::string sync = "12";
  std::vector<GroundCommand> commands;
};

struct GroundLogEntry {
  SimTime time;
  std::string event;  // heard, damaged, sent
  std::string hex;
  std::string decoded;
};

class GroundStation : public AirRadio {
 public:
  GroundStation(Board& board, AirLink& air, GroundConfig config);

  std::string air_name() const override { return "ground"; }
  bool listening_for(const AirPacket& p) const override;
  void on_air_start(const AirPacket& p) override;
  void on_air_end(const AirPacket& p, const std::vector<uint8_t>& bytes, bool damaged) override;

  // Each log line as it happens (the simulator prints them on standard error).
  void set_echo(std::function<void(const std::string&)> f) { echo_ = std::move(f); }

  const std::vector<GroundLogEntry>& log() const { return log_; }
  uint64_t heard() const { return heard_; }
  uint64_t damaged() const { return damaged_; }
  uint64_t sent() const { return sent_; }
  // The newest decoded readings.
  const std::optional<AltReading>& last_alt() const { return last_alt_; }
  const std::optional<GamReading>& last_gam() const { return last_gam_; }
  const std::optional<LdrReading>& last_ldr() const { return last_ldr_; }
  uint64_t decoded(uint8_t source) const { return source < 10 ? decoded_[source] : 0; }
  // Writes ground.tsv.
  void write_log(const std::string& path) const;

 private:
  void command_due(size_t index);
  void send_next(SimTime at);
  void add_log(const std::string& event, const std::string& hex, const std::string& decoded);

  Board& board_;
  AirLink& air_;
  GroundConfig config_;
  std::vector<size_t> pending_;  // commands due and not yet sent, in schedule order
  bool transmitting_ = false;
  uint64_t receiving_ = 0;
  bool send_scheduled_ = false;
  SimTime last_heard_ = kNever;
  std::function<void(const std::string&)> echo_;
  std::vector<GroundLogEntry> log_;
  uint64_t heard_ = 0, damaged_ = 0, sent_ = 0;
  uint64_t decoded_[10] = {};
  std::optional<AltReading> last_alt_;
  std::optional<GamReading> last_gam_;
  std::optional<LdrReading> last_ldr_;
};

}  // namespace vb
