// The JSON tree: built from the JSON library's event parser, one stack frame per open object or
// array, with a hash of the member names of objects that have many.
#include "json_tree.h"

#include <memory>
#include <unordered_map>
#include <utility>

namespace pmmgr {
namespace {

using Json = nlohmann::ordered_json;

// Objects with more members than this find a repeated name through a hash, not a scan.
constexpr size_t kScanMembers = 16;

class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit TreeBuilder(JsonTree* root) : root_(root) {}

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool value) override { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
  bool string(string_t& value) override { return scalar(Json(std::move(value))); }
  bool binary(binary_t&) override { return false; }  // JSON text has none

  bool start_object(std::size_t) override { return open(JsonTree::Kind::kObject); }
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    std::vector<JsonTreeMember>& members = frame.node->members;
    size_t at = members.size();
    if (frame.names != nullptr) {
      auto found = frame.names->find(name);
      if (found != frame.names->end()) at = found->second;
    } else {
      for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].name == name) {
          at = i;
          break;
        }
      }
    }
    if (at < members.size()) {
      // A repeated name keeps its place; its new value replaces the old one.
      members[at].value = JsonTree();
    } else {
      members.push_back(JsonTreeMember{name, JsonTree()});
      if (frame.names != nullptr) {
        frame.names->emplace(std::move(name), at);
      } else if (members.size() > kScanMembers) {
        frame.names = std::make_unique<std::unordered_map<std::string, size_t>>();
        for (size_t i = 0; i < members.size(); ++i) frame.names->emplace(members[i].name, i);
      }
    }
    frame.member = at;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonTree::Kind::kArray); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    JsonTree* node;
    size_t member = 0;  // objects: the member whose value comes next
    std::unique_ptr<std::unordered_map<std::string, size_t>> names;
  };

  // Where the next value goes: the root, the next element of an array, or the member just named.
  // Nodes on the stack stay in place: only the innermost open node grows.
  JsonTree* slot() {
    if (frames_.empty()) return root_;
    Frame& frame = frames_.back();
    if (frame.node->is_array()) return &frame.node->elements.emplace_back();
    return &frame.node->members[frame.member].value;
  }

  bool scalar(Json value) {
    JsonTree* node = slot();
    node->kind = JsonTree::Kind::kScalar;
    node->scalar = std::move(value);
    return true;
  }

  bool open(JsonTree::Kind kind) {
    JsonTree* node = slot();
    node->kind = kind;
    frames_.push_back(Frame{node, 0, nullptr});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  JsonTree* root_;
  std::vector<Frame> frames_;
};

}  // namespace

JsonTree::~JsonTree() {
  if (members.empty() && elements.empty()) return;
  std::vector<JsonTree> pending;
  auto take = [&pending](JsonTree& node) {
    for (JsonTreeMember& member : node.members) pending.push_back(std::move(member.value));
    for (JsonTree& element : node.elements) pending.push_back(std::move(element));
    node.members.clear();
    node.elements.clear();
  };
  take(*this);
  while (!pending.empty()) {
    JsonTree node = std::move(pending.back());
    pending.pop_back();
    take(node);
  }
}

const JsonTree* JsonTree::find(std::string_view name) const {
  for (const JsonTreeMember& member : members) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

bool parse_json_tree(const char* text, JsonTree* out) {
  *out = JsonTree();
  TreeBuilder builder(out);
  return Json::sax_parse(text, &builder);
}

}  // namespace pmmgr
