#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/cli/tensor_listing.hpp"
#include "tolva/models/checkpoint_check.hpp"

namespace tolva::cli {

// An operand that names a checkpoint over the network: http://, https:// or hub:.
bool is_remote_operand(std::string_view operand);

// Checks the checkpoint that a remote operand names, as check_checkpoint_layouts
// checks a directory. Defined once per program: `tolva` is linked without a
// network client and hands remote operands to `tolva-remote` before checking
// (see hand_to_remote_program), so there this is never reached.
std::vector<CheckReport> check_remote_operand(const std::string& operand, const CheckOptions& options,
                                              std::chrono::seconds timeout);

// Lists the tensors of what a remote operand names, from the headers alone:
// a URL ending in .safetensors is one weight file, any other a checkpoint as
// check_remote_operand reads it. The same one-definition-per-program rule.
TensorListing list_remote_operand(const std::string& operand, std::chrono::seconds timeout);

}  // namespace tolva::cli
