/*
 * Tests RunShellCommand end to end: shell syntax and the exit code, output read only up to its
 * bound from a command that never ends and is killed with its child at the limit, and a stop flag
 * that ends the wait.
 */
#include "platform/shell_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/test_temp_dir.h"

namespace orvel::platform {
namespace {

TEST(ShellCommand, RunsThroughTheShell) {
  orvel::testing::TempDir dir;
  const std::string out = dir.path() + "out";
  const ShellRun r = RunShellCommand("printf '%s' 'a b' > " + out + "; exit 3", true, 100, 5000,
                                     nullptr);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.ended_by_limit);
  EXPECT_EQ(r.exit_code, 3);
  std::ifstream in(out);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "a b");
}

TEST(ShellCommand, FloodIsReadWithABoundAndAHangIsEnded) {
  const auto begin = std::chrono::steady_clock::now();
  // Floods its output and never ends by itself; its child sleeps on too.
  const ShellRun r = RunShellCommand("sleep 30 & yes flood", true, 4096, 700, nullptr);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(r.ended_by_limit);
  // `yes` writes far more than this, so the count stops exactly at the bound.
  EXPECT_EQ(r.output_bytes, 4096u);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(ShellCommand, StopEndsTheWait) {
  // Already set, so the first check ends the wait.
  std::atomic<bool> stop{true};
  const ShellRun r = RunShellCommand("sleep 30", false, 0, 60000, &stop);
  EXPECT_TRUE(r.ended_by_limit);
}

}  // namespace
}  // namespace orvel::platform
