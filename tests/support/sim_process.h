// SPDX-License-Identifier: MIT
// Running kestova-sim as a user does, from a test: a scratch folder, the command, its files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kt {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the simulator with `args` (shell words, redirections allowed); returns its exit status.
inline int sim(const std::string& args) {
  const std::string cmd = std::string(KESTOVA_SIM_PATH) + " " + args;
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A fresh folder of this test process.
inline fs::path scratch(const std::string& name) {
  const fs::path p =
      fs::temp_directory_path() / ("kestova-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

}  // namespace kt
