/*
 * Tests the human-readable check report: a header line with the path, an indented column of
 * summary rows, findings grouped under a count for each severity, then a closing verdict. Each
 * test renders a sample report through render_check_report_text with options (strict, quiet) and a
 * TextStyle that turns colour escapes on or off. verdict_text is also tested on its own. The last
 * test compares compact unexpected-tensor records with hand-built Findings in both the text and
 * JSON renderers.
 */
#include "tolva/cli/check_report_text.hpp"

#include <gtest/gtest.h>

#include "sample_reports.hpp"
#include "tolva/cli/check_report_json.hpp"

namespace tolva::cli {
namespace {

// The same renderer with colour escapes off and on, so plain output can be compared exactly and
// coloured output searched for its escapes.
const TextStyle kPlain(false);
const TextStyle kColour(true);

// Sizes are shown in KiB with one decimal: 52400 / 1024 = 51.17 prints as 51.2, and 52000 / 1024 =
// 50.78 prints as 50.8. Counts take thousands separators and singular words for one (1 layer, 1
// warning). wrong-shape, which has a file and a tensor, prints as file: tensor: message.
TEST(CheckReportText, SummaryThenFindingsBySeverityThenVerdict) {
  EXPECT_EQ(render_check_report_text(testing::sharded_full_model_report(), {}, kPlain),
            "models/siglip\n"
            "  layout         transformers (config.json with model_type)\n"
            "  architecture   siglip (image-text model: vision and text towers)\n"
            "  vision         hidden 16, intermediate 32, 2 layers, 4 heads, 3 channels, image 32, patch 8, "
            "pooling head\n"
            "                 sequence length 16, 13,616 parameters\n"
            "  text           vocabulary 1,000, hidden 16, intermediate 1, 1 layer, 1 head, projection 16\n"
            "                 sequence length 16, 1,234,567 parameters\n"
            "  parameters     1,248,185 total (vision 13,616, text 1,234,567, other 2)\n"
            "  weight shards  model-00001-of-00002.safetensors    51.2 KiB  40 tensors\n"
            "                 model-00002-of-00002.safetensors     1.5 KiB  2 tensors\n"
            "  element types  BF16 1.0 KiB, F32 50.8 KiB\n"
            "  2 errors\n"
            "    missing-tensor  vision_model.head.probe is missing\n"  // the message names the tensor
            "    wrong-shape  model-00001-of-00002.safetensors: vision_model.post_layernorm.bias: has shape [3], "
            "expected [16]\n"
            "  1 warning\n"
            "    mixed-dtype  parameters are stored in BF16 and F32\n"
            "  1 note\n"
            "    config-default  vision_config.num_channels is not set: 3 is used\n"
            "  FAILED: 2 errors, 1 warning\n");
}

// A single unsharded file is labelled weight file rather than weight shards. A missing image size
// drops the image entry and shows the patch count instead, singular for one. An unknown sequence
// length reads unknown, and the text row disappears with its config. The parameters row still
// shows the text count, which is held apart from the config.
TEST(CheckReportText, Siglip2VisionTowerWithoutHead) {
  CheckReport report = testing::sharded_full_model_report();
  report.config->architecture = Architecture::siglip2_vision;
  report.config->vision.image_size.reset();
  report.config->vision.num_patches = 1;
  report.config->vision.use_head = false;
  report.config->text.reset();
  report.vision_sequence_length.reset();
  report.sharded = false;
  report.files.resize(1);
  // With no findings there are no severity sections, only a bare OK.
  report.findings.clear();
  EXPECT_EQ(render_check_report_text(report, {}, kPlain),
            "models/siglip\n"
            "  layout         transformers (config.json with model_type)\n"
            "  architecture   siglip2-vision (vision tower alone, variable resolution)\n"
            "  vision         hidden 16, intermediate 32, 2 layers, 4 heads, 3 channels, patch 8, 1 patch, "
            "no pooling head\n"
            "                 sequence length unknown, 13,616 parameters\n"
            "  parameters     1,248,185 total (vision 13,616, text 1,234,567, other 2)\n"
            "  weight file    model-00001-of-00002.safetensors    51.2 KiB  40 tensors\n"
            "  element types  BF16 1.0 KiB, F32 50.8 KiB\n"
            "  OK\n");
}

// Control characters in the path are printed as \x escapes, here the newline as \x0a, unlike the
// JSON form. Empty file and element-type lists read none read and none. The FAILED verdict states
// the warning count even when it is zero.
TEST(CheckReportText, NothingReadableAndNamesMadePrintable) {
  EXPECT_EQ(render_check_report_text(testing::unreadable_config_report(), {}, kPlain),
            "bad\\x0a\xef\xbf\xbd\n"
            "  layout         transformers (config.json with model_type)\n"
            "  architecture   unknown (config.json could not be read)\n"
            "  parameters     0 total (vision 0, text 0, other 0)\n"
            "  weight file    none read\n"
            "  element types  none\n"
            "  1 error\n"
            "    io  config.json: No such file or directory\n"
            "  FAILED: 1 error, 0 warnings\n");
}

// Quiet joins the path and the verdict on one line; with colour, only the verdict is wrapped in
// escapes.
TEST(CheckReportText, QuietGivesThePathAndTheVerdictOnly) {
  EXPECT_EQ(render_check_report_text(testing::sharded_full_model_report(), {.quiet = true}, kPlain),
            "models/siglip: FAILED: 2 errors, 1 warning\n");
  EXPECT_EQ(render_check_report_text(testing::sharded_full_model_report(), {.quiet = true}, kColour),
            "models/siglip: \x1b[1;31mFAILED: 2 errors, 1 warning\x1b[0m\n");
}

// The path, each severity heading, each finding's code and the verdict are wrapped in escapes.
// Errors and the failed verdict share one sequence, and warnings and notes each have their own.
TEST(CheckReportText, ColourMarksThePathSeveritiesAndVerdict) {
  const std::string text = render_check_report_text(testing::sharded_full_model_report(), {}, kColour);
  for (const char* painted : {"\x1b[1mmodels/siglip\x1b[0m\n", "  \x1b[1;31m2 errors\x1b[0m\n",
                              "    \x1b[1;31mmissing-tensor\x1b[0m  vision_model.head.probe is missing\n",
                              "  \x1b[33m1 warning\x1b[0m\n", "    \x1b[33mmixed-dtype\x1b[0m  parameters",
                              "  \x1b[36m1 note\x1b[0m\n", "  \x1b[1;31mFAILED: 2 errors, 1 warning\x1b[0m\n"}) {
    EXPECT_NE(text.find(painted), std::string::npos) << painted << "\n" << text;
  }
}

// Notes never change the verdict. Warnings pass unless strict, and then they fail like errors.
// Counts use thousands separators, so 1001 errors read 1,001.
TEST(CheckReportText, VerdictCountsAndStrictness) {
  // Every finding shares the io code and a fixed message, so only the severity differs between
  // them.
  const auto finding = [](Severity severity) { return Finding{severity, FindingCode::io, "message", {}, {}, {}, {}, {}}; };
  const struct {
    int errors, warnings, notes;
    bool strict;
    const char* verdict;
  } cases[] = {
      {0, 0, 0, false, "OK"},
      {0, 0, 3, true, "OK"},
      {0, 1, 0, false, "OK with 1 warning"},
      {0, 2, 1, false, "OK with 2 warnings"},
      {0, 2, 0, true, "FAILED: 0 errors, 2 warnings"},
      {1, 0, 0, false, "FAILED: 1 error, 0 warnings"},
      {1001, 1, 0, false, "FAILED: 1,001 errors, 1 warning"},
  };
  // A fresh report for each row, so counts from one case never carry into the next.
  for (const auto& c : cases) {
    CheckReport report;
    for (int i = 0; i < c.errors; ++i) report.findings.push_back(finding(Severity::error));
    for (int i = 0; i < c.warnings; ++i) report.findings.push_back(finding(Severity::warning));
    for (int i = 0; i < c.notes; ++i) report.findings.push_back(finding(Severity::note));
    EXPECT_EQ(verdict_text(report, c.strict), c.verdict);
  }
}

// Unexpected tensors are held as compact records: each renders (human and
// JSON) as the Finding a check made of it did, escapes included.
TEST(CheckReportText, UnexpectedTensorsRenderAsTheirFindingsDid) {
  // Each row gives the compact record's inputs (name, shape, optional known buffer shape) and the
  // message and text line of its equivalent Finding. The last two names carry an escape sequence,
  // a tab, DEL and raw multi-byte bytes, which the text form prints as \x escapes; the leading
  // \xff byte of the last name is rewritten rather than escaped.
  const struct {
    const char* name;
    std::vector<std::uint64_t> shape;
    std::optional<std::vector<std::uint64_t>> buffer;
    const char* message;
    const char* line;  // as the human report shows it
  } cases[] = {
      {"text_model.extra.7", {}, std::nullopt, "text_model.extra.7 [] is not a tensor of this architecture",
       "    unexpected-tensor  w.safetensors: text_model.extra.7 [] is not a tensor of this architecture\n"},
      {"vision_model.embeddings.position_ids", {1, 9}, std::vector<std::uint64_t>{1, 4},
       "vision_model.embeddings.position_ids [1, 9] of F32 is not the known buffer [1, 4] of integers",
       "    unexpected-tensor  w.safetensors: vision_model.embeddings.position_ids [1, 9] of F32 is not the known "
       "buffer [1, 4] of integers\n"},
      {"esc\x1b[2J\tname\x7f", {2, 3}, std::nullopt, "esc\x1b[2J\tname\x7f [2, 3] is not a tensor of this architecture",
       "    unexpected-tensor  w.safetensors: esc\\x1b[2J\\x09name\\x7f [2, 3] is not a tensor of this architecture\n"},
      {"bad\xff\xc2\x9b" "csi\xe2\x80\xae" "rtl", {4}, std::nullopt,
       "bad\xff\xc2\x9b" "csi\xe2\x80\xae" "rtl [4] is not a tensor of this architecture",
       "    unexpected-tensor  w.safetensors: bad\xef\xbf\xbd\\xc2\\x9b" "csi\\xe2\\x80\\xae" "rtl [4] is not a tensor "
       "of this architecture\n"},
  };
  // Both start from the same unreadable-config report, so each already holds the io error before
  // the unexpected tensors are added.
  CheckReport compact = testing::unreadable_config_report();
  CheckReport held = testing::unreadable_config_report();
  // The compact record refers to the file by the index add_file_name returns, while the hand-built
  // Finding holds the name itself.
  const std::uint32_t file = compact.findings.add_file_name("w.safetensors");
  for (const auto& c : cases) {
    compact.findings.push_unexpected_tensor(
        file, c.name, ElementType::F32, c.shape,
        c.buffer ? std::optional<std::span<const std::uint64_t>>(*c.buffer) : std::nullopt);
    // The hand-built twin: the shape as found, and the known buffer shape, when there is one, as
    // expected.
    Finding& finding = held.findings.push_back(Finding::of(FindingCode::unexpected_tensor, c.message));
    finding.tensor = c.name;
    finding.file = "w.safetensors";
    finding.expected = c.buffer;
    finding.found = c.shape;
  }
  // A note after them, to be put after them in order.
  compact.findings.push_back(Finding::of(FindingCode::config_default, "k is not set"));
  held.findings.push_back(Finding::of(FindingCode::config_default, "k is not set"));
  // Sorting both puts the io error first, the four unexpected-tensor warnings next in insertion
  // order, and the note last.
  compact.findings.sort_by_severity();
  held.findings.sort_by_severity();

  const std::string text = render_check_report_text(compact, {}, kPlain);
  EXPECT_EQ(text, render_check_report_text(held, {}, kPlain));
  EXPECT_EQ(render_check_report_text(compact, {}, kColour), render_check_report_text(held, {}, kColour));
  // Strict and quiet together check the verdict line, where the compact records must count as
  // warnings.
  EXPECT_EQ(render_check_report_text(compact, {.strict = true, .quiet = true}, kPlain),
            render_check_report_text(held, {.strict = true, .quiet = true}, kPlain));
  EXPECT_EQ(render_check_report_json(compact, false), render_check_report_json(held, false));
  // The four warning lines sit together between the warning heading and the note heading, with ESC
  // printed as \x1b, tab as \x09 and DEL as \x7f.
  std::string lines = "  4 warnings\n";
  for (const auto& c : cases) lines += c.line;
  lines += "  1 note\n";
  EXPECT_NE(text.find(lines), std::string::npos) << text;
  EXPECT_NE(render_check_report_json(compact, false)
                .find(R"({"severity":"warning","code":"unexpected-tensor","message":"esc\u001b[2J\tname)" "\x7f"
                      R"( [2, 3] is not a tensor of this architecture","tensor":"esc\u001b[2J\tname)" "\x7f"
                      R"(","file":"w.safetensors",)"
                      R"("key":null,"expected":null,"found":[2,3]})"),
            std::string::npos)
      << render_check_report_json(compact, false);
}

}  // namespace
}  // namespace tolva::cli
