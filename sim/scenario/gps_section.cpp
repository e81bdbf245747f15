// SPDX-License-Identifier: MIT
// The scenario section "gps": builds the GPS receiver model on UART5.
//
//   gps:
//     origin: {latitude: 46.5197, longitude: 6.5663}
//     altitude: 400
//     start: "2024-06-01 10:00:00"          UTC date and time at simulated time 0
//     talker: GP                            or GN
//     sentences: [GGA, GSA, GSV, RMC, VTG]  sent in this order once a period
//     speed: 0.8                            knots, from the origin along course
//     course: 90                            degrees
//     fix: true                             false: no fix at all
//     fix_after: 20s                        no fix before this time
//     first_output: 900ms                   after GPS_nRESET goes high
//     period: 1s
//     faults:
//       - {kind: noise, at: 5s, bytes: 12}
//       - {kind: cut, at: 7s, sentence: RMC, after: 30}
//       - {kind: overlong, at: 9s, sentence: RMC, length: 120}
//       - {kind: bad_checksum, at: 11s, every: 60s, count: 3}
//     enabled: true                         false: no receiver on the board
#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "devices/gps_receiver.h"
#include "record/recorder.h"
#include "scenario/scenario.h"

namespace vb {

namespace {

bool is_sentence_type(const std::string& t) {
  return t == "GGA" || t == "GSA" || t == "GSV" || t == "RMC" || t == "VTG";
}

GpsFault fault_of(const YAML::Node& n) {
  GpsFault f;
  if (!n.IsMap()) scenario_fail(n, "gps: a fault is a map with 'kind' and 'at'");
  const std::string kind = n["kind"] ? n["kind"].as<std::string>() : "";
  if (kind == "noise")
    f.kind = GpsFaultKind::kNoise;
  else if (kind == "cut")
    f.kind = GpsFaultKind::kCut;
  else if (kind == "overlong")
    f.kind = GpsFaultKind::kOverlong;
  else if (kind == "bad_checksum")
    f.kind = GpsFaultKind::kBadChecksum;
  else
    scenario_fail(n, "gps: fault kind '" + kind + "' (noise, cut, overlong, bad_checksum)");
  f.at = time_of(n["at"], "gps: fault 'at'");
  if (n["every"]) f.every = time_of(n["every"], "gps: fault 'every'");
  if (n["count"])
    f.count = n["count"].as<int>();
  else if (f.every != 0)
    f.count = 1 << 30;
  if (n["sentence"]) f.sentence = n["sentence"].as<std::string>();
  if (!is_sentence_type(f.sentence))
    scenario_fail(n["sentence"], "gps: unknown sentence '" + f.sentence + "'");
  if (n["bytes"]) f.amount = n["bytes"].as<int>();
  if (n["after"]) f.amount = n["after"].as<int>();
  if (n["length"]) f.amount = n["length"].as<int>();
  return f;
}

GpsReceiverConfig gps_config_of(const YAML::Node& section) {
  GpsReceiverConfig c;
  if (section.IsNull()) return c;
  if (!section.IsMap()) scenario_fail(section, "gps: a map of settings");
  static const char* kKeys[] = {"origin", "altitude", "start",   "talker",    "sentences",
                                "speed",  "course",   "fix",     "fix_after", "first_output",
                                "period", "faults",   "enabled", "baud"};
  for (const auto& kv : section) {
    const std::string key = kv.first.as<std::string>();
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
      scenario_fail(kv.first, "gps: unknown setting '" + key + "'");
  }
  if (const YAML::Node o = section["origin"]) {
    if (!o["latitude"] || !o["longitude"])
      scenario_fail(o, "gps: origin needs latitude and longitude (degrees)");
    c.origin_latitude_deg = o["latitude"].as<double>();
    c.origin_longitude_deg = o["longitude"].as<double>();
    if (c.origin_latitude_deg < -90 || c.origin_latitude_deg > 90 ||
        c.origin_longitude_deg < -180 || c.origin_longitude_deg > 180)
      scenario_fail(o, "gps: origin outside -90..90, -180..180");
  }
  if (section["altitude"]) c.altitude_m = section["altitude"].as<double>();
  if (section["start"]) {
    const std::string s = section["start"].as<std::string>();
    if (!parse_utc(s, &c.start_utc_ms))
      scenario_fail(section["start"], "gps: start '" + s + "' is not YYYY-MM-DD hh:mm:ss[.sss]");
  }
  if (section["talker"]) {
    c.talker = section["talker"].as<std::string>();
    if (c.talker != "GP" && c.talker != "GN")
      scenario_fail(section["talker"], "gps: talker GP or GN");
  }
  if (const YAML::Node l = section["sentences"]) {
    if (!l.IsSequence()) scenario_fail(l, "gps: sentences is a list such as [GGA, RMC]");
    c.sentences.clear();
    for (const YAML::Node& t : l) {
      const std::string type = t.as<std::string>();
      if (!is_sentence_type(type)) scenario_fail(t, "gps: unknown sentence '" + type + "'");
      c.sentences.push_back(type);
    }
  }
  if (section["speed"]) c.speed_kn = section["speed"].as<double>();
  if (section["course"]) c.course_deg = section["course"].as<double>();
  if (section["fix"]) c.fix = section["fix"].as<bool>();
  if (section["fix_after"]) c.fix_after = time_of(section["fix_after"], "gps: fix_after");
  if (section["first_output"])
    c.first_output_after_release = time_of(section["first_output"], "gps: first_output");
  if (section["period"]) {
    c.period = time_of(section["period"], "gps: period");
    if (c.period < ms(100)) scenario_fail(section["period"], "gps: period of at least 100ms");
  }
  if (section["baud"]) c.baud = section["baud"].as<uint32_t>();
  if (const YAML::Node fl = section["faults"]) {
    if (!fl.IsSequence()) scenario_fail(fl, "gps: faults is a list");
    for (const YAML::Node& f : fl) c.faults.push_back(fault_of(f));
  }
  return c;
}

}  // namespace

void apply_gps_section(const YAML::Node& section, Board& board, RunContext& ctx) {
  if (section.IsMap() && section["enabled"] && !section["enabled"].as<bool>()) return;
  GpsReceiver& gps = board.emplace<GpsReceiver>(board, gps_config_of(section), ctx.rng_for("gps"));
  GpsReceiver* g = &gps;
  ctx.summary.push_back([g](nlohmann::json& j) {
    nlohmann::json s;
    s["bytes_sent"] = g->bytes_sent();
    std::map<std::string, uint64_t> by_type;
    nlohmann::json faults = nlohmann::json::array();
    for (const GpsSentence& x : g->sent()) {
      ++by_type[x.type];
      if (!x.fault.empty())
        faults.push_back({{"time", format_time(x.start)}, {"fault", x.fault}, {"type", x.type}});
    }
    s["sentences"] = by_type;
    s["faults"] = faults;
    const GpsSentence* last = g->sent().empty() ? nullptr : g->last_rmc(kNever - 1);
    s["last_rmc"] = last ? last->text : "";
    j["gps"] = s;
  });
  ctx.record.push_back([g](const std::string& dir) {
    std::ofstream out(dir + "/gps.tsv");
    out << "start\tend\ttype\tfault\tcomplete\tchecksum_ok\ttext\n";
    for (const GpsSentence& x : g->sent()) {
      std::string text;
      for (unsigned char c : x.text) text += escape_byte(c);
      out << format_time(x.start) << '\t' << format_time(x.end) << '\t' << x.type << '\t' << x.fault
          << '\t' << (x.complete ? 1 : 0) << '\t' << (x.checksum_ok ? 1 : 0) << '\t' << text
          << '\n';
    }
  });
}

}  // namespace vb
