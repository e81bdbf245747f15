// SPDX-License-Identifier: MIT
// The default mission over the radio as a user runs it: the console stream, the ground
// station's lines on standard error, and what --record adds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/sim_process.h"

namespace {

namespace fs = std::filesystem;
using kt::read_file;
using kt::scratch;
using kt::sim;

}  // namespace

TEST(RadioMissionCli, DefaultMissionTalksToTheGroundAndRecordsIt) {
  const fs::path dir = fs::temp_directory_path() / ("kestova-radio-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string cmd = std::string(KESTOVA_SIM_PATH) + " --until 60s --console " +
                          (dir / "out").string() + " --record " + (dir / "rec").string() + " 2> " +
                          (dir / "err").string();
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
  const std::string out = read_file(dir / "out");
  EXPECT_NE(out.find("\t...LoRa configuration complete...\n\r"), std::string::npos);
  EXPECT_NE(out.find("[Rover]\t[PIC32 -> LoRa]:\tradio tx 07"), std::string::npos);
  EXPECT_NE(out.find("Executing command < Drive Forward >"), std::string::npos);
  EXPECT_EQ(out.find("[ground"), std::string::npos) << "the console carries UART3 only";
  const std::string err = read_file(dir / "err");
  EXPECT_NE(err.find("] heard 07"), std::string::npos) << err;
  EXPECT_NE(err.find("LDR obs="), std::string::npos);
  EXPECT_NE(err.find("] sent 0109: Drive_Forward"), std::string::npos);

  const auto s = nlohmann::json::parse(read_file(dir / "rec" / "summary.json"));
  EXPECT_GT(s["radio"]["ground"]["heard"].get<int>(), 5);
  EXPECT_EQ(s["radio"]["module"]["invalid_param"].get<int>(), 0);
  EXPECT_EQ(s["motors"]["command_to_motion"]["count"].get<int>(), 1);
  EXPECT_LT(s["motors"]["command_to_motion"]["worst_ms"].get<double>(), 100.0);
  EXPECT_EQ(s["motors"]["motion"], "forward");
  EXPECT_EQ(s["uarts"]["2"]["lost_overrun"].get<int>(), 0);
  const std::string ground = read_file(dir / "rec" / "ground.tsv");
  EXPECT_EQ(ground.rfind("time_s\tevent\thex\tdecoded\n", 0), 0u);
  EXPECT_NE(ground.find("\tsent\t0103\tSend_LDR_Data\n"), std::string::npos);
  const std::string pins = read_file(dir / "rec" / "pins.tsv");
  EXPECT_NE(pins.find("\tMOTION\tforward\n"), std::string::npos);
  const std::string vcd = read_file(dir / "rec" / "pins.vcd");
  EXPECT_NE(vcd.find("$var string 1 "), std::string::npos);
  EXPECT_NE(vcd.find("sforward "), std::string::npos);
  fs::remove_all(dir);
}
