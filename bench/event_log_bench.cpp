// Costs of the event log: a filtered-out event site must cost a few nanoseconds, so that
// callers can ask before computing field values; a written event costs one formatted
// line and one write.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/event-log/event_filter.hpp"
#include "tolva/event-log/event_line.hpp"
#include "tolva/event-log/event_site.hpp"
#include "tolva/event-log/event_sink.hpp"
#include "tolva/event-log/installed_event_sink.hpp"

namespace {

// The process-wide sink: INFO for the model library only, lines into /dev/null.
const char* const bench_filter = "tolva_models=info";

constexpr std::array<std::string_view, 7> loaded_names{"message",     "image_size", "patch_size", "sequence_length",
                                                       "hidden_size", "layers",     "heads"};

// A DEBUG site: more verbose than anything the filter lets through, so the level test
// alone turns it away.
void BM_SiteSkippedByLevel(benchmark::State& state) {
  static tolva::EventSite site{tolva::Level::Debug, "tolva_models", {"message", "image_size"}};
  for (auto _ : state) {
    const bool enabled = site.enabled();
    benchmark::DoNotOptimize(enabled);
    if (enabled) state.SkipWithError("the site should be filtered out");
  }
}
BENCHMARK(BM_SiteSkippedByLevel);

// An INFO site of another target: passes the level test, the remembered decision says no.
void BM_SiteSkippedByRememberedDecision(benchmark::State& state) {
  static tolva::EventSite site{tolva::Level::Info, "tolva_siglip_inspect",
                               {"message", "parameters", "fp16_bytes", "patch_grid", "sequence_length"}};
  for (auto _ : state) {
    const bool enabled = site.enabled();
    benchmark::DoNotOptimize(enabled);
    if (enabled) state.SkipWithError("the site should be filtered out");
  }
}
BENCHMARK(BM_SiteSkippedByRememberedDecision);

// The whole filtered-out path as the program writes it, field values included.
void BM_FilteredOutEvent(benchmark::State& state) {
  static tolva::EventSite site{tolva::Level::Info, "tolva_siglip_inspect", {"message", "parameters"}};
  std::uint64_t parameters = 92884224;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parameters);
    if (site.enabled()) {
      const tolva::EventField fields[] = {{"parameters", parameters}};
      site.emit("validated complete SigLIP vision checkpoint", fields);
    }
  }
}
BENCHMARK(BM_FilteredOutEvent);

// The filter's decision without the remembered answer.
void BM_FilterDecision(benchmark::State& state) {
  std::vector<std::string> warnings;
  const tolva::EventFilter filter =
      tolva::EventFilter::parse("warn,tolva_siglip_inspect=info,tolva_models=debug,[{parameters}]=trace", warnings);
  for (auto _ : state) {
    benchmark::DoNotOptimize(filter.enabled(tolva::Level::Info, "tolva_models", loaded_names));
  }
}
BENCHMARK(BM_FilterDecision);

// The "loaded" event written through the installed sink into /dev/null.
void BM_WrittenEvent(benchmark::State& state) {
  static tolva::EventSite site{tolva::Level::Info, "tolva_models",
                               {"message", "image_size", "patch_size", "sequence_length", "hidden_size", "layers", "heads"}};
  if (!site.enabled()) {
    state.SkipWithError("the site should be enabled");
    return;
  }
  for (auto _ : state) {
    const tolva::EventField fields[] = {{"image_size", 224}, {"patch_size", 16}, {"sequence_length", 196},
                                        {"hidden_size", 768}, {"layers", 12},     {"heads", 12}};
    site.emit("loaded SigLIP vision weight index", fields);
  }
}
BENCHMARK(BM_WrittenEvent);

// Formatting alone, styled as by default.
void BM_FormatLine(benchmark::State& state) {
  const tolva::EventField fields[] = {{"image_size", 224}, {"patch_size", 16}, {"sequence_length", 196},
                                      {"hidden_size", 768}, {"layers", 12},     {"heads", 12}};
  std::string line;
  for (auto _ : state) {
    line.clear();
    tolva::append_event_line(line, tolva::EventTime{1748770212, 345678}, true, tolva::Level::Info, "tolva_models",
                             "loaded SigLIP vision weight index", fields);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_FormatLine);

}  // namespace

int main(int argc, char** argv) {
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) {
    std::perror("/dev/null");
    return 1;
  }
  std::vector<std::string> warnings;
  auto installed = tolva::install_event_sink(tolva::EventFilter::parse(bench_filter, warnings),
                                             tolva::EventSinkOptions{true, tolva::system_event_clock, null_fd, 2});
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
