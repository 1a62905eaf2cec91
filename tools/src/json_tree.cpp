/*
 * Renders a tree of JsonMember values as indented JSON text and checks lists of dotted paths
 * against the same tree. render_json starts render_object at depth zero with an empty path. Each
 * member's dotted path is built while descending, and that path decides whether the member is
 * skipped. check_json_paths walks the same paths with find_member, so a caller can run it before
 * rendering and report a path that matches nothing.
 */
#include "json_tree.hpp"

#include <algorithm>

#include "json_text.hpp"

namespace tolva {
namespace {

bool listed(const std::vector<std::string>& paths, std::string_view path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

void render_object(std::string& out, const std::vector<JsonMember>& members,
                   const std::string& path, const std::vector<std::string>& omit,
                   const std::vector<std::string>& add, std::size_t depth) {
  // Members sit one level deeper than the braces: depth 0 puts members at two spaces and the
  // closing brace at column zero.
  const std::string indent(2 * depth + 2, ' ');
  bool first = true;
  out += '{';
  for (const JsonMember& member : members) {
    const std::string qualified = path.empty() ? member.key : path + "." + member.key;
    // An omitted path hides the member and its whole subtree. An on-request member appears only
    // when its exact qualified path is in add.
    if (listed(omit, qualified) || (member.on_request && !listed(add, qualified))) continue;
    out += first ? "\n" : ",\n";
    first = false;
    out += indent;
    append_json_string(out, member.key);
    out += ": ";
    if (member.object) {
      render_object(out, member.members, qualified, omit, add, depth + 1);
    } else {
      out += member.value;
    }
  }
  // An object with no written members renders as {} with no line break inside.
  if (!first) {
    out += '\n';
    out += std::string(2 * depth, ' ');
  }
  out += '}';
}

// The member at a dotted path, or nothing.
const JsonMember* find_member(const std::vector<JsonMember>& members, std::string_view path) {
  // "a.b" splits into head "a" and rest "b". With no dot, substr(0, npos) makes the whole path the
  // head.
  const auto dot = path.find('.');
  const std::string_view head = path.substr(0, dot);
  for (const JsonMember& member : members) {
    if (member.key != head) continue;
    if (dot == std::string_view::npos) return &member;
    // Only the first member with the head key is looked at. A path that continues through a
    // non-object member finds nothing.
    return member.object ? find_member(member.members, path.substr(dot + 1)) : nullptr;
  }
  return nullptr;
}

}  // namespace

std::string render_json(const std::vector<JsonMember>& members,
                        const std::vector<std::string>& omit,
                        const std::vector<std::string>& add) {
  std::string out;
  render_object(out, members, "", omit, add, 0);
  out += '\n';
  return out;
}

std::expected<void, std::string> check_json_paths(const std::vector<JsonMember>& members,
                                                  const std::vector<std::string>& omit,
                                                  const std::vector<std::string>& add,
                                                  std::string_view file) {
  for (const std::string& path : omit) {
    if (find_member(members, path) == nullptr) {
      return std::unexpected("no " + std::string(file) + " key " + json_quoted(path) +
                             " to leave out");
    }
  }
  for (const std::string& path : add) {
    const JsonMember* member = find_member(members, path);
    // An added path must name an on-request member; naming a member that is always written is
    // refused too.
    if (member == nullptr || !member->on_request) {
      return std::unexpected("no " + std::string(file) + " key " + json_quoted(path) + " to add");
    }
  }
  return {};
}

}  // namespace tolva
