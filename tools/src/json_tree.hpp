#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// One member of a JSON object that a configuration file is built from:
// a value already in JSON text, or an object of further members. Members are
// written in the order given, as Python's json.dump writes a dict.
struct JsonMember {
  std::string key;
  std::string value{};                // JSON text; unused for an object
  std::vector<JsonMember> members{};  // the members of an object
  bool object = false;
  bool on_request = false;  // written only when its path is asked for

  static JsonMember text(std::string key, std::string json, bool on_request = false) {
    return {std::move(key), std::move(json), {}, false, on_request};
  }
  static JsonMember nested(std::string key, std::vector<JsonMember> members) {
    return {std::move(key), {}, std::move(members), true, false};
  }
};

// The object pretty-printed with two-space indents and a final line feed,
// without the members whose dotted paths ("model_cfg.text_cfg.width") are
// omitted and with the on-request members whose paths are added.
std::string render_json(const std::vector<JsonMember>& members,
                        const std::vector<std::string>& omit,
                        const std::vector<std::string>& add);

// Refuses an omitted path that names no member and an added path that names
// no on-request member; `file` names the file in the message.
std::expected<void, std::string> check_json_paths(const std::vector<JsonMember>& members,
                                                  const std::vector<std::string>& omit,
                                                  const std::vector<std::string>& add,
                                                  std::string_view file);

}  // namespace tolva
