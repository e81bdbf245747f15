// SPDX-License-Identifier: MIT
#include "scenario/scenario.h"

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "periph/pins.h"

namespace vb {

std::mt19937_64 RunContext::rng_for(const std::string& model) const {
  // FNV-1a of the model's name mixed with the run's seed: one independent stream per model.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : model) {
    h ^= c;
    h *= 1099511628211ull;
  }
  std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                    static_cast<uint32_t>(h), static_cast<uint32_t>(h >> 32)};
  return std::mt19937_64(seq);
}

void scenario_fail(const YAML::Node& n, const std::string& message) {
  std::ostringstream os;
  if (n.IsDefined() && n.Mark().line >= 0) os << "line " << (n.Mark().line + 1) << ": ";
  os << message;
  throw ScenarioError(os.str());
}

SimTime time_of(const YAML::Node& n, const char* what) {
  if (!n.IsDefined() || !n.IsScalar()) scenario_fail(n, std::string(what) + ": a time is needed");
  const auto t = parse_time(n.as<std::string>());
  if (!t) scenario_fail(n, std::string(what) + ": not a time: '" + n.as<std::string>() + "'");
  return *t;
}

std::string unescape_c(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char e = s[++i];
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '0':
        out.push_back('\0');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'e':
        out.push_back('\x1b');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'x': {
        int v = 0, digits = 0;
        while (digits < 2 && i + 1 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
          const char h = s[++i];
          v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                                                                    : (std::tolower(h) - 'a' + 10));
          ++digits;
        }
        out.push_back(static_cast<char>(v));
        break;
      }
      default:
        out.push_back('\\');
        out.push_back(e);
        break;
    }
  }
  return out;
}

int uart_of(const YAML::Node& n) {
  if (!n.IsDefined()) scenario_fail(n, "a port is needed (1..6, pc, radio, gps, ble)");
  const std::string v = n.as<std::string>();
  if (v == "pc" || v == "console") return 3;
  if (v == "radio" || v == "lora") return 2;
  if (v == "gps") return 5;
  if (v == "ble" || v == "bluetooth") return 6;
  if (v.size() == 1 && v[0] >= '1' && v[0] <= '6') return v[0] - '0';
  scenario_fail(n, "unknown port '" + v + "'");
}

uint32_t peer_baud(int uart) {
  switch (uart) {
    case 2:
      return 57600;  // radio module
    case 3:
      return 57600;  // PC's USB-to-serial adapter
    case 5:
      return 9600;  // GPS receiver
    case 6:
      return 115200;  // Bluetooth module
  }
  return 9600;
}

namespace {

Scenario parse(const YAML::Node& root) {
  Scenario s;
  s.root = root;
  if (!root.IsMap()) scenario_fail(root, "a scenario is a map of sections");
  std::set<std::string> known = {"name", "description", "until", "seed", "idle_skip"};
  for (const SectionEntry& e : scenario_sections()) known.insert(e.key);
  for (const auto& kv : root) {
    const std::string key = kv.first.as<std::string>();
    if (!known.count(key)) scenario_fail(kv.first, "unknown section '" + key + "'");
  }
  if (root["name"]) s.name = root["name"].as<std::string>();
  if (root["description"]) s.description = root["description"].as<std::string>();
  if (root["until"]) s.until = time_of(root["until"], "until");
  if (root["seed"]) s.seed = root["seed"].as<uint64_t>();
  if (root["idle_skip"]) s.idle_skip = root["idle_skip"].as<bool>();
  return s;
}

}  // namespace

Scenario load_scenario_text(const std::string& text, const std::string& origin) {
  try {
    return parse(YAML::Load(text));
  } catch (const YAML::Exception& e) {
    throw ScenarioError(origin + ": " + e.what());
  } catch (const ScenarioError& e) {
    throw ScenarioError(origin + ": " + e.what());
  }
}

Scenario load_scenario_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw ScenarioError(path + ": cannot be read");
  std::stringstream ss;
  ss << in.rdbuf();
  return load_scenario_text(ss.str(), path);
}

void apply_scenario(const Scenario& s, Board& board, RunContext& ctx) {
  ctx.seed = s.seed;
  for (const SectionEntry& e : scenario_sections()) {
    const YAML::Node n = s.root[e.key];
    if (n || e.always) {
      try {
        e.apply(n, board, ctx);
      } catch (const YAML::Exception& ex) {
        scenario_fail(n, std::string(e.key) + ": " + ex.what());
      }
    }
  }
}

// --- the sections of the board itself ---

// serial: a list of writes into UARTs by their far ends.
//   - {port: pc, at: 600ms, text: "hello\r"}            C-style escapes
//   - {port: ble, at: 1s, bytes: [0x41, 0x42], baud: 115200}
//   - {port: pc, at: 2s, text: "x", framing_error: true}
//   - {port: pc, at: 1s, text: "abc", every: 100ms, count: 10}
void apply_serial_section(const YAML::Node& section, Board& board, RunContext&) {
  if (!section.IsSequence()) scenario_fail(section, "serial: a list of writes");
  for (const YAML::Node& w : section) {
    const int port = uart_of(w["port"]);
    const SimTime at = w["at"] ? time_of(w["at"], "at") : 0;
    const uint32_t baud = w["baud"] ? w["baud"].as<uint32_t>() : peer_baud(port);
    std::string data;
    if (w["text"]) data = unescape_c(w["text"].as<std::string>());
    if (w["bytes"]) {
      for (const YAML::Node& b : w["bytes"]) data.push_back(static_cast<char>(b.as<int>()));
    }
    if (!w["text"] && !w["bytes"]) scenario_fail(w, "serial: 'text' or 'bytes' is needed");
    LineFlags flags;
    flags.framing_error = w["framing_error"] && w["framing_error"].as<bool>();
    flags.parity_error = w["parity_error"] && w["parity_error"].as<bool>();
    const SimTime every = w["every"] ? time_of(w["every"], "every") : 0;
    const int count = w["count"] ? w["count"].as<int>() : 1;
    Uart* u = &board.uart(port);
    for (int k = 0; k < count; ++k) {
      const SimTime t = at + static_cast<SimTime>(k) * every;
      board.sched().at(t, [u, data, baud, flags] {
        for (unsigned char c : data) u->send_from_far_end(c, baud, flags);
      });
    }
  }
}

// pins: input levels over time.
//   - {at: 1s, pin: GPS_n3DFIX, level: 0}
void apply_pins_section(const YAML::Node& section, Board& board, RunContext&) {
  if (!section.IsSequence()) scenario_fail(section, "pins: a list of levels");
  for (const YAML::Node& p : section) {
    const std::string name = p["pin"].as<std::string>();
    const auto pin = find_pin(name);
    if (!pin) scenario_fail(p["pin"], "pins: unknown pin '" + name + "'");
    const SimTime at = p["at"] ? time_of(p["at"], "at") : 0;
    const uint32_t level = p["level"].as<uint32_t>();
    Ports* ports = &board.ports();
    const NamedPin np = *pin;
    board.sched().at(at, [ports, np, level] {
      for (int b = 0; b < np.width; ++b) ports->set_input(np.port, np.bit + b, (level >> b) & 1u);
    });
  }
}

}  // namespace vb
