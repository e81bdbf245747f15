// SPDX-License-Identifier: MIT
// The start-up log: banners first and last, every configuration text exact and in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/config.h"
#include "startup/uart_config.h"
#include "support/rover.h"

using kt::Rover;

namespace {

const std::string kOpening = "\n\r<>--------------[ ROVER ]--------------<>\n\n\r";
const std::string kClosing = "\n\r<>-------------------------------------<>\n\n\r";

std::string uart_interrupt_block(const std::string& p, int priority) {
  const std::string pre = "\n\r\t\t" + p + "_UART_";
  return "\n\r\tconfigure_" + p + "_UART_interrupts()" + pre +
         "Interrupt_Priority = " + std::to_string(priority) + pre + "Interrupt_Subpriority = 1" +
         pre + "Transmit_Interrupt_Enable = 0" + pre + "Receive_Interrupt_Enable = 1" + pre +
         "Error_Interrupt_Enable = 0" + pre +
         "Transmit_Interrupt_Mode_Select = UART_Transmit_Interrupt_Mode.Buffer_Just_Emptied" + pre +
         "Receive_Interrupt_Mode_Select = UART_Receive_Interrupt_Mode.Buffer_Not_Empty";
}

std::string timer_interrupt_block(const std::string& t, int priority, int sub) {
  return "\n\r\tconfigure_" + t + "_Timer_interrupts()" + "\n\r\t\t" + t +
         "_Timer_Interrupt_Priority = " + std::to_string(priority) + "\n\r\t\t" + t +
         "_Timer_Interrupt_Subpriority = " + std::to_string(sub) + "\n\r\t\t" + t +
         "_Timer_Interrupt_Enable = enabled";
}

// Each block is contiguous and exact; blocks appear in this order (other subsystems' texts may
// stand between them).
const std::vector<std::string>& expected_blocks() {
  static const std::vector<std::string> kBlocks = {
      kOpening + "\n\rConfiguring UART...\n\r" +
          "\n\r\tPIC System Clock:\t80 MHz\n\r\t\tPIC Peripheral Bus Clock:\t10 MHz\n\r" +
          "\n\r\tUART 3 Setup:\n\r\t\tBRG:\t42\n\r\t\tBR:\t57600 bps\n\r" +
          "\n\r\tUART 2 Setup:\n\r\t\tBRG:\t42\n\r\t\tBR:\t57600 bps\n\r" +
          "\n\r\tUART 5 Setup:\n\r\t\tBRG:\t259\n\r\t\tBR:\t9600 bps\n\r" +
          "\n\r\tUART 6 Setup:\n\r\t\tBRG:\t20\n\r\t\tBR:\t115200 bps\n\r" +
          "\n\n\r...UART Configuration Completed.\n\r",
      "\n\rConfiguring Interrupts...\n\r\n\r\tGlobal Interrupts Enabled"
      "\n\r\tMultivector Interrupts Enabled",
      "\n\rConfiguring Timer_Interrupts...\n\r" + timer_interrupt_block("Initialization", 6, 1) +
          timer_interrupt_block("PWM", 7, 3) + timer_interrupt_block("RoverMeasure", 6, 1) +
          "\n\n\r...Timer_Interrupts Configuration Completed.\n\r",
      "\n\rConfiguring UART_Interrupts...\n\r" + uart_interrupt_block("PC", 4) +
          uart_interrupt_block("LoRa", 6) + uart_interrupt_block("BLE", 6) +
          uart_interrupt_block("GPS", 6) + "\n\n\r...UART_Interrupts Configuration Completed.\n\r",
      "\n\r\tconfigure_Change_Notification_interrupts()"
      "\n\r\t\tChange_Notification_Interrupt_Priority = 6"
      "\n\r\t\tChange_Notification_Interrupt_Subpriority = 1"
      "\n\r\t\tChange_Notification_Interrupt_On = 1",
      "\n\n\r...Interrupts Configuration Completed.\n\r",
      "\n\rConfiguring Timers...\n\r\r\n\tvoid configure_timers()"
      "\r\n\t\tvoid configure_initialization_timer()\r\n\t\tvoid configure_PWM_timer()"
      "\r\n\t\tvoid configure_RoverMeasure_timer()\n\n\r...Timers Configuration Completed.\n\r",
      "\n\rConfiguring OC...\n\r\n\n\r...OC Configuration Completed.\n\r",
      kClosing,
  };
  return kBlocks;
}

}  // namespace

TEST(StartupLog, OpensWithTheBannerAndRunsEveryConfigurationTextInOrder) {
  Rover r;
  r.run_until(vb::sec(2));
  const std::string& log = r.console();
  ASSERT_EQ(log.rfind(kOpening, 0), 0u) << "first text must be the opening banner";
  size_t at = 0;
  const auto& blocks = expected_blocks();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const size_t found = log.find(blocks[i], at);
    ASSERT_NE(found, std::string::npos) << "block " << i << " missing or out of order:\n"
                                        << blocks[i];
    at = found + blocks[i].size();
  }
}

TEST(StartupLog, ClosingBannerIsTheLastStartupText) {
  Rover r;
  r.run_until(vb::sec(2));
  const std::string& log = r.console();
  const size_t close = log.find(kClosing);
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(log.find(kOpening, 1), std::string::npos) << "start-up ran twice";
  // Without any peer talking, nothing follows the closing banner.
  EXPECT_EQ(close + kClosing.size(), log.size()) << log.substr(close);
}

TEST(StartupLog, BannerAndPortSetUpPrintEvenWithoutVerboseMode) {
  Rover r;
  verbose_mode = false;
  configure_uart();
  r.settle();
  EXPECT_EQ(r.console(), kOpening);
  EXPECT_EQ(r.reg(0xBF806440), 42u);  // the ports are still set up
  EXPECT_EQ(r.reg(0xBF806640), 20u);
}

TEST(StartupLog, NothingIsSentOnAnyPortBeforeTheOpeningBanner) {
  Rover r;
  r.run_until(vb::sec(2));
  ASSERT_FALSE(r.console_capture().bytes().empty());
  const vb::SimTime banner_start = r.console_capture().bytes().front().time;
  for (int n : {1, 2, 4, 5, 6}) EXPECT_EQ(r.board().uart(n).stats().sent, 0u) << "UART" << n;
  EXPECT_GT(banner_start, 0u);
}

TEST(StartupLog, MainLoopKeepsRunningAfterStartup) {
  Rover r;
  r.run_until(vb::sec(1));
  const uint64_t passes = r.cpu().passes();
  r.run_until(vb::sec(2));
  EXPECT_GT(r.cpu().passes(), passes + 100000) << "the main loop stopped";
  EXPECT_FALSE(r.cpu().stalled());
}
