/*
 * Checks the single-line JSON form of a check report: keys in a fixed order, every key written
 * even when its value is unknown, and one trailing newline. Each test takes a shared sample
 * report, edits it, then renders it. The second argument of render_check_report_json is the strict
 * flag, and only the last test sets it.
 */
#include "tolva/cli/check_report_json.hpp"

#include <gtest/gtest.h>

#include "sample_reports.hpp"

namespace tolva::cli {
namespace {

// The mismatches carry each JSON type a Finding's expected and found may take: a number, a string,
// a boolean, an array of dimensions and null. The parameter total equals the sum of the three
// parts: 13616 + 1234567 + 2 = 1248185.
TEST(CheckReportJson, EveryKeyOfTheSchemaInOrderOnOneLine) {
  CheckReport report = testing::sharded_full_model_report();
  const std::vector<Finding> mismatches = testing::config_weights_mismatches();
  // Inserting at the front puts the three mismatches before the sample's own errors, which is
  // where the expected text has them.
  report.findings.insert(report.findings.begin(), mismatches.begin(), mismatches.end());
  EXPECT_EQ(
      render_check_report_json(report, false),
      R"({"path":"models/siglip","ok":false,"layout":"transformers","architecture":"siglip",)"
      R"("files":[{"name":"model-00001-of-00002.safetensors","bytes":52400,"tensors":40},)"
      R"({"name":"model-00002-of-00002.safetensors","bytes":1536,"tensors":2}],"sharded":true,)"
      R"("vision":{"hidden_size":16,"intermediate_size":32,"num_hidden_layers":2,"num_attention_heads":4,)"
      R"("num_channels":3,"image_size":32,"patch_size":8,"sequence_length":16,"use_head":true,"parameters":13616},)"
      R"("text":{"vocab_size":1000,"hidden_size":16,"intermediate_size":1,"num_hidden_layers":1,)"
      R"("num_attention_heads":1,"max_position_embeddings":16,"projection_size":16,"parameters":1234567},)"
      R"("inferred":{"vision":{"hidden_size":16,"intermediate_size":32,"num_hidden_layers":2,"num_channels":3,)"
      R"("image_size":null,"patch_size":8,"sequence_length":16,"patch_embedding":"linear","use_head":false},)"
      R"("text":{"vocab_size":1000,"hidden_size":16,"intermediate_size":null,"num_hidden_layers":null,)"
      R"("max_position_embeddings":64,"projection_size":null}},)"
      R"("parameters":{"vision":13616,"text":1234567,"other":2,"total":1248185},)"
      R"("bytes_by_dtype":{"BF16":1024,"F32":52000},"values":null,"findings":[)"
      R"({"severity":"error","code":"config-weights-mismatch",)"
      R"("message":"config.json says text_config.max_position_embeddings 16",)"
      R"("tensor":"text_model.embeddings.position_embedding.weight","file":null,)"
      R"("key":"text_config.max_position_embeddings","expected":16,"found":64},)"
      R"({"severity":"error","code":"config-weights-mismatch","message":"model_type","tensor":null,"file":null,)"
      R"("key":null,"expected":"siglip","found":"siglip2"},)"
      R"({"severity":"error","code":"config-weights-mismatch","message":"head","tensor":null,"file":null,)"
      R"("key":null,"expected":true,"found":false},)"
      R"({"severity":"error","code":"missing-tensor","message":"vision_model.head.probe is missing",)"
      R"("tensor":"vision_model.head.probe","file":null,"key":null,"expected":[1,1,16],"found":null},)"
      R"({"severity":"error","code":"wrong-shape","message":"has shape [3], expected [16]",)"
      R"("tensor":"vision_model.post_layernorm.bias","file":"model-00001-of-00002.safetensors","key":null,)"
      R"("expected":[16],"found":[3]},)"
      R"({"severity":"warning","code":"mixed-dtype","message":"parameters are stored in BF16 and F32",)"
      R"("tensor":null,"file":null,"key":null,"expected":null,"found":null},)"
      R"({"severity":"note","code":"config-default","message":"vision_config.num_channels is not set: 3 is used",)"
      R"("tensor":null,"file":null,"key":"vision_config.num_channels","expected":null,"found":null}]})"
      "\n");
}

// With config.json unreadable, every section that depends on it is null, the files list and the
// element-type map are empty containers, and the parameter counts are zeros. The newline in the
// path is written as a backslash-n escape.
TEST(CheckReportJson, NullsWhereNothingIsKnownAndPathsEscaped) {
  EXPECT_EQ(render_check_report_json(testing::unreadable_config_report(), false),
            "{\"path\":\"bad\\n\xef\xbf\xbd\",\"ok\":false,\"layout\":\"transformers\",\"architecture\":null,\"files\":[],\"sharded\":false,"
            "\"vision\":null,\"text\":null,\"inferred\":null,\"parameters\":{\"vision\":0,\"text\":0,\"other\":0,\"total\":0},"
            "\"bytes_by_dtype\":{},\"values\":null,\"findings\":[{\"severity\":\"error\",\"code\":\"io\","
            "\"message\":\"config.json: No such file or directory\",\"tensor\":null,\"file\":\"config.json\","
            "\"key\":null,\"expected\":null,\"found\":null}]}\n");
}

// ok is true in lenient mode as long as no error is left, while strict mode also fails on a
// remaining warning.
TEST(CheckReportJson, OkFollowsStrictAndSiglip2HasNoImageSize) {
  CheckReport report = testing::sharded_full_model_report();
  // Leaves the sample's warning and note, so only strictness decides ok.
  std::erase_if(report.findings, [](const Finding& f) { return f.severity == Severity::error; });
  report.config->architecture = Architecture::siglip2_vision;
  // A siglip2 vision tower has no fixed image size; with vision_sequence_length unset too, both
  // keys render as null rather than being dropped.
  report.config->vision.image_size.reset();
  report.config->vision.num_patches = 16;
  report.config->vision.use_head = false;
  // Without a text config the whole text object becomes null.
  report.config->text.reset();
  report.vision_sequence_length.reset();
  const std::string lenient = render_check_report_json(report, false);
  const std::string strict = render_check_report_json(report, true);
  EXPECT_NE(lenient.find(R"("ok":true,"layout":"transformers","architecture":"siglip2-vision")"), std::string::npos) << lenient;
  EXPECT_NE(strict.find(R"("ok":false,)"), std::string::npos) << strict;
  EXPECT_NE(lenient.find(R"("image_size":null,"patch_size":8,"sequence_length":null,"use_head":false,)"),
            std::string::npos)
      << lenient;
  EXPECT_NE(lenient.find(R"("text":null,)"), std::string::npos) << lenient;
}

}  // namespace
}  // namespace tolva::cli
