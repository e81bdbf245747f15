// SPDX-License-Identifier: MIT
#include "pins.h"

#include <string>

namespace vb {

const std::vector<NamedPin>& named_pins() {
  static const std::vector<NamedPin> kPins = {
      {"GAM_DRDY", 'B', 0, 1},  {"GA_INT1", 'B', 1, 1},     {"GA_INT2", 'B', 2, 1},
      {"M_INT", 'B', 3, 1},     {"BLE_nRESET", 'B', 4, 1},  {"VBUSON", 'B', 5, 1},
      {"SRV_ANG0", 'B', 6, 1},  {"SRV_ANG1", 'B', 7, 1},    {"GPS_TX", 'B', 8, 1},
      {"GA_DEN", 'B', 9, 1},    {"GPS_nRESET", 'B', 12, 1}, {"GPS_1PPS", 'B', 13, 1},
      {"GPS_RX", 'B', 14, 1},   {"GPS_n3DFIX", 'B', 15, 1}, {"C1_GATE", 'C', 12, 1},
      {"ALT_INT1", 'C', 13, 1}, {"ALT_INT2", 'C', 14, 1},   {"C2_GATE", 'C', 15, 1},
      {"MD_SPD", 'D', 0, 4},    {"SRV_CTRL", 'D', 4, 1},    {"MD_DIR", 'D', 5, 4},
      {"SDA1", 'D', 9, 1},      {"SCL1", 'D', 10, 1},       {"MD_MODE", 'D', 11, 1},
      {"MUX_S", 'E', 0, 2},     {"MUX_nEN", 'E', 2, 1},     {"LORA_nRESET", 'E', 3, 1},
      {"MD_BRKEN", 'E', 4, 4},  {"USBID", 'F', 3, 1},       {"LORA_TX", 'F', 4, 1},
      {"LORA_RX", 'F', 5, 1},   {"D_MINUS", 'G', 2, 1},     {"D_PLUS", 'G', 3, 1},
      {"MUX_RX", 'G', 6, 1},    {"FTDI_TX", 'G', 7, 1},     {"FTDI_RX", 'G', 8, 1},
      {"MUX_TX", 'G', 9, 1},
  };
  return kPins;
}

std::optional<NamedPin> find_pin(std::string_view name) {
  for (const NamedPin& p : named_pins()) {
    if (name == p.name) return p;
  }
  return std::nullopt;
}

std::optional<CnLine> cn_line(int k) {
  static const CnLine kLines[] = {{'C', 14}, {'C', 13}, {'B', 0},  {'B', 1}, {'B', 2}, {'B', 3},
                                  {'B', 4},  {'B', 5},  {'G', 6},  {'G', 7}, {'G', 8}, {'G', 9},
                                  {'B', 15}, {'D', 4},  {'D', 5},  {'D', 6}, {'D', 7}, {'F', 4},
                                  {'F', 5},  {'D', 13}, {'D', 14}, {'D', 15}};
  if (k < 0 || k >= static_cast<int>(sizeof kLines / sizeof kLines[0])) return std::nullopt;
  return kLines[k];
}

}  // namespace vb
