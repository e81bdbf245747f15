// SPDX-License-Identifier: MIT
// The scenario section "sensors": what the three I2C sensors measure over time, and faults.
//
//   sensors:
//     inertial:
//       values:                            acceleration in g in the sensor's axes; each entry
//         - {at: 0s, x: 0, y: 0, z: 1}     sets the named axes from its time on
//         - {at: 4s, z: -1}
//     altimeter:
//       values: {altitude: 250.5, temperature: -3.25}   metres, degrees Celsius
//     lidar:
//       measurement_time: 20ms
//       values: [{at: 0s, range: 300}, {at: 5s, range: 15}]   centimetres
//     faults:
//       - {kind: absent, device: lidar, at: 2s, for: 1s}    no acknowledge of its address
//       - {kind: never_ready, device: inertial}             data-ready never set; lidar
//                                                           busy for ever; altimeter: no
//                                                           conversion completes
//       - {kind: wrong_readback, device: altimeter}         writes do not take
//       - {kind: stuck, line: sda, at: 5s, clocks: 9}       a device holds SDA low until
//                                                           clocked free by hand
//       - {kind: stuck, line: scl, at: 6s, for: 500ms}      SCL held low
//
// A fault without `at` starts at 0; without `for` it lasts for ever. Without the section the
// sensors keep their own values (see devices/i2c_sensors.h) and have no fault.
#include "scenario/sensors_section.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vb {

namespace {

// A value over time: the latest step at or before t.
struct Steps {
  std::vector<std::pair<SimTime, double>> points;
  double at(SimTime t) const {
    double v = points.front().second;
    for (const auto& [when, value] : points) {
      if (when > t) break;
      v = value;
    }
    return v;
  }
};

// Reads `values` (a map, or a list of maps with `at`) into one Steps per key, starting from
// the defaults.
std::map<std::string, std::shared_ptr<Steps>> steps_of(const YAML::Node& values,
                                                       const std::map<std::string, double>& start,
                                                       const char* device) {
  std::map<std::string, std::shared_ptr<Steps>> out;
  for (const auto& [key, value] : start) {
    out[key] = std::make_shared<Steps>();
    out[key]->points.push_back({0, value});
  }
  std::vector<YAML::Node> entries;
  if (values.IsMap()) {
    entries.push_back(values);
  } else if (values.IsSequence()) {
    for (const YAML::Node& e : values) entries.push_back(e);
  } else {
    scenario_fail(values, std::string("sensors: ") + device + " values: a map or a list of maps");
  }
  SimTime last = 0;
  for (const YAML::Node& e : entries) {
    if (!e.IsMap()) scenario_fail(e, std::string("sensors: ") + device + " values: a map");
    const SimTime at = e["at"] ? time_of(e["at"], "at") : 0;
    if (at < last) scenario_fail(e, std::string("sensors: ") + device + " values out of order");
    last = at;
    for (const auto& kv : e) {
      const std::string key = kv.first.as<std::string>();
      if (key == "at") continue;
      if (!out.count(key)) {
        scenario_fail(kv.first, std::string("sensors: ") + device + " has no value '" + key + "'");
      }
      auto& points = out[key]->points;
      if (points.back().first == at) {
        points.back().second = kv.second.as<double>();
      } else {
        points.push_back({at, kv.second.as<double>()});
      }
    }
  }
  return out;
}

void check_keys(const YAML::Node& n, const std::vector<std::string>& allowed, const char* what) {
  for (const auto& kv : n) {
    const std::string key = kv.first.as<std::string>();
    bool ok = false;
    for (const auto& a : allowed) ok = ok || key == a;
    if (!ok)
      scenario_fail(kv.first, std::string("sensors: ") + what + ": unknown key '" + key + "'");
  }
}

void apply_fault(const YAML::Node& f, Board& board) {
  if (!f.IsMap()) scenario_fail(f, "sensors: a fault is a map with 'kind'");
  check_keys(f, {"kind", "device", "at", "for", "line", "clocks"}, "fault");
  const std::string kind = f["kind"] ? f["kind"].as<std::string>() : "";
  const SimTime at = f["at"] ? time_of(f["at"], "at") : 0;
  const SimTime until = f["for"] ? at + time_of(f["for"], "for") : kNever;
  I2cSensors& s = board.sensors();
  if (kind == "stuck") {
    const std::string line = f["line"] ? f["line"].as<std::string>() : "";
    I2cBus* bus = &board.i2c_bus();
    if (line == "sda") {
      const int clocks = f["clocks"] ? f["clocks"].as<int>() : 9;
      if (clocks < 1 || clocks > 9) scenario_fail(f["clocks"], "sensors: clocks: 1 to 9");
      board.sched().at(at, [bus, clocks] { bus->hold_sda(clocks); });
      if (until != kNever) board.sched().at(until, [bus] { bus->release_sda(); });
    } else if (line == "scl") {
      board.sched().at(at, [bus] { bus->hold_scl(); });
      if (until != kNever) board.sched().at(until, [bus] { bus->release_scl(); });
    } else {
      scenario_fail(f, "sensors: a stuck fault needs 'line: sda' or 'line: scl'");
    }
    return;
  }
  const std::string device = f["device"] ? f["device"].as<std::string>() : "";
  I2cRegisterDevice* d = device == "inertial"    ? static_cast<I2cRegisterDevice*>(&s.inertial)
                         : device == "altimeter" ? static_cast<I2cRegisterDevice*>(&s.altimeter)
                         : device == "lidar"     ? static_cast<I2cRegisterDevice*>(&s.lidar)
                                                 : nullptr;
  if (d == nullptr) {
    scenario_fail(f, "sensors: fault device '" + device + "' (inertial, altimeter, lidar)");
  }
  if (kind == "absent") {
    d->absent().add(at, until);
    if (d == &s.inertial) s.magnetometer.absent().add(at, until);  // one chip, both parts
  } else if (kind == "never_ready") {
    if (d == &s.inertial) s.inertial.never_ready().add(at, until);
    if (d == &s.altimeter) s.altimeter.never_ready().add(at, until);
    if (d == &s.lidar) s.lidar.never_ready().add(at, until);
  } else if (kind == "wrong_readback") {
    if (d != &s.altimeter) scenario_fail(f, "sensors: wrong_readback is a fault of the altimeter");
    s.altimeter.wrong_readback().add(at, until);
  } else {
    scenario_fail(
        f, "sensors: fault kind '" + kind + "' (absent, never_ready, wrong_readback, stuck)");
  }
}

}  // namespace

void apply_sensors_section(const YAML::Node& section, Board& board, RunContext& ctx) {
  // Applied in every run: the sensors are always on the board, and so is their summary.
  add_i2c_summary(board, ctx);
  if (!section.IsDefined()) return;
  if (!section.IsMap()) scenario_fail(section, "sensors: a map of devices and faults");
  check_keys(section, {"inertial", "altimeter", "lidar", "faults"}, "section");
  I2cSensors& s = board.sensors();
  if (const YAML::Node n = section["inertial"]) {
    check_keys(n, {"values"}, "inertial");
    if (n["values"]) {
      auto v = steps_of(n["values"], {{"x", 0.0}, {"y", 0.0}, {"z", 1.0}}, "inertial");
      s.inertial.set_acceleration_source([x = v["x"], y = v["y"], z = v["z"]](SimTime t) {
        return Acceleration{x->at(t), y->at(t), z->at(t)};
      });
    }
  }
  if (const YAML::Node n = section["altimeter"]) {
    check_keys(n, {"values"}, "altimeter");
    if (n["values"]) {
      auto v = steps_of(n["values"], {{"altitude", 100.0}, {"temperature", 20.0}}, "altimeter");
      s.altimeter.set_altitude_source([a = v["altitude"]](SimTime t) { return a->at(t); });
      s.altimeter.set_temperature_source([c = v["temperature"]](SimTime t) { return c->at(t); });
    }
  }
  if (const YAML::Node n = section["lidar"]) {
    check_keys(n, {"values", "measurement_time"}, "lidar");
    if (n["values"]) {
      auto v = steps_of(n["values"], {{"range", 300.0}}, "lidar");
      s.lidar.set_range_source([r = v["range"]](SimTime t) { return r->at(t); });
    }
    if (n["measurement_time"]) {
      s.lidar.set_measurement_time(time_of(n["measurement_time"], "measurement_time"));
    }
  }
  if (const YAML::Node n = section["faults"]) {
    if (!n.IsSequence()) scenario_fail(n, "sensors: faults: a list");
    for (const YAML::Node& f : n) apply_fault(f, board);
  }
}

nlohmann::json i2c_summary(Board& board) {
  using nlohmann::json;
  const I2cBus& bus = board.i2c_bus();
  const I2cBusStats& st = bus.stats();
  json violations = json::array();
  for (const I2cViolation& v : bus.violations()) {
    violations.push_back({{"time", format_time(v.time)}, {"what", v.what}});
  }
  json devices = json::object();
  I2cSensors& s = board.sensors();
  for (const I2cRegisterDevice* d : std::initializer_list<const I2cRegisterDevice*>{
           &s.inertial, &s.magnetometer, &s.altimeter, &s.lidar}) {
    char address[8];
    std::snprintf(address, sizeof address, "0x%02X", d->address());
    devices[d->name()] = {{"address", address},
                          {"addressed", d->stats().addressed},
                          {"not_answered", d->stats().not_answered},
                          {"registers_read", d->stats().registers_read},
                          {"registers_written", d->stats().registers_written}};
  }
  devices["lidar"]["measurements"] = s.lidar.measurements();
  return {{"bus_clock_hz", board.i2c().enabled() ? board.i2c().scl_hz() : 0.0},
          {"transactions", st.transactions},
          {"bytes_written", st.bytes_written},
          {"bytes_read", st.bytes_read},
          {"address_nacks", st.address_nacks},
          {"collisions", st.collisions},
          {"abandoned", st.abandoned},
          {"recoveries", st.recoveries},
          {"events_refused", board.i2c().stats().refused + board.i2c().stats().write_collisions},
          {"violation_count", bus.violation_count()},
          {"violations", violations},
          {"devices", devices}};
}

void add_i2c_summary(Board& board, RunContext& ctx) {
  Board* b = &board;
  ctx.summary.push_back([b](nlohmann::json& j) { j["i2c"] = i2c_summary(*b); });
}

}  // namespace vb
