// The lists the tool knows and their lookups through the manager.
#include "list_names.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "embedded.h"
#include "pmlib/manager.h"
#include "text_util.h"
#include "track_values.h"

namespace pmcli {

// Describes the lists the tool works with and translates between the names, ids and display texts
// of their elements. ListResolver asks the manager first and, for genres, falls back on a tree
// loaded from the embedded list data, whose display names and aliases it indexes by genre_key.
// Genre names added by the user go before both. Answers are cached, including failures, so adding
// a genre name has to clear the cache of ids. An id of 0 means not found throughout.
const std::vector<ListInfo>& all_lists() {
  static const std::vector<ListInfo> lists = {
      {ListKind::kGenre, "genres", "genre", "pmlib_list_type_genres", "PM_Genre",
       "lists/genres.json"},
      {ListKind::kEra, "eras", "era", "pmlib_list_type_eras", "PM_Era", "lists/eras.json"},
      {ListKind::kTempo, "tempos", "tempo", "pmlib_list_type_tempos", "PM_Tempo",
       "lists/tempos.json"},
      {ListKind::kOrigin, "origins", "origin", "pmlib_list_type_origins", "PM_Origin",
       "lists/origins.json"},
      {ListKind::kArtistType, "artist_types", "artist type", "pmlib_list_type_artist_types",
       "PM_ArtistType", "lists/artist_types.json"},
      {ListKind::kMood, "moods", "mood", "pmlib_list_type_moods", "PM_Mood", "lists/moods.json"},
  };
  return lists;
}

// A kind without a row in the table gets the first row, genres, so a new kind needs its row before
// anything looks it up.
const ListInfo& list_info(ListKind kind) {
  for (const ListInfo& info : all_lists()) {
    if (info.kind == kind) return info;
  }
  return all_lists().front();
}

// Accepts several spellings of one list, ignoring case: "genres", "genre", "PM_Genre" and the list
// type all lead to the genre row. The names in the table are compared as they stand and so must be
// lower case. Returns null when nothing matches.
const ListInfo* find_list(std::string_view name) {
  const std::string wanted = lower_ascii(name);
  for (const ListInfo& info : all_lists()) {
    if (wanted == info.name || wanted == lower_ascii(info.singular) ||
        wanted == lower_ascii(info.list_type) || wanted == lower_ascii(info.attribute) ||
        (info.kind == ListKind::kArtistType && (wanted == "artist_type" || wanted == "arttype"))) {
      return &info;
    }
  }
  return nullptr;
}

// Walks up the parents and then reverses, so the result runs from the top element to the given
// one: if 12 has parent 3 and 3 has parent 0, the path is 3, 12. An id the tree does not hold
// gives an empty path.
std::vector<uint32_t> ListTree::path_to(uint32_t id) const {
  std::vector<uint32_t> path;
  // Bounded by the number of nodes, so that a parent loop in the data cannot hang the walk.
  for (size_t steps = 0; id != 0 && steps <= nodes.size(); ++steps) {
    auto it = nodes.find(id);
    if (it == nodes.end()) break;
    path.push_back(id);
    id = it->second.parent;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// Data that does not parse, or has no "lists", gives an empty tree rather than an exception.
ListTree load_list_tree(const ListInfo& info) {
  ListTree tree;
  nlohmann::json document = nlohmann::json::parse(embedded_file(info.file), nullptr, false);
  if (!document.is_object() || !document.contains("lists")) return tree;
  for (const auto& list : document["lists"]) {
    if (!list.is_object() || list.value("type", "") != info.list_type) continue;
    for (const auto& element : list["elements"]) {
      ListTreeNode node;
      node.id = element.value("id", 0u);
      node.parent = element.value("parent", 0u);
      node.display = element.value("display", "");
      if (const auto aliases = element.find("aliases");
          aliases != element.end() && aliases->is_array()) {
        for (const auto& alias : *aliases) {
          if (alias.is_string()) node.aliases.push_back(alias.get<std::string>());
        }
      }
      // A child may be listed before its parent. Its parent's node is then created early, holding
      // only children, so those are moved into the new node before it replaces the placeholder;
      // without that they would be lost.
      ListTreeNode& kept = tree.nodes[node.id];
      node.children = std::move(kept.children);
      kept = std::move(node);
      // Parent 0 marks a top element. For the others, the subscript below creates the parent's
      // node if it has not been read yet.
      if (kept.parent == 0) {
        tree.tops.push_back(kept.id);
      } else {
        tree.nodes[kept.parent].children.push_back(kept.id);
      }
    }
  }
  return tree;
}

const ListTree& ListResolver::genre_tree() {
  if (!genre_tree_loaded_) {
    genre_tree_ = load_list_tree(list_info(ListKind::kGenre));
    genre_tree_loaded_ = true;
    // Display names first, so that an alias never hides an element's own name.
    for (const auto& [id, node] : genre_tree_.nodes)
      genre_keys_.emplace(genre_key(node.display), id);
    // A second pass, since emplace keeps the entry already present: a display name beats an alias
    // with the same key.
    for (const auto& [id, node] : genre_tree_.nodes) {
      for (const std::string& alias : node.aliases) genre_keys_.emplace(genre_key(alias), id);
    }
  }
  return genre_tree_;
}

bool ListResolver::add_genre_name(const std::string& name, uint32_t id) {
  // Going through genre_tree() loads the tree on first use. An id that is no genre in it is
  // refused, and nothing changes.
  if (genre_tree().nodes.count(id) == 0) return false;
  // A name added again replaces its earlier id, so the last call wins.
  user_genres_.insert_or_assign(genre_key(name), id);
  ids_.clear();  // answers given before may change
  return true;
}

uint32_t ListResolver::resolve(ListKind kind, const std::string& text) {
  auto key = std::make_pair(kind, lower_ascii(text));
  auto it = ids_.find(key);
  if (it != ids_.end()) return it->second;
  // Checked before the manager, so a user's name can redirect even a genre the manager knows.
  if (kind == ListKind::kGenre && !user_genres_.empty()) {
    auto user = user_genres_.find(genre_key(text));
    if (user != user_genres_.end()) {
      ids_.emplace(std::move(key), user->second);
      return user->second;
    }
  }

  const char* list_type = list_info(kind).list_type;
  pmlib_list_element_handle_t element = nullptr;
  uint32_t number = 0;
  // A text that parses as a number is looked up as an id, anything else as a name.
  pmlib_error_t code = parse_decimal(text, &number)
                           ? pmlib_manager_list_element_get(list_type, number, &element)
                           : pmlib_manager_list_element_find(list_type, text.c_str(), &element);
  uint32_t id = 0;
  if (code == 0) {
    // Resets the id on failure, so that a half-done call can't pass for a match; the element is
    // released either way.
    if (pmlib_manager_list_element_id(element, &id) != 0) id = 0;
    pmlib_manager_list_element_release(element);
  }
  // Only genres have this second chance, which finds aliases and names that match by genre_key.
  // The call is made for its effect, filling genre_keys_ on first use.
  if (id == 0 && kind == ListKind::kGenre) {
    genre_tree();
    auto found = genre_keys_.find(genre_key(text));
    if (found != genre_keys_.end()) id = found->second;
  }
  // Unknown texts are stored with id 0 too, so a name repeated over thousands of tracks costs one
  // search.
  ids_.emplace(std::move(key), id);
  return id;
}

std::string ListResolver::display(ListKind kind, uint32_t id) {
  auto key = std::make_pair(kind, id);
  auto it = displays_.find(key);
  if (it != displays_.end()) return it->second;

  std::string text;
  pmlib_list_element_handle_t element = nullptr;
  if (id != 0 && pmlib_manager_list_element_get(list_info(kind).list_type, id, &element) == 0) {
    const char* display = nullptr;
    if (pmlib_manager_list_element_display(element, &display) == 0 && display != nullptr) {
      // Copied into a string while the element is still held, before the release below.
      text = display;
    }
    pmlib_manager_list_element_release(element);
  }
  // An empty text is cached as well, so an id without a display name is not asked for again.
  displays_.emplace(key, text);
  return text;
}

// All or nothing: names are collected first and added only if every line was good, so a map with
// one bad line leaves the resolver's genre names unchanged. The returned problems start with their
// line number, and an empty result means success.
std::vector<std::string> load_genre_map(std::string_view text, ListResolver& lists) {
  std::vector<std::string> problems;
  std::vector<std::pair<std::string, uint32_t>> names;
  size_t number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    ++number;
    // Skipped lines have already been counted, so the numbers in the problems match the file.
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first "=", so "A = B = C" maps the name "A" to the genre "B = C", and a name
    // can't contain that sign itself.
    const size_t equals = line.find('=');
    const std::string name = equals == std::string::npos ? line : trim(line.substr(0, equals));
    const std::string genre = equals == std::string::npos ? "" : trim(line.substr(equals + 1));
    if (name.empty() || genre.empty()) {
      problems.push_back(std::to_string(number) + ": not NAME = GENRE");
      continue;
    }
    // Resolved before any name of this text is added, so the right side can't refer to a name
    // defined on an earlier line of the same map.
    const uint32_t id = lists.resolve(ListKind::kGenre, genre);
    if (id == 0) {
      problems.push_back(std::to_string(number) + ": no genre '" + genre +
                         "' in the list data (see 'pmplaylist lists genres')");
      continue;
    }
    names.emplace_back(name, id);
  }
  if (problems.empty()) {
    // Added in file order, so when a name occurs twice the later line holds.
    for (const auto& [name, id] : names) lists.add_genre_name(name, id);
  }
  return problems;
}

}  // namespace pmcli
