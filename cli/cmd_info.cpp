// The commands that explain what statements can use: attributes, lists and show.
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "text_util.h"

namespace pmcli {
namespace {

// Shows what statements can refer to: the attributes with their operators, the lists with their
// trees, and one track's values. A fixed table ties each attribute to its library field, its value
// key and its list, and both the attribute overview and the track view look it up by name. The
// list commands walk a loaded tree recursively but take the names from the resolver, so what is
// printed can be used in a statement.
struct AttributeNote {
  const char* attribute;
  const char* field;      // the library field it is read from
  const char* value_key;  // the data object key of its value (ids, years, tempos); none for names
  ListKind list;
  bool has_list;
};

const std::vector<AttributeNote>& attribute_notes() {
  // Built once, on the first call, and never changed, so the pointers note_for hands out stay
  // valid. Where has_list is false the list kind is a mere filler and must not be used.
  static const std::vector<AttributeNote> notes = {
      {PMLIB_PLAYLIST_ATTR_ALBUM_NAME, "album", nullptr, ListKind::kGenre, false},
      {PMLIB_PLAYLIST_ATTR_ARTIST_NAME, "artist, artists", nullptr, ListKind::kGenre, false},
      {PMLIB_PLAYLIST_ATTR_ARTIST_TYPE, "artist_type", "_sdkmgr_val_list_artist_type_id",
       ListKind::kArtistType, true},
      {PMLIB_PLAYLIST_ATTR_ERA, "year", "_sdkmgr_val_list_era_id", ListKind::kEra, true},
      {PMLIB_PLAYLIST_ATTR_GENRE, "genre", "_sdkmgr_val_list_genre_id", ListKind::kGenre, true},
      {PMLIB_PLAYLIST_ATTR_ORIGIN, "origin", "_sdkmgr_val_list_origin_id", ListKind::kOrigin, true},
      {PMLIB_PLAYLIST_ATTR_MOOD, "mood, mood_profile", "_sdkmgr_val_list_mood_id", ListKind::kMood,
       true},
      {PMLIB_PLAYLIST_ATTR_TEMPO, "tempo", "_sdkmgr_val_list_tempo_value", ListKind::kTempo, true},
  };
  return notes;
}

// Ignores ASCII case. Null means an attribute the table does not know, which callers have to allow
// for.
const AttributeNote* note_for(const std::string& attribute) {
  for (const AttributeNote& note : attribute_notes()) {
    if (lower_ascii(note.attribute) == lower_ascii(attribute)) return &note;
  }
  return nullptr;
}

// Prints the element and then its children, depth first. Levels count from 1 at the starting
// element, so level 3 is indented by four spaces. A depth of 0 means no limit, and a depth of 2
// stops after the direct children. An id missing from the tree prints nothing.
void print_tree(const ListTree& tree, ListResolver& lists, ListKind kind, uint32_t id,
                uint32_t level, uint32_t depth) {
  auto it = tree.nodes.find(id);
  if (it == tree.nodes.end()) return;
  // The name shown is the manager's, so that it is exactly what a statement may use.
  std::string name = lists.display(kind, id);
  if (name.empty()) name = it->second.display + " (not offered by the manager)";
  std::cout << std::string(2 * (level - 1), ' ') << name << "  [" << id << "]\n";
  if (depth != 0 && level >= depth) return;
  for (uint32_t child : it->second.children) print_tree(tree, lists, kind, child, level + 1, depth);
}

// Counts the levels on the longest way down: 1 for an element without children, 0 for an id the
// tree does not hold.
size_t tree_levels(const ListTree& tree, uint32_t id) {
  auto it = tree.nodes.find(id);
  if (it == tree.nodes.end()) return 0;
  size_t deepest = 0;
  for (uint32_t child : it->second.children) deepest = std::max(deepest, tree_levels(tree, child));
  return deepest + 1;
}

}  // namespace

int run_attributes(const GlobalOptions& global) {
  Engine engine(engine_options(global));
  // An empty collection carries every attribute; the operators an attribute takes are those
  // a condition on it may use without the statement being refused.
  CollectionRef probe;
  check(pmlib_playlist_collection_create("attributes", probe.out()), "creating a collection");
  const char* operators[] = {"=", "!=", "<", "<=", ">", ">=", "LIKE"};

  uint32_t count = 0;
  check(pmlib_playlist_attributes_count(&count), "reading the attributes");
  std::vector<std::vector<std::string>> rows = {
      {"Attribute", "Operators", "Library field", "List"}};
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = nullptr;
    check(pmlib_playlist_attributes_enum(i, &name), "reading the attributes");
    std::string supported;
    for (const char* op : operators) {
      // The right-hand side is always the number 1, since only acceptance matters: the statement
      // is validated, never run, and a refusal simply leaves the operator out.
      const std::string statement = std::string("GENPL WHERE ") + name + " " + op + " 1";
      pmlib_bool_t needs_seed = 0;
      if (pmlib_playlist_statement_validate(statement.c_str(), probe.get(), &needs_seed) == 0) {
        if (!supported.empty()) supported += ' ';
        supported += op;
      }
    }
    const AttributeNote* note = note_for(name);
    rows.push_back({name, supported, note != nullptr ? note->field : "",
                    note != nullptr && note->has_list ? list_info(note->list).name : ""});
  }
  write_columns(std::cout, rows, {}, 0);
  std::cout << "\nValues to compare with are quoted ('Hard Rock') or numbers (1994, 120); an\n"
               "unquoted word is taken as an attribute name. 'pmplaylist lists TYPE' shows the\n"
               "names a list holds.\n";
  return 0;
}

int run_lists(const GlobalOptions& global, const std::string& type, const std::string& under,
              uint32_t depth) {
  Engine engine(engine_options(global));
  ListResolver lists;
  if (type.empty()) {
    std::vector<std::vector<std::string>> rows = {{"List", "Attribute", "Levels", "Elements"}};
    for (const ListInfo& info : all_lists()) {
      ListTree tree = load_list_tree(info);
      size_t levels = 0;
      // Branches can differ in depth, so the deepest one stands for the list.
      for (uint32_t top : tree.tops) levels = std::max(levels, tree_levels(tree, top));
      rows.push_back(
          {info.name, info.attribute, std::to_string(levels), std::to_string(tree.nodes.size())});
    }
    write_columns(std::cout, rows, {false, false, true, true}, 0);
    std::cout << "\n'pmplaylist lists TYPE [NAME]' shows a list's tree, or the part under NAME.\n";
    return 0;
  }

  const ListInfo* info = find_list(type);
  if (info == nullptr) {
    std::string names;
    for (const ListInfo& known : all_lists())
      names += std::string(names.empty() ? "" : ", ") + known.name;
    throw Failure(kExitUsage, "unknown list '" + type + "' (lists: " + names + ")");
  }
  ListTree tree = load_list_tree(*info);
  if (!under.empty()) {
    const uint32_t id = lists.resolve(info->kind, under);
    // Both tests are needed: 0 means the name was not resolved, and a resolved id may still be
    // absent from the loaded tree, in which case print_tree would silently print nothing.
    if (id == 0 || tree.nodes.count(id) == 0) {
      throw Failure(kExitFailure,
                    std::string("the ") + info->name + " list has no element '" + under + "'");
    }
    // The named element is printed as level 1 wherever it stands in the list, so the depth is
    // counted from it.
    print_tree(tree, lists, info->kind, id, 1, depth);
    return 0;
  }
  for (uint32_t top : tree.tops) print_tree(tree, lists, info->kind, top, 1, depth);
  return 0;
}

int run_show(const GlobalOptions& global, const SourceOptions& source, const std::string& ident) {
  Engine engine(engine_options(global));
  ListResolver lists;
  OpenedCollection opened = open_collection(engine, lists, source);
  MdoRef mdo;
  item_mdo(engine, opened, ident, "track", &mdo);

  std::vector<std::vector<std::string>> rows = {{"ident", ident}, {"collection", opened.name}};
  load_catalogue(engine, opened, {ident});
  auto known = opened.catalogue.find(ident);
  // A track without catalogue details is still shown; it just gets no title or path row.
  if (known != opened.catalogue.end()) {
    if (!known->second.title.empty()) rows.push_back({"title", known->second.title});
    if (!known->second.path.empty()) rows.push_back({"path", known->second.path});
  }

  std::map<ListKind, ListTree> trees;
  uint32_t count = 0;
  check(pmlib_playlist_collection_attributes_count(opened.ref.get(), &count),
        "reading the attributes");
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = nullptr;
    check(pmlib_playlist_collection_attributes_enum(opened.ref.get(), i, &name),
          "reading the attributes");
    uint32_t values = 0;
    // A failed count is taken as no values, so the attribute appears with "-" instead of ending
    // the command.
    if (pmlib_manager_mdo_value_count(mdo.get(), name, &values) != 0) values = 0;
    const AttributeNote* note = note_for(name);
    std::vector<std::string> shown;
    // Names, and attributes the table does not know, are read as text under the attribute's own
    // name. The others are read through their value key as numbers, which are then turned into
    // list names.
    if (note == nullptr || note->value_key == nullptr) {
      shown = mdo_values(mdo.get(), name, values);
    } else {
      // Value ordinals start at 1, unlike the attribute index above. A value that cannot be read
      // is skipped.
      for (uint32_t ordinal = 1; ordinal <= values; ++ordinal) {
        const char* text = nullptr;
        if (pmlib_manager_mdo_value_get(mdo.get(), note->value_key, ordinal, &text) != 0 ||
            text == nullptr) {
          continue;
        }
        const std::string number = text;
        uint32_t id = 0;
        parse_decimal(number, &id);
        // Where the element stands in its list, broadest level first.
        std::string path;
        const ListTree& tree =
            trees.emplace(note->list, load_list_tree(list_info(note->list))).first->second;
        for (uint32_t up : tree.path_to(id)) {
          if (!path.empty()) path += " > ";
          path += lists.display(note->list, up);
        }
        std::string line = number;
        const std::string display = lists.display(note->list, id);
        // For eras and tempos the number itself is what matters, so a tempo of 120 reads "120
        // BPM". Other lists show the name with the id in brackets, or the bare number when no name
        // is known.
        if (note->list == ListKind::kEra || note->list == ListKind::kTempo) {
          if (note->list == ListKind::kTempo) line += " BPM";
        } else if (!display.empty()) {
          line = display + "  [" + number + "]";
        }
        // A path of a single element has no separator and is left out, as it would show no
        // position within the list.
        if (path.find('>') != std::string::npos) line += "  (" + path + ")";
        // Drops a line equal to the one just before it; equal lines further apart are kept.
        if (shown.empty() || shown.back() != line) shown.push_back(line);
      }
      if (note->list == ListKind::kMood) {
        std::vector<std::string> profile = mdo_values(mdo.get(), "_sdkmgr_val_list_mood_data", 1);
        if (!profile.empty()) shown.push_back("profile " + profile.front());
      }
    }
    if (shown.empty()) shown.push_back("-");
    // Only the first value carries the attribute's name; the rows below it leave that column
    // blank.
    for (size_t k = 0; k < shown.size(); ++k) rows.push_back({k == 0 ? name : "", shown[k]});
  }
  write_columns(std::cout, rows, {}, 0);
  return 0;
}

}  // namespace pmcli
