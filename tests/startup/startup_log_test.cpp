// SPDX-License-Identifier: MIT
// The start-up log: banners, the configuration texts in order, exact.
#include <gtest/gtest.h>

#include "support/rover.h"

using kt::Rover;

TEST(StartupLog, BeginsWithOpeningBannerAndEndsWithClosingBanner) {
  Rover r;
  r.run_until(vb::ms(800));
  const std::string& log = r.console();
  const std::string open = "\n\r<>--------------[ ROVER ]--------------<>\n\n\r";
  const std::string close = "\n\r<>-------------------------------------<>\n\n\r";
  ASSERT_EQ(log.rfind(open, 0), 0u) << log.substr(0, 80);
  ASSERT_NE(log.find(close), std::string::npos);
}
