// The manager's hierarchical lists as the tool names them, and turning the names and ids a
// library gives into list element ids through the manager's public list calls.
#ifndef PMLIB_CLI_LIST_NAMES_H_
#define PMLIB_CLI_LIST_NAMES_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pmcli {

enum class ListKind { kGenre, kEra, kTempo, kOrigin, kArtistType, kMood };

struct ListInfo {
  ListKind kind;
  const char* name;       // the tool's name: "genres", "eras", ...
  const char* singular;   // in messages: "genre", "era", ...
  const char* list_type;  // the manager's: "pmlib_list_type_genres", ...
  const char* attribute;  // the attribute that reads it: "PM_Genre", ...
  const char* file;       // the built-in list data file: "lists/genres.json", ...
};

// The six lists, in the order the tool shows them.
const std::vector<ListInfo>& all_lists();
const ListInfo& list_info(ListKind kind);
// A list by the tool's name, its singular, the manager's type or its attribute, ignoring ASCII
// case; nullptr when none matches.
const ListInfo* find_list(std::string_view name);

// The tree of a list as the built-in list data gives it (the manager offers no walk of a list's
// elements, so the tool reads its own copy of the same data).
struct ListTreeNode {
  uint32_t id = 0;
  uint32_t parent = 0;  // 0: a top element
  std::string display;
  std::vector<std::string> aliases;  // other names real sources use for the element
  std::vector<uint32_t> children;
};

struct ListTree {
  std::map<uint32_t, ListTreeNode> nodes;
  std::vector<uint32_t> tops;

  // The ids from the top element down to `id`; empty when the tree has no such element.
  std::vector<uint32_t> path_to(uint32_t id) const;
};

ListTree load_list_tree(const ListInfo& info);

class ListResolver;

// Reads a user's genre map, one "NAME = GENRE" a line (GENRE a genre of the list by its name,
// one of its other names or its id; "#" starts a comment line), into the resolver's own names.
// Answers the problems, each "LINE: what is wrong"; a map with problems changes nothing.
std::vector<std::string> load_genre_map(std::string_view text, ListResolver& lists);

// Resolves names and ids against the manager's lists, remembering every answer.
class ListResolver {
 public:
  // The id of the element a text names: a display name (matched ignoring case) or the decimal id
  // of an element. 0 when the list has no such element. A genre name is also matched as its
  // genre_key() against the display names and aliases of the built-in genre list, after the
  // user's own names (add_genre_name) have been tried.
  uint32_t resolve(ListKind kind, const std::string& text);

  // Makes `name` stand for the genre element `id` (a user's genre map); answers false when the
  // genre list has no such element.
  bool add_genre_name(const std::string& name, uint32_t id);

  // The built-in genre tree, loaded on first use.
  const ListTree& genre_tree();

  // The display name of an element; empty when the list has no element with that id.
  std::string display(ListKind kind, uint32_t id);

 private:
  std::map<std::pair<ListKind, std::string>, uint32_t> ids_;
  std::map<std::pair<ListKind, uint32_t>, std::string> displays_;
  std::map<std::string, uint32_t> user_genres_;  // by genre_key()
  std::map<std::string, uint32_t> genre_keys_;   // by genre_key(), filled on first use
  ListTree genre_tree_;
  bool genre_tree_loaded_ = false;
};

}  // namespace pmcli

#endif  // PMLIB_CLI_LIST_NAMES_H_
