// count-vision-parameters MODEL_DIRECTORY: opens a SigLIP checkpoint with the
// installed model library and prints its vision parameter count on a line of
// its own. A checkpoint error is printed as the inspector prints it, status 1.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tolva/models/siglip_weights.hpp"

namespace {

int fail(const tolva::ModelError& error) {
  std::string line = "Error: ";
  error.render(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: count-vision-parameters MODEL_DIRECTORY\n");
    return 2;
  }
  auto weights = tolva::SiglipWeights::open(argv[1]);
  if (!weights) return fail(weights.error());
  auto parameters = weights->vision_parameter_count();
  if (!parameters) return fail(parameters.error());
  std::printf("%llu\n", static_cast<unsigned long long>(*parameters));
  return 0;
}
