// `tolva check --values` on a small checkpoint of random values with planted
// NaN, infinities, huge values and all-zero tensors: the findings, the
// "values" object of --json and the human report, compared exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "shared_directory_test.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva::cli::testing {
namespace {


// Quiet NaN and +infinity as floats, planted in the tensors' data below.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// n values alternating a, b.
std::vector<float> alternating(std::size_t n, float a, float b) {
  // Even positions get `a` and odd positions get `b`: alternating(4, 1, 3) is {1, 3, 1, 3}.
  std::vector<float> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = i % 2 == 0 ? a : b;
  return values;
}

// Views the vector as a span of floats for bytes_of, whose string becomes a tensor's data in
// options.values.
std::string bytes(const std::vector<float>& values) { return bytes_of(std::span<const float>(values)); }

class ValuesCommandTest : public SharedDirectoryTest {
 public:
  // Runs once for the whole suite, so every test reads the same two directories: "planted" with
  // the tensors below, and "sound" with only random values.
  static void SetUpTestSuite() {
    CheckpointOptions options;
    options.dtype = "F32";
    options.layout = ConfigLayout::siglip_vision_model;
    options.fill = DataFill::random;
    // A fixed seed makes the random fill, and so the "sound" result, the same on every run.
    options.random_seed = 7;

    // [16]: two NaN (one with a payload), then 1 and 3 alternating: mean 2, std 1.
    std::vector<float> layernorm = alternating(16, 1, 3);
    // Position 0 held a 1 and position 5 held a 3, which leaves seven ones and seven threes: mean
    // 2 and std 1 over the finite values.
    layernorm[0] = kNan;
    // A NaN given by its bit pattern, so the scanner must count it as NaN whatever its payload
    // bits are.
    layernorm[5] = std::bit_cast<float>(0xFFC01234u);
    // [32, 16]: one +inf, three -inf, the rest -0.5 and 0.5: mean 0, std 0.5.
    std::vector<float> fc1 = alternating(512, -0.5f, 0.5f);
    // Positions 3 and 11 held 0.5, and positions 10 and 500 held -0.5. That leaves 254 of each, so
    // the finite mean stays exactly 0 and the std stays 0.5.
    fc1[3] = kInf;
    fc1[10] = fc1[11] = fc1[500] = -kInf;
    // [32, 16]: three finite values above 1e30 in magnitude among ones.
    std::vector<float> huge(512, 1.0f);
    // 2^100 is about 1.27e30, just above the 1e30 threshold; 2^101 and the float maximum are far
    // above it.
    huge[0] = std::ldexp(1.0f, 100);
    huge[1] = -std::ldexp(1.0f, 101);
    huge[511] = std::numeric_limits<float>::max();
    // [16, 16] all zeros (a negative zero among them), and the [16] bias all zeros.
    std::vector<float> zeros(256, 0.0f);
    // A negative zero still counts among the 256 zeros, but it is what makes the reported min
    // "-0".
    zeros[17] = -0.0f;
    // Maps tensor names to their data; the rest of the model keeps the random fill.
    options.values = {
        {"vision_model.post_layernorm.weight", bytes(layernorm)},
        {"vision_model.encoder.layers.0.mlp.fc1.weight", bytes(fc1)},
        {"vision_model.encoder.layers.1.mlp.fc1.weight", bytes(huge)},
        {"vision_model.encoder.layers.0.self_attn.q_proj.weight", bytes(zeros)},
        {"vision_model.post_layernorm.bias", bytes(std::vector<float>(16, 0.0f))},
    };
    auto written = write_model_directory(directory().path() / "planted", Geometry::tiny(), options);
    // Setup stops here if writing fails, so the tests never read a half-written directory.
    ASSERT_TRUE(written) << written.error();

    // With no planted values, "sound" gets only the seeded random fill.
    options.values.clear();
    written = write_model_directory(directory().path() / "sound", Geometry::tiny(), options);
    ASSERT_TRUE(written) << written.error();
  }
};

// The text between `from` and the next `to` (both excluded), or a marker.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  // If `from` is missing, the marker text makes the caller's comparison fail with a readable
  // message.
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return "<no " + from + ">";
  const std::size_t end = text.find(to, start + from.size());
  // If `to` is missing, the rest of the text is returned. Example: between("a[x]b", "[", "]")
  // finds start 1 and end 3, then takes 3-1-1 = 1 character from 2, giving "x".
  return text.substr(start + from.size(), end == std::string::npos ? std::string::npos : end - start - from.size());
}

std::string value_finding(const std::string& severity, const std::string& code, const std::string& tensor,
                          const std::string& message) {
  // The message is the tensor name, a space, then `message`; value findings always have key,
  // expected and found null and name model.safetensors.
  return R"({"severity":")" + severity + R"(","code":")" + code + R"(","message":")" + tensor + " " + message +
         R"(","tensor":")" + tensor + R"(","file":"model.safetensors","key":null,"expected":null,"found":null})";
}

// Within a severity the findings follow the tensors' data order.
TEST_F(ValuesCommandTest, FindingsNameTheTensorAndTheCount) {
  const RunResult run = tolva({"check", "--json", "--values", "planted"});
  // Status 1 because the planted inf and NaN are errors.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  const std::string findings = between(run.out, R"("findings":[)", "]}\n");
  // The bias is a note rather than a warning because it has one dimension, while the [16, 16]
  // q_proj is a warning. The expected text puts the config-default note before the bias note.
  EXPECT_EQ(findings,
            value_finding("error", "inf", "vision_model.encoder.layers.0.mlp.fc1.weight",
                          "holds 4 infinite values of 512 (1 +inf, 3 -inf)") +
                "," + value_finding("error", "nan", "vision_model.post_layernorm.weight", "holds 2 NaN values of 16") +
                "," +
                value_finding("warning", "all-zero", "vision_model.encoder.layers.0.self_attn.q_proj.weight",
                              "is all zeros (256 values)") +
                "," +
                value_finding("warning", "huge-values", "vision_model.encoder.layers.1.mlp.fc1.weight",
                              "holds 3 finite values of 512 with a magnitude above 1e30") +
                "," +
                R"({"severity":"note","code":"config-default","message":"vision_use_head is not set; the default )"
                R"(true is used","tensor":null,"file":"config.json","key":"vision_use_head","expected":null,)"
                R"("found":null},)" +
                value_finding("note", "all-zero", "vision_model.post_layernorm.bias", "is all zeros (16 values)"));
}

TEST_F(ValuesCommandTest, JsonValuesObjectHoldsEveryTensorsStatistics) {
  const RunResult run = tolva({"check", "--json", "--values", "planted"});
  // The object runs from "values": up to the ,"findings": that follows it.
  const std::string values = between(run.out, R"("values":)", R"(,"findings":)");
  // 48 tensors of F32: the tiny vision tower's 10,032 elements.
  EXPECT_TRUE(values.starts_with(R"({"scanned_bytes":40128,"skipped_tensors":0,"tensors":{)")) << values;
  // NaNs are left out of min, max, mean and std, so they come out 1, 3, 2 and 1.
  EXPECT_NE(values.find(R"("vision_model.post_layernorm.weight":{"nan":2,"pos_inf":0,"neg_inf":0,"zeros":0,)"
                        R"("huge":0,"min":1,"max":3,"mean":2,"std":1})"),
            std::string::npos)
      << values;
  // Infinities are counted but left out of the extremes and moments, which stay -0.5, 0.5, 0 and
  // 0.5.
  EXPECT_NE(values.find(R"("vision_model.encoder.layers.0.mlp.fc1.weight":{"nan":0,"pos_inf":1,"neg_inf":3,)"
                        R"("zeros":0,"huge":0,"min":-0.5,"max":0.5,"mean":0,"std":0.5})"),
            std::string::npos)
      << values;
  EXPECT_NE(values.find(R"("vision_model.encoder.layers.0.self_attn.q_proj.weight":{"nan":0,"pos_inf":0,)"
                        R"("neg_inf":0,"zeros":256,"huge":0,"min":-0,"max":0,"mean":0,"std":0})"),
            std::string::npos)
      << values;
  // The huge values: extremes exact, mean and deviation computed here.
  double sum = 509;
  // The 509 ones plus the three huge values, summed in double.
  for (const double big : {std::ldexp(1.0, 100), -std::ldexp(1.0, 101), double(std::numeric_limits<float>::max())}) {
    sum += big;
  }
  // The tensor's object stops at its first "}"; its fields hold no nested object.
  const std::string huge = between(values, R"("vision_model.encoder.layers.1.mlp.fc1.weight":{)", "}");
  // min and max are compared as fmt prints the same doubles.
  EXPECT_TRUE(huge.starts_with(fmt::format(R"("nan":0,"pos_inf":0,"neg_inf":0,"zeros":0,"huge":3,"min":{},"max":{},)",
                                           -std::ldexp(1.0, 101), double(std::numeric_limits<float>::max()))))
      << huge;
  const double mean = std::stod(between(huge, R"("mean":)", ","));
  // The mean is dominated by the float maximum (about 6.6e35 after dividing by 512), so it is
  // compared with a relative tolerance of 1e-12, not exactly.
  EXPECT_NEAR(mean, sum / 512, std::abs(sum / 512) * 1e-12) << huge;
}

TEST_F(ValuesCommandTest, HumanReportListsValueFindingsBySeverity) {
  const RunResult run = tolva({"check", "--values", "planted"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  // 40128 bytes / 1024 = 39.1875, shown as 39.2 KiB. The FAILED line counts errors and warnings
  // but not notes.
  EXPECT_TRUE(run.out.ends_with(
      "  element types  F32 39.2 KiB\n"
      "  values         39.2 KiB scanned in 48 tensors\n"
      "  2 errors\n"
      "    inf  model.safetensors: vision_model.encoder.layers.0.mlp.fc1.weight holds 4 infinite values of 512 "
      "(1 +inf, 3 -inf)\n"
      "    nan  model.safetensors: vision_model.post_layernorm.weight holds 2 NaN values of 16\n"
      "  2 warnings\n"
      "    all-zero  model.safetensors: vision_model.encoder.layers.0.self_attn.q_proj.weight is all zeros "
      "(256 values)\n"
      "    huge-values  model.safetensors: vision_model.encoder.layers.1.mlp.fc1.weight holds 3 finite values of "
      "512 with a magnitude above 1e30\n"
      "  2 notes\n"
      "    config-default  config.json: vision_use_head is not set; the default true is used\n"
      "    all-zero  model.safetensors: vision_model.post_layernorm.bias is all zeros (16 values)\n"
      "  FAILED: 2 errors, 2 warnings\n"))
      << run.out;
}

TEST_F(ValuesCommandTest, WithoutValuesTheObjectIsNullAndNoValueFindings) {
  const RunResult run = tolva({"check", "--json", "planted"});
  // Without --values no value findings are made, and the lone note does not fail the check.
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find(R"("values":null,"findings":[{"severity":"note","code":"config-default")"),
            std::string::npos)
      << run.out;
  // Neither all-zero finding may appear when values are not read.
  EXPECT_EQ(run.out.find("all-zero"), std::string::npos) << run.out;

  // Sound random values: no value finding, OK; --strict is unaffected by notes.
  const RunResult sound = tolva({"check", "--values", "--strict", "-q", "sound"});
  EXPECT_EQ(sound.status, 0);
  // With -q the report shrinks to one line per directory.
  EXPECT_EQ(sound.out, "sound: OK\n");
}

}  // namespace
}  // namespace tolva::cli::testing
