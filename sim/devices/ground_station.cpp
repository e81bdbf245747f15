// SPDX-License-Identifier: MIT
#include "devices/ground_station.h"

#include <cstdio>
#include <fstream>

namespace vb {

namespace {

// Data bytes a fixed-length source always sends; 0 for a zero-terminated source; -1 for a
// value that names no source.
int register_count(uint8_t source) {
  switch (source) {
    case 4:
      return 2;
    case 7:
      return 5;
    case 8:
      return 6;
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 9:
      return 0;
  }
  return -1;
}

const char* const kCommandNames[] = {
    "None",
    "Reset_Rover",
    "Send_All_Data",
    "Send_LDR_Data",
    "Send_GPS_Data",
    "Send_BLE_Data",
    "Send_ALT_Data",
    "Send_GAM_Data",
    "Send_PIC_Data",
    "Drive_Forward",
    "Drive_Backward",
    "Turn_Left",
    "Turn_Right",
    "Extend_PV",
    "Retract_PV",
    "Lock_PV",
    "Unlock_PV",
    "Stop_Rover",
    "Light_Charge_1",
    "Light_Charge_2",
    "Set_To_Flight_Mode",
    "Autonomous_Movement",
};
constexpr size_t kCommandCount = sizeof kCommandNames / sizeof kCommandNames[0];

std::string format(const char* fmt, double a, double b = 0, double c = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

}  // namespace

std::vector<PayloadChunk> read_payload(const std::vector<uint8_t>& bytes) {
  std::vector<PayloadChunk> chunks;
  bool want_source = true;
  int remaining = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (want_source) {
      const int count = register_count(b);
      if (count < 0 || i + 1 >= bytes.size()) break;
      chunks.push_back({b, {bytes[++i]}});
      remaining = count > 0 ? count - 1 : 0;
      want_source = false;
    } else if (remaining == 0 && b == 0) {
      want_source = true;
    } else {
      chunks.back().data.push_back(b);
      if (remaining > 0) --remaining;
    }
  }
  return chunks;
}

AltReading convert_alt(const uint8_t* d) {
  AltReading r{};
  const int16_t whole_m = static_cast<int16_t>((d[0] << 8) | d[1]);
  const int8_t whole_C = static_cast<int8_t>(d[3]);
  r.altitude_m = static_cast<float>(whole_m) + static_cast<float>(d[2] >> 4) / 16.0f;
  r.temperature_C = static_cast<float>(whole_C) + static_cast<float>(d[4] >> 4) / 16.0f;
  r.temperature_F = r.temperature_C * 9.0f / 5.0f + 32.0f;
  return r;
}

GamReading convert_gam(const uint8_t* d) {
  auto axis = [d](int low) {
    return static_cast<float>(static_cast<int16_t>((d[low + 1] << 8) | d[low]));
  };
  GamReading r{};
  const float x = axis(0), y = axis(2), z = axis(4);
  r.x_g = (x + x) / 32767.0f;
  r.y_g = (y + y) / 32767.0f;
  r.z_g = -(z + z) / 32767.0f;
  r.x_ms2 = r.x_g * 9.80665f;
  r.y_ms2 = r.y_g * 9.80665f;
  r.z_ms2 = r.z_g * 9.80665f;
  return r;
}

LdrReading convert_ldr(const uint8_t* d) {
  LdrReading r{};
  r.distance_cm = d[0] * 256 + d[1];
  r.distance_ft = static_cast<float>(r.distance_cm) / 2.54f / 12.0f;
  return r;
}

std::optional<uint8_t> command_value(const std::string& name) {
  for (size_t i = 0; i < kCommandCount; ++i) {
    if (name == kCommandNames[i]) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

std::string command_name(uint8_t value) {
  if (value < kCommandCount) return kCommandNames[value];
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", value);
  return buf;
}

std::string describe_payload(const std::vector<PayloadChunk>& chunks) {
  std::string out;
  for (const PayloadChunk& c : chunks) {
    if (!out.empty()) out += " | ";
    const auto& d = c.data;
    switch (c.source) {
      case 1:
        out += "COM " + command_name(d[0]);
        break;
      case 4:
        if (d.size() >= 2) {
          const LdrReading r = convert_ldr(d.data());
          out += format("LDR obs=%.0f cm (%.2f ft)", r.distance_cm, r.distance_ft);
        } else {
          out += "LDR (short)";
        }
        break;
      case 7:
        if (d.size() >= 5) {
          const AltReading r = convert_alt(d.data());
          out += format("ALT alt=%.2f m T=%.2f C", r.altitude_m, r.temperature_C) +
                 format(" (%.2f F)", r.temperature_F);
        } else {
          out += "ALT (short)";
        }
        break;
      case 8:
        if (d.size() >= 6) {
          const GamReading r = convert_gam(d.data());
          out += format("GAM ax=% .3f g ay=% .3f g", r.x_g, r.y_g) + format(" az=% .3f g", r.z_g);
        } else {
          out += "GAM (short)";
        }
        break;
      case 9:
        out += "PIC " + std::string(d.begin(), d.end());
        break;
      default:
        out += "SRC " + std::to_string(c.source) + " " + to_hex(d);
        break;
    }
  }
  return out;
}

GroundStation::GroundStation(Board& board, AirLink& air, GroundConfig config)
    : board_(board), air_(air), config_(std::move(config)) {
  air_.join(this);
  if (auto s = canonical_sync(config_.sync)) config_.sync = *s;
  for (size_t i = 0; i < config_.commands.size(); ++i) {
    board_.sched().at(config_.commands[i].at, [this, i] { command_due(i); });
  }
}

bool GroundStation::listening_for(const AirPacket& p) const {
  return !transmitting_ && receiving_ == 0 && p.params.sf == air_.params().sf &&
         p.params.bw_hz == air_.params().bw_hz && p.sync == config_.sync;
}

void GroundStation::on_air_start(const AirPacket& p) { receiving_ = p.id; }

void GroundStation::on_air_end(const AirPacket& p, const std::vector<uint8_t>& bytes,
                               bool damaged) {
  if (receiving_ != p.id) return;
  receiving_ = 0;
  // Whatever it carried, the rover has just transmitted, so its next receive window is open.
  last_heard_ = board_.now();
  if (damaged && p.params.crc) {
    ++damaged_;
    add_log("damaged", to_hex(bytes), "");
  } else {
    ++heard_;
    const auto chunks = read_payload(bytes);
    for (const PayloadChunk& c : chunks) {
      if (c.source < 10) ++decoded_[c.source];
      if (c.source == 7 && c.data.size() >= 5) last_alt_ = convert_alt(c.data.data());
      if (c.source == 8 && c.data.size() >= 6) last_gam_ = convert_gam(c.data.data());
      if (c.source == 4 && c.data.size() >= 2) last_ldr_ = convert_ldr(c.data.data());
    }
    add_log("heard", to_hex(bytes), describe_payload(chunks));
  }
  if (!pending_.empty() && !send_scheduled_) send_next(board_.now() + config_.reply_delay);
}

void GroundStation::command_due(size_t index) {
  pending_.push_back(index);
  const SimTime due = board_.now();
  // Not heard within the wait: the rover may be sending nothing at all, so the command goes
  // out at once; it is nearly always listening then.
  board_.sched().at(due + config_.blind_after, [this, index] {
    for (size_t p : pending_) {
      if (p == index && !send_scheduled_) {
        send_next(board_.now());
        return;
      }
    }
  });
}

void GroundStation::send_next(SimTime at) {
  send_scheduled_ = true;
  board_.sched().at(at, [this] {
    if (transmitting_ || receiving_ != 0) {
      send_next(board_.now() + ms(50));  // half duplex: after the current packet
      return;
    }
    send_scheduled_ = false;
    if (pending_.empty()) return;
    // Commands given by name that are due together travel in one payload, joined by 00; a raw
    // payload goes alone, exactly as written.
    std::vector<uint8_t> packet;
    std::string label;
    size_t taken = 0;
    for (size_t k = 0; k < pending_.size(); ++k) {
      const GroundCommand& c = config_.commands[pending_[k]];
      const bool raw = c.raw;
      if (raw && taken > 0) break;
      if (!packet.empty()) packet.push_back(0);
      packet.insert(packet.end(), c.payload.begin(), c.payload.end());
      label += (label.empty() ? "" : ", ") + c.label;
      ++taken;
      if (raw) break;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(taken));
    transmitting_ = true;
    ++sent_;
    const SimTime end = air_.transmit(this, packet, air_.params(), config_.sync);
    add_log("sent", to_hex(packet), label);
    // Anything still pending waits for the rover's next transmission: right after this packet
    // the rover is busy with it, not listening.
    board_.sched().at(end, [this] { transmitting_ = false; });
  });
}

void GroundStation::add_log(const std::string& event, const std::string& hex,
                            const std::string& decoded) {
  log_.push_back({board_.now(), event, hex, decoded});
  if (echo_) {
    std::string line = "[ground " + format_time(board_.now()) + "] " + event + " " + hex;
    if (!decoded.empty()) line += ": " + decoded;
    echo_(line);
  }
}

void GroundStation::write_log(const std::string& path) const {
  std::ofstream out(path);
  out << "time_s\tevent\thex\tdecoded\n";
  for (const GroundLogEntry& e : log_) {
    out << format_time(e.time) << '\t' << e.event << '\t' << e.hex << '\t' << e.decoded << '\n';
  }
}

}  // namespace vb
