// `tolva check --timeout` against a server that never takes the connection:
// the connect timeout is a finding of that operand alone, in words that do
// not change from run to run, and the other operands are still reported.

#include <gtest/gtest.h>

#include <string>

#include "remote_test_support.hpp"
#include "run_command.hpp"
#include "unaccepting_listener.hpp"

namespace tolva {
namespace {

TEST(RemoteTimeoutCommandTest, ConnectionNeverAcceptedIsARemoteFindingAndTheOthersAreReported) {
  const test::NoProxies no_proxies;
  const test::ScopedVariable remote("TOLVA_REMOTE_PROGRAM", TOLVA_REMOTE_PATH);
  const test::UnacceptingListener listener;
  ASSERT_EQ(listener.error(), "");
  const std::string local = std::string(TOLVA_EXAMPLES_DIR) + "/siglip-tiny";
  const test::CommandResult on_disk = test::run_command(TOLVA_PATH, {"check", local});
  ASSERT_EQ(on_disk.exit_status, 0) << on_disk.err;

  const std::string base = listener.url("models/siglip");
  const test::CommandResult run = test::run_command(TOLVA_PATH, {"check", "--timeout", "1", base, local});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "");
  const std::string timed_out = ": connect timeout: not connected within 1 s (after 3 tries)\n";
  EXPECT_EQ(run.out, base +
                         "\n"
                         "  layout         transformers (config.json with model_type)\n"
                         "  architecture   unknown (config.json could not be read)\n"
                         "  parameters     0 total (vision 0, text 0, other 0)\n"
                         "  weight file    none read\n"
                         "  element types  none\n"
                         "  2 errors\n"
                         "    remote  reading config.json from " + base + "/config.json" + timed_out +
                         "    remote  reading the header of model.safetensors from " + base + "/model.safetensors" +
                         timed_out +
                         "  FAILED: 2 errors, 0 warnings\n"
                         "\n" +
                         on_disk.out);
}

}  // namespace
}  // namespace tolva
