// The loaded list data of the list service: hierarchical lists of elements (genres, eras, origins,
// artist types, moods, tempos), the correlates between elements of one list, and the locales.
// Loaded once from JSON documents at the manager's start and read-only afterwards; only the
// reference counts change, atomically, so every look-up may run on any thread.
#ifndef PMLIB_MANAGER_LISTS_LIST_DATA_H_
#define PMLIB_MANAGER_LISTS_LIST_DATA_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pmlib/services.h"

namespace pmmgr::lists {

struct List;
struct Correlates;

// The scores that correlations derive from the nearest common ancestor when no explicit pair of
// the correlates names the two elements. Every score lies in [-1000, 1000].
inline constexpr int32_t kScoreSame = 1000;           // an element with itself
inline constexpr int32_t kScoreParentChild = 800;     // one is the other's parent
inline constexpr int32_t kScoreSiblings = 700;        // same parent
inline constexpr int32_t kScoreAncestor = 600;        // one is an ancestor two or more levels up
inline constexpr int32_t kScoreSameTop = 500;         // any other pair under one top element
inline constexpr int32_t kScoreDifferentTops = -500;  // no common ancestor
inline constexpr int32_t kScoreUnknown = -1000;       // the other id is no element of the list

// A counted reference. The records live as long as the loaded data; the count only tells a
// release that has a reference to give back from one that has none.
class RefCount {
 public:
  void add() { count_.fetch_add(1, std::memory_order_relaxed); }
  // False (and nothing changes) when no reference is held.
  bool release();

 private:
  std::atomic<uint32_t> count_{0};
};

// One element of a list. Its address is its handle (pmlib_list_element_handle_t).
struct Element {
  uint32_t id = 0;
  uint32_t level = 0;  // 1 at the top of the hierarchy
  bool has_range = false;
  uint32_t low = 0;
  uint32_t high = 0;
  const List* list = nullptr;
  const Element* parent = nullptr;
  // ancestors[l - 1] is the element's ancestor at level l, for l = 1 .. level (the last is the
  // element itself), so that the ancestor at any level is one read.
  const Element* const* ancestors = nullptr;
  // The ids of the elements whose ancestor at this element's level it is (itself included),
  // ascending: under[0, under_count).
  const uint32_t* under = nullptr;
  uint32_t under_count = 0;
  std::string display;
  mutable RefCount refs;

  // Level 0: the element itself; otherwise its ancestor at that level, or null when the element
  // stands above it.
  const Element* at_level(uint32_t wanted) const;
};

// Hashing and comparison of display texts without regard to ASCII case.
struct CaseHash {
  size_t operator()(std::string_view text) const;
};
struct CaseEqual {
  bool operator()(std::string_view a, std::string_view b) const;
};

// Element ids to elements, by open addressing in a table of twice the elements or more: every
// value a criterion scores is looked up here, and a hash map's buckets cost a pointer chase
// each.
class IdIndex {
 public:
  // Room for count elements, the index emptied; insert at most that many.
  void reserve(size_t count);
  // False when id is there already.
  bool insert(uint32_t id, const Element* element);
  const Element* find(uint32_t id) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = place(id);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.element == nullptr) return nullptr;
      if (slot.id == id) return slot.element;
    }
  }

 private:
  struct Slot {
    uint32_t id = 0;
    const Element* element = nullptr;  // nullptr: free
  };
  size_t place(uint32_t id) const { return static_cast<size_t>((id * 0x9e3779b1u) >> 7) & mask_; }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// A list of one type. Its address is its handle (pmlib_list_handle_t).
struct List {
  std::string type;
  const Element* elements = nullptr;  // count records in the data's element array, file order
  size_t count = 0;
  IdIndex by_id;
  // Keys view the elements' display texts. The first element of a text wins.
  std::unordered_map<std::string_view, const Element*, CaseHash, CaseEqual> by_text;
  mutable RefCount refs;

  const Element* find_id(uint32_t id) const;
  const Element* find_text(std::string_view text) const;
};

// The similarity row of one element: the handle of a correlation set.
struct CorrelationRow {
  const Correlates* correlates = nullptr;
  const Element* element = nullptr;
  // The explicit pairs of the element: the other element's id and the pair's score, ascending by
  // id. A row has few, so a look-up reads them in place instead of hashing the pair.
  std::vector<std::pair<uint32_t, int32_t>> explicit_pairs;
  mutable RefCount refs;
};

// Correlates between the elements of one list: explicit symmetric pairs, and the derivation from
// the nearest common ancestor for every other pair. Its address is its handle.
struct Correlates {
  std::string name;
  const List* list = nullptr;
  std::unordered_map<uint64_t, int32_t> pairs;  // key: smaller id << 32 | larger id
                                                // (also in the rows' explicit_pairs)
  std::unique_ptr<CorrelationRow[]> rows;       // one per element of list, same order
  mutable RefCount refs;

  // The row of an element id of the list, or null.
  const CorrelationRow* row(uint32_t id) const;
  // Similarity of two elements of the list: the explicit pair when there is one, else derived.
  int32_t correlation(const Element& a, const Element& b) const;
};

// The derived similarity of two elements of one hierarchy (the scores above).
int32_t derived_correlation(const Element& a, const Element& b);

// A locale by name; every locale of the data has the data's three properties.
struct Locale {
  const char* name = nullptr;  // static text
  mutable RefCount refs;
};

// One JSON document of list data, with a name for messages (a file name).
struct Document {
  std::string_view name;
  std::string_view text;
};

class ListData {
 public:
  // Builds the data from documents in the list data JSON form. Each list type and correlates
  // name may appear in one document only; correlates may name a list of another document.
  // Answers 0, kErrBadData with *message saying what is wrong, or kErrMemory.
  static pmlib_error_t load(const Document* documents, size_t count, std::unique_ptr<ListData>* out,
                            std::string* message);

  const List* find_list(std::string_view type) const;
  const Correlates* find_correlates(std::string_view name) const;
  const Locale* find_locale(std::string_view name) const;

  // True when the pointer is the address of a record of this data. They never read through it.
  bool owns_element(const void* handle) const;
  bool owns_list(const void* handle) const;
  bool owns_correlates(const void* handle) const;
  bool owns_row(const void* handle) const;
  bool owns_locale(const void* handle) const;

  const std::string& language() const { return language_; }
  const std::string& region() const { return region_; }
  const std::string& script() const { return script_; }

 private:
  ListData() = default;
  class Builder;

  std::unique_ptr<Element[]> elements_;
  size_t element_count_ = 0;
  std::unique_ptr<const Element*[]> ancestors_;
  std::unique_ptr<uint32_t[]> under_;  // the elements' `under` ids
  std::unique_ptr<List[]> lists_;
  size_t list_count_ = 0;
  std::unique_ptr<Correlates[]> correlates_;
  size_t correlates_count_ = 0;
  Locale locales_[2];
  std::string language_ = "en";
  std::string region_ = "US";
  std::string script_ = "Latn";
};

// Names of the locales the list service offers.
inline constexpr const char* kLocalePlaylist = "pmlib_locale_playlist";
inline constexpr const char* kLocaleMusic = "pmlib_locale_music";

}  // namespace pmmgr::lists

#endif  // PMLIB_MANAGER_LISTS_LIST_DATA_H_
