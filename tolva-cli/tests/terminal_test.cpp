// Colour as a user sees it: `tolva check` runs in a real terminal (a tmux
// pane) and the screen is read back with its attributes (capture-pane -e).
// Colour appears only on a terminal that is not dumb and only when NO_COLOR is
// unset or empty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "temporary_directory.hpp"
#include "terminal_session.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva::cli::testing {
namespace {

using tolva::testing::TemporaryDirectory;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shell_output("tmux -V")) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
    CheckpointOptions options;
    options.dtype = "F32";
    options.text_tower = true;
    options.text.vocab_size = 64;
    options.text.max_position_embeddings = 16;
    options.omit = {"logit_scale"};
    options.extra = {{"vision_model.adapter.weight", "F32", {2}}};
    auto written = write_model_directory(directory_.path() / "broken", Geometry::tiny(), options);
    ASSERT_TRUE(written) << written.error();
  }

  std::string screen_of(const std::string& command) const {
    TerminalSession session(directory_.str(), command);
    EXPECT_TRUE(session.started());
    return session.screen_when_done();
  }

  TemporaryDirectory directory_;
};

const std::string kTolva = TOLVA_PATH;

// The report as tmux shows it: each styled span opened with its SGR codes and
// the style carried to the end of the line where the text ends with it.
TEST_F(TerminalTest, ColourOnATerminal) {
  for (const char* environment : {"env -u NO_COLOR", "env NO_COLOR="}) {
    EXPECT_EQ(screen_of(std::string(environment) + " " + kTolva + " check broken"),
              "\x1b[1mbroken\n"
              "\x1b[0m\x1b[39m\x1b[49m  layout         transformers (config.json with model_type)\n"
              "  architecture   siglip (image-text model: vision and text towers)\n"
              "  vision         hidden 16, intermediate 32, 2 layers, 4 heads, 3 channels, image 32, patch 8, "
              "pooling head\n"
              "                 sequence length 16, 10,034 parameters\n"
              "  text           vocabulary 64, hidden 16, intermediate 32, 2 layers, 4 heads, projection 16\n"
              "                 sequence length 16, 6,032 parameters\n"
              "  parameters     16,067 total (vision 10,034, text 6,032, other 1)\n"
              "  weight file    model.safetensors    71.9 KiB  88 tensors\n"
              "  element types  F32 62.8 KiB\n"
              "  \x1b[1m\x1b[31m1 error\n"
              "\x1b[0m\x1b[39m\x1b[49m    \x1b[1m\x1b[31mmissing-tensor\x1b[0m\x1b[39m\x1b[49m  model.safetensors: "
              "logit_scale [1] is missing\n"
              "  \x1b[33m1 warning\n"
              "\x1b[39m    \x1b[33munexpected-tensor\x1b[39m  model.safetensors: vision_model.adapter.weight [2] is not "
              "a tensor of this architecture\n"
              "  \x1b[36m2 notes\n"
              "\x1b[39m    \x1b[36mconfig-default\x1b[39m  config.json: vision_config.vision_use_head is not set; the "
              "default true is used\n"
              "    \x1b[36mconfig-default\x1b[39m  config.json: text_config.projection_size is not set; the default "
              "16 is used\n"
              "  \x1b[1m\x1b[31mFAILED: 1 error, 1 warning\n"
              "\x1b[0m\x1b[39m\x1b[49m[status 1]\n")
        << environment;
  }
}

TEST_F(TerminalTest, NoColourWithNoColorOnADumbTerminalInAPipeOrWithJson) {
  const std::string plain_quiet = "broken: FAILED: 1 error, 1 warning\n[status 1]\n";
  EXPECT_EQ(screen_of("env NO_COLOR=1 " + kTolva + " check -q broken"), plain_quiet);
  EXPECT_EQ(screen_of("env -u NO_COLOR " + kTolva + " check -q broken | cat"),
            "broken: FAILED: 1 error, 1 warning\n[status 0]\n");  // the status of cat
  const std::string json = screen_of("env -u NO_COLOR " + kTolva + " check --json broken");
  EXPECT_EQ(json.find('\x1b'), std::string::npos) << json;
  EXPECT_TRUE(json.ends_with("}]}\n[status 1]\n")) << json;
  // A dumb terminal would show the escape sequences as text.
  EXPECT_EQ(screen_of("env -u NO_COLOR TERM=dumb " + kTolva + " check -q broken"), plain_quiet);
  // The same run in colour, for contrast.
  EXPECT_EQ(screen_of("env NO_COLOR= " + kTolva + " check -q broken"),
            "broken: \x1b[1m\x1b[31mFAILED: 1 error, 1 warning\n\x1b[0m\x1b[39m\x1b[49m[status 1]\n");
}

}  // namespace
}  // namespace tolva::cli::testing
