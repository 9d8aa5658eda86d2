// A JSON text read into a tree that keeps the members of each object in the order they first
// appear, in time linear in the text: a repeated member name keeps its first place and takes the
// last value, as an ordered JSON document does, but without a scan of the members per name (the
// ordered document of the JSON library takes time quadratic in the members of one object).
#ifndef PMLIB_MANAGER_JSON_TREE_H_
#define PMLIB_MANAGER_JSON_TREE_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace pmmgr {

struct JsonTreeMember;

struct JsonTree {
  enum class Kind { kScalar, kObject, kArray };

  JsonTree() = default;
  JsonTree(JsonTree&&) noexcept = default;
  JsonTree& operator=(JsonTree&&) noexcept = default;
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;
  // Frees nested nodes without recursion, so that no depth of nesting can exhaust the stack.
  ~JsonTree();

  bool is_object() const { return kind == Kind::kObject; }
  bool is_array() const { return kind == Kind::kArray; }
  // The member of that name of an object, or nullptr (a scan: for objects of few members).
  const JsonTree* find(std::string_view name) const;

  Kind kind = Kind::kScalar;
  nlohmann::ordered_json scalar;        // kScalar: a text, a number, a boolean or null
  std::vector<JsonTreeMember> members;  // kObject, in order of first appearance
  std::vector<JsonTree> elements;       // kArray
};

struct JsonTreeMember {
  std::string name;
  JsonTree value;
};

// Parses a whole JSON text; false (and *out unspecified) when it is not valid JSON. Throws only
// what allocation throws.
bool parse_json_tree(const char* text, JsonTree* out);

}  // namespace pmmgr

#endif  // PMLIB_MANAGER_JSON_TREE_H_
