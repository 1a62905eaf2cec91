#include "remote_operand.hpp"

namespace tolva::cli {

bool is_remote_operand(std::string_view operand) {
  return operand.starts_with("http://") || operand.starts_with("https://") || operand.starts_with("hub:");
}

}  // namespace tolva::cli
