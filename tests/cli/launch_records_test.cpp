// The launch handler receives `sidecar` as a `Code` record.

#include <gtest/gtest.h>

#include "cli/launch_records.hpp"

namespace vantrel::cli {
namespace {

// Builds the same values on each call, so a test can hand one copy to the code and compare the
// result with a fresh one.
CodeLaunchArgs some_launch_flags() {
  CodeLaunchArgs launch;
  launch.verbose = true;
  // The outer optional is set and the inner one is empty, which stands for resume given without an
  // id, not for resume left out.
  launch.resume = std::optional<std::string>{};
  launch.repo_id = "repo";
  return launch;
}

TEST(CodeForSidecar, BareSidecarIsANativeLaunchWithItsOwnFlags) {
  const Code code = code_for_sidecar(Sidecar{std::nullopt, some_launch_flags()});
  // Starts from a default Code, so a field not set below is expected to keep its default.
  Code expected;
  expected.output_format = "";
  expected.timeout = 0;
  expected.no_tui = true;
  expected.launch = some_launch_flags();
  EXPECT_EQ(code, expected);
}

TEST(CodeForSidecar, StopCarriesItsControlFields) {
  // The bare form above turns no_tui on, whereas a stop leaves it false.
  const Code code = code_for_sidecar(Sidecar{SidecarStop{true, 42, true}, some_launch_flags()});
  EXPECT_TRUE(code.sidecar_stop);
  EXPECT_FALSE(code.sidecar_status);
  EXPECT_FALSE(code.no_tui);
  EXPECT_TRUE(code.sidecar_all);
  EXPECT_EQ(code.sidecar_claude_pid, 42u);
  EXPECT_TRUE(code.sidecar_json);
  EXPECT_EQ(code.launch, some_launch_flags());
  EXPECT_EQ(code.output_format, "");
  EXPECT_EQ(code.timeout, 0u);
}

TEST(CodeForSidecar, StatusCarriesOnlyJson) {
  const Code code = code_for_sidecar(Sidecar{SidecarStatus{true}, CodeLaunchArgs{}});
  EXPECT_TRUE(code.sidecar_status);
  EXPECT_FALSE(code.sidecar_stop);
  EXPECT_TRUE(code.sidecar_json);
  EXPECT_FALSE(code.sidecar_all);
  EXPECT_EQ(code.sidecar_claude_pid, std::nullopt);
  EXPECT_FALSE(code.no_tui);
}

}  // namespace
}  // namespace vantrel::cli
