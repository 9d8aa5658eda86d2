// Loading and look-ups of the list service's data: JSON documents are checked and turned into
// fixed arrays of element, list and correlates records with hash maps over them, so that every
// look-up a scorer makes per item value is a constant-time read.
#include "lists/list_data.h"

#include <algorithm>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "manager_internal.h"

namespace pmmgr::lists {

namespace {

using nlohmann::json;

// Element ids keep bit 31 clear: the playlist module stores item values with bit 31 set as texts.
constexpr uint64_t kMaxElementId = 0x7fffffffu;

// Bytes outside A to Z, those of UTF-8 sequences included, pass through unchanged, and the C
// locale plays no part. CaseHash and CaseEqual both fold through this function; if one of them
// folded differently, texts that compare equal could land in different buckets.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The smaller id goes into the high half, so argument order does not matter: (7, 3) and (3, 7)
// both give 3 << 32 | 7 = 12884901895. The cast must come before the shift, because a 32-bit value
// cannot be shifted by 32.
uint64_t pair_key(uint32_t a, uint32_t b) {
  return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}

template <class T>
bool in_array(const void* handle, const T* base, size_t count) {
  if (handle == nullptr || base == nullptr || count == 0) return false;
  // The addresses are compared as integers because ordering pointers into unrelated objects has no
  // specified result in C++, and the handle may hold any value.
  const uintptr_t at = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(base);
  // Without this test the unsigned subtraction below would wrap for an address in front of the
  // array.
  if (at < begin) return false;
  const uintptr_t offset = at - begin;
  // The bound refuses the address one past the last record and the remainder refuses an address
  // inside a record. With 10 records, offset 9 * sizeof(T) is accepted, 10 * sizeof(T) is not.
  return offset < count * sizeof(T) && offset % sizeof(T) == 0;
}

// An element as its document states it. The parent stays a plain id here, because it may name an
// element that comes later in the same list; build_list turns it into a pointer.
struct RawElement {
  uint32_t id = 0;
  std::string display;
  bool has_parent = false;
  uint32_t parent = 0;
  bool has_range = false;
  uint32_t low = 0;
  uint32_t high = 0;
};

struct RawList {
  // Views the name in the caller's Document, which therefore has to outlive the builder; it is
  // used in the messages of step 2.
  std::string_view document;
  std::string type;
  std::vector<RawElement> elements;
};

struct RawPair {
  uint32_t a = 0;
  uint32_t b = 0;
  int32_t score = 0;
};

struct RawCorrelates {
  std::string_view document;
  std::string name;
  // Kept as a name until build_correlates, since the list may stand in a document that is parsed
  // later.
  std::string list;
  std::vector<RawPair> pairs;
};

// Accepts non-negative JSON integers only: -1 is stored as signed and 5.0 as floating point, so
// both fail the type test. *out is untouched on failure.
bool read_u32(const json& value, uint64_t min, uint64_t max, uint32_t* out) {
  if (!value.is_number_unsigned()) return false;
  const uint64_t n = value.get<uint64_t>();
  // The range is tested at 64 bits, before the narrowing cast; otherwise 4294967297 would pass as
  // 1.
  if (n < min || n > max) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

// A missing key, a value that is no string and an empty string all answer false, so a true result
// means a non-empty text. An empty string has already overwritten *out by then.
bool read_text(const json& object, const char* key, std::string* out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return !out->empty();
}

}  // namespace

// Decrements by compare-and-swap instead of fetch_sub, so that a count of zero is never taken
// below zero, where it would wrap to 4294967295 and let later releases succeed.
bool RefCount::release() {
  uint32_t current = count_.load(std::memory_order_relaxed);
  while (current != 0) {
    // A failed exchange reloads current with the present count, so the loop condition tests for
    // zero again before the next attempt.
    if (count_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

const Element* Element::at_level(uint32_t wanted) const {
  if (wanted == 0) return this;
  // For an element at level 3, wanted 1 reads ancestors[0], its top element, wanted 3 gives the
  // element itself and wanted 4 gives null. The test also keeps the index within the level entries
  // of the chain.
  if (wanted > level) return nullptr;
  return ancestors[wanted - 1];
}

size_t CaseHash::operator()(std::string_view text) const {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the lower-cased bytes
  for (char c : text) {
    // The cast to unsigned char stops a negative char from being sign-extended over the upper bits
    // of the hash.
    hash ^= static_cast<unsigned char>(ascii_lower(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

bool CaseEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

void IdIndex::reserve(size_t count) {
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  slots_.assign(size, Slot{});
  mask_ = size - 1;
}

bool IdIndex::insert(uint32_t id, const Element* element) {
  size_t i = place(id);
  for (; slots_[i].element != nullptr; i = (i + 1) & mask_) {
    if (slots_[i].id == id) return false;
  }
  slots_[i] = Slot{id, element};
  return true;
}

const Element* List::find_id(uint32_t id) const { return by_id.find(id); }

// Case is ignored through CaseHash and CaseEqual, so "ROCK" finds an element displayed as "Rock".
// Nothing else is normalised: blanks and accents have to match byte for byte.
const Element* List::find_text(std::string_view text) const {
  const auto it = by_text.find(text);
  return it == by_text.end() ? nullptr : it->second;
}

const CorrelationRow* Correlates::row(uint32_t id) const {
  const Element* element = list->find_id(id);
  if (element == nullptr) return nullptr;
  // The distance of the element from the start of its list is also the index of its row, because
  // build_correlates fills rows in the order of list->elements.
  return &rows[static_cast<size_t>(element - list->elements)];
}

int32_t Correlates::correlation(const Element& a, const Element& b) const {
  if (&a != &b) {
    const auto& row = rows[static_cast<size_t>(&a - list->elements)].explicit_pairs;
    const auto it =
        std::lower_bound(row.begin(), row.end(), std::pair<uint32_t, int32_t>{b.id, INT32_MIN});
    if (it != row.end() && it->first == b.id) return it->second;
  }
  return derived_correlation(a, b);
}

int32_t derived_correlation(const Element& a, const Element& b) {
  if (&a == &b) return kScoreSame;
  if (a.ancestors[0] != b.ancestors[0]) return kScoreDifferentTops;
  // At equal levels a counts as the upper one. Two different elements of the same level then fail
  // the ancestor test below and go on to the sibling test.
  const Element& upper = a.level <= b.level ? a : b;
  const Element& lower = a.level <= b.level ? b : a;
  if (lower.at_level(upper.level) == &upper) {
    // lower.level is at least upper.level, so the unsigned difference cannot wrap.
    return lower.level - upper.level == 1 ? kScoreParentChild : kScoreAncestor;
  }
  if (a.parent != nullptr && a.parent == b.parent) return kScoreSiblings;
  return kScoreSameTop;
}

// Turns the documents into raw records (step 1) and the raw records into the data (step 2). Each
// step stops at the first fault and leaves its description in message_.
class ListData::Builder {
 public:
  // Use one builder per ListData: call parse for each document in turn, then build once. After a
  // false answer the data is half filled and has to be discarded.
  explicit Builder(ListData& data) : data_(data) {}

  bool parse(const Document& document);
  bool build();
  const std::string& message() const { return message_; }

 private:
  // Answers false in every case, so that a caller can report a fault and leave with one return
  // statement.
  bool fail(std::string_view document, const std::string& what) {
    message_ = "list data ";
    message_.append(document);
    message_ += ": ";
    message_ += what;
    return false;
  }
  bool parse_list(std::string_view document, const json& value);
  bool parse_element(std::string_view document, const std::string& type, const json& value,
                     RawElement* out);
  bool parse_correlates(std::string_view document, const json& value);
  bool parse_locale(std::string_view document, const json& value);
  bool build_list(size_t index, size_t first);
  bool build_levels();
  bool build_correlates(size_t index);

  ListData& data_;
  std::vector<RawList> lists_;
  std::vector<RawCorrelates> correlates_;
  // Spans all documents, so the locale may be given once in the whole set, not once per document.
  bool locale_set_ = false;
  // Per element of the data: the index of its parent (kNoParent for none) and of its list.
  static constexpr size_t kNoParent = SIZE_MAX;
  // Filled by build_list and read by build_levels, which walks the hierarchy by index because the
  // parent pointers in Element are const.
  std::vector<size_t> parent_of_;
  std::vector<size_t> list_of_;
  std::string message_;
};

bool ListData::Builder::parse(const Document& document) {
  // The false argument turns exceptions off: malformed text comes back as a discarded value, which
  // the next line reports as bad data.
  const json root = json::parse(document.text.begin(), document.text.end(), nullptr, false);
  if (root.is_discarded()) return fail(document.name, "not valid JSON");
  if (!root.is_object()) return fail(document.name, "the document is not a JSON object");
  // Each of the three sections is optional and other members of the root are ignored, so a
  // document may hold nothing but correlates for a list defined elsewhere.
  if (const auto it = root.find("locale"); it != root.end()) {
    if (!parse_locale(document.name, *it)) return false;
  }
  if (const auto it = root.find("lists"); it != root.end()) {
    if (!it->is_array()) return fail(document.name, "\"lists\" is not an array");
    for (const json& list : *it) {
      if (!parse_list(document.name, list)) return false;
    }
  }
  if (const auto it = root.find("correlates"); it != root.end()) {
    if (!it->is_array()) return fail(document.name, "\"correlates\" is not an array");
    for (const json& correlates : *it) {
      if (!parse_correlates(document.name, correlates)) return false;
    }
  }
  return true;
}

bool ListData::Builder::parse_locale(std::string_view document, const json& value) {
  // The texts are read straight into the data. When no document has a "locale", the defaults of
  // ListData stay in place.
  if (locale_set_) return fail(document, "a second \"locale\"");
  if (!value.is_object() || !read_text(value, "language", &data_.language_) ||
      !read_text(value, "region", &data_.region_) || !read_text(value, "script", &data_.script_)) {
    return fail(document, "\"locale\" needs the texts \"language\", \"region\" and \"script\"");
  }
  locale_set_ = true;
  return true;
}

bool ListData::Builder::parse_list(std::string_view document, const json& value) {
  RawList list;
  list.document = document;
  if (!value.is_object() || !read_text(value, "type", &list.type)) {
    return fail(document, "a list without a \"type\" text");
  }
  // lists_ gathers the lists of all documents parsed so far, so this also finds a type that
  // another document has already defined.
  for (const RawList& other : lists_) {
    if (other.type == list.type) return fail(document, "the list " + list.type + " is repeated");
  }
  const auto elements = value.find("elements");
  if (elements == value.end() || !elements->is_array()) {
    return fail(document, "the list " + list.type + " has no \"elements\" array");
  }
  list.elements.reserve(elements->size());
  for (const json& element : *elements) {
    RawElement raw;
    if (!parse_element(document, list.type, element, &raw)) return false;
    list.elements.push_back(std::move(raw));
  }
  lists_.push_back(std::move(list));
  return true;
}

// Checks what can be judged from the element alone. Repeated ids and unknown parents need the
// whole list and are left to build_list.
bool ListData::Builder::parse_element(std::string_view document, const std::string& type,
                                      const json& value, RawElement* out) {
  const std::string where = "an element of " + type;
  if (!value.is_object()) return fail(document, where + " is not an object");
  const auto id = value.find("id");
  if (id == value.end() || !read_u32(*id, 1, kMaxElementId, &out->id)) {
    return fail(document, where + " has no \"id\" from 1 to 2147483647");
  }
  const std::string which = "element " + std::to_string(out->id) + " of " + type;
  if (!read_text(value, "display", &out->display)) {
    return fail(document, which + " has no \"display\" text");
  }
  if (const auto parent = value.find("parent"); parent != value.end()) {
    if (!read_u32(*parent, 1, kMaxElementId, &out->parent)) {
      return fail(document, which + " has a \"parent\" that is no element id");
    }
    out->has_parent = true;
  }
  if (const auto range = value.find("range"); range != value.end()) {
    // The order of the tests matters: the size is known to be 2 before the items are read, and
    // both bounds are read before they are compared. Equal bounds such as [120, 120] are accepted.
    if (!range->is_array() || range->size() != 2 ||
        !read_u32((*range)[0], 0, UINT32_MAX, &out->low) ||
        !read_u32((*range)[1], 0, UINT32_MAX, &out->high) || out->low > out->high) {
      return fail(document, which + " has a \"range\" that is not [low, high]");
    }
    out->has_range = true;
  }
  return true;
}

bool ListData::Builder::parse_correlates(std::string_view document, const json& value) {
  RawCorrelates correlates;
  correlates.document = document;
  if (!value.is_object() || !read_text(value, "name", &correlates.name)) {
    return fail(document, "correlates without a \"name\" text");
  }
  for (const RawCorrelates& other : correlates_) {
    if (other.name == correlates.name) {
      return fail(document, "the correlates " + correlates.name + " are repeated");
    }
  }
  const std::string which = "the correlates " + correlates.name;
  if (!read_text(value, "list", &correlates.list)) {
    return fail(document, which + " name no \"list\"");
  }
  // "pairs" may be absent; every score of these correlates is then derived from the hierarchy.
  if (const auto pairs = value.find("pairs"); pairs != value.end()) {
    if (!pairs->is_array()) return fail(document, which + " have no \"pairs\" array");
    correlates.pairs.reserve(pairs->size());
    for (const json& pair : *pairs) {
      RawPair raw;
      if (!pair.is_array() || pair.size() != 3 || !read_u32(pair[0], 1, kMaxElementId, &raw.a) ||
          !read_u32(pair[1], 1, kMaxElementId, &raw.b) || !pair[2].is_number_integer() ||
          pair[2].get<int64_t>() < -1000 || pair[2].get<int64_t>() > 1000) {
        return fail(document, which + " have a pair that is not [id, id, score -1000..1000]");
      }
      raw.score = static_cast<int32_t>(pair[2].get<int64_t>());
      correlates.pairs.push_back(raw);
    }
  }
  correlates_.push_back(std::move(correlates));
  return true;
}

bool ListData::Builder::build() {
  size_t total = 0;
  for (const RawList& list : lists_) total += list.elements.size();
  data_.element_count_ = total;
  data_.elements_ = std::make_unique<Element[]>(total);
  data_.list_count_ = lists_.size();
  data_.lists_ = std::make_unique<List[]>(lists_.size());
  parent_of_.assign(total, kNoParent);
  list_of_.assign(total, 0);

  size_t first = 0;
  for (size_t i = 0; i < lists_.size(); ++i) {
    if (!build_list(i, first)) return false;
    first += lists_[i].elements.size();
  }
  if (!build_levels()) return false;
  size_t ancestor_count = 0;
  for (size_t i = 0; i < total; ++i) ancestor_count += data_.elements_[i].level;
  data_.ancestors_ = std::make_unique<const Element*[]>(ancestor_count);
  size_t next = 0;
  for (size_t i = 0; i < total; ++i) {
    Element& element = data_.elements_[i];
    const Element** chain = data_.ancestors_.get() + next;
    next += element.level;
    for (const Element* at = &element; at != nullptr; at = at->parent) chain[at->level - 1] = at;
    element.ancestors = chain;
  }
  // Each element is under each of its ancestors (itself the last): as many ids as ancestors,
  // grouped by ancestor and ascending within each group.
  const auto index_of = [&](const Element* element) {
    return static_cast<size_t>(element - data_.elements_.get());
  };
  std::vector<size_t> start(total + 1, 0);
  for (size_t i = 0; i < total; ++i) {
    const Element& element = data_.elements_[i];
    for (uint32_t l = 0; l < element.level; ++l) ++start[index_of(element.ancestors[l]) + 1];
  }
  for (size_t i = 0; i < total; ++i) start[i + 1] += start[i];
  data_.under_ = std::make_unique<uint32_t[]>(ancestor_count);
  uint32_t* under = data_.under_.get();
  std::vector<size_t> filled(start.begin(), start.end() - 1);
  for (size_t i = 0; i < total; ++i) {
    const Element& element = data_.elements_[i];
    for (uint32_t l = 0; l < element.level; ++l) {
      under[filled[index_of(element.ancestors[l])]++] = element.id;
    }
  }
  for (size_t i = 0; i < total; ++i) {
    std::sort(under + start[i], under + start[i + 1]);
    data_.elements_[i].under = under + start[i];
    data_.elements_[i].under_count = static_cast<uint32_t>(start[i + 1] - start[i]);
  }

  data_.correlates_count_ = correlates_.size();
  data_.correlates_ = std::make_unique<Correlates[]>(correlates_.size());
  for (size_t i = 0; i < correlates_.size(); ++i) {
    if (!build_correlates(i)) return false;
  }
  data_.locales_[0].name = kLocalePlaylist;
  data_.locales_[1].name = kLocaleMusic;
  return true;
}

bool ListData::Builder::build_list(size_t index, size_t first) {
  const RawList& raw = lists_[index];
  List& list = data_.lists_[index];
  list.type = raw.type;
  list.elements = data_.elements_.get() + first;
  list.count = raw.elements.size();
  list.by_id.reserve(list.count);
  list.by_text.reserve(list.count);
  for (size_t i = 0; i < list.count; ++i) {
    Element& element = data_.elements_[first + i];
    const RawElement& from = raw.elements[i];
    element.id = from.id;
    element.display = from.display;
    element.has_range = from.has_range;
    element.low = from.low;
    element.high = from.high;
    element.list = &list;
    list_of_[first + i] = index;
    if (!list.by_id.insert(element.id, &element)) {
      return fail(raw.document,
                  "element " + std::to_string(element.id) + " of " + list.type + " is repeated");
    }
    // Deliberate: a text that two elements share finds the first of them in file order.
    list.by_text.emplace(std::string_view(element.display), &element);
  }
  for (size_t i = 0; i < list.count; ++i) {
    const RawElement& from = raw.elements[i];
    if (!from.has_parent) continue;
    const Element* parent = list.find_id(from.parent);
    if (parent == nullptr) {
      return fail(raw.document, "element " + std::to_string(from.id) + " of " + list.type +
                                    " names an unknown parent " + std::to_string(from.parent));
    }
    data_.elements_[first + i].parent = parent;
    parent_of_[first + i] = static_cast<size_t>(parent - data_.elements_.get());
  }
  return true;
}

bool ListData::Builder::build_levels() {
  // Walk up from each element to the first one whose level is known (or past the top); a walk
  // longer than the element count means the parents form a cycle.
  const size_t total = data_.element_count_;
  std::vector<size_t> chain;
  for (size_t i = 0; i < total; ++i) {
    chain.clear();
    size_t at = i;
    while (at != kNoParent && data_.elements_[at].level == 0) {
      // Levels are assigned only after a walk has ended, so a walk caught in a cycle never meets a
      // known level and would not stop without this bound.
      if (chain.size() > total) {
        const Element& element = data_.elements_[i];
        return fail(lists_[list_of_[i]].document, "the parents of element " +
                                                      std::to_string(element.id) + " of " +
                                                      element.list->type + " form a cycle");
      }
      chain.push_back(at);
      at = parent_of_[at];
    }
    uint32_t level = at == kNoParent ? 0 : data_.elements_[at].level;
    // Goes from the topmost unknown element down. For a chain C, B, A with A at the top, level
    // starts at 0 and A gets 1, B 2, C 3; had A been known already, the walk would have ended
    // there and B would start from 1. Each element is numbered once.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) data_.elements_[*it].level = ++level;
  }
  return true;
}

bool ListData::Builder::build_correlates(size_t index) {
  const RawCorrelates& raw = correlates_[index];
  Correlates& correlates = data_.correlates_[index];
  correlates.name = raw.name;
  correlates.list = data_.find_list(raw.list);
  if (correlates.list == nullptr) {
    return fail(raw.document, "the correlates " + raw.name + " name an unknown list " + raw.list);
  }
  const List& list = *correlates.list;
  correlates.pairs.reserve(raw.pairs.size());
  for (const RawPair& pair : raw.pairs) {
    const std::string which = "the pair " + std::to_string(pair.a) + ", " + std::to_string(pair.b) +
                              " of the correlates " + raw.name;
    if (list.find_id(pair.a) == nullptr || list.find_id(pair.b) == nullptr) {
      return fail(raw.document, which + " names an element that " + list.type + " lacks");
    }
    if (pair.a == pair.b) return fail(raw.document, which + " pairs an element with itself");
    if (!correlates.pairs.emplace(pair_key(pair.a, pair.b), pair.score).second) {
      return fail(raw.document, which + " is repeated");
    }
  }
  correlates.rows = std::make_unique<CorrelationRow[]>(list.count);
  for (size_t i = 0; i < list.count; ++i) {
    correlates.rows[i].correlates = &correlates;
    correlates.rows[i].element = &list.elements[i];
  }
  for (const RawPair& pair : raw.pairs) {
    const auto row_of = [&](uint32_t id) -> CorrelationRow& {
      return correlates.rows[static_cast<size_t>(list.find_id(id) - list.elements)];
    };
    row_of(pair.a).explicit_pairs.emplace_back(pair.b, pair.score);
    row_of(pair.b).explicit_pairs.emplace_back(pair.a, pair.score);
  }
  for (size_t i = 0; i < list.count; ++i) {
    std::sort(correlates.rows[i].explicit_pairs.begin(), correlates.rows[i].explicit_pairs.end());
  }
  return true;
}

// *out is set only on success. On a fault or when memory runs out, the partly built data is freed
// on the way out. The texts are copied into the records, so the documents need to live no longer
// than this call.
pmlib_error_t ListData::load(const Document* documents, size_t count,
                             std::unique_ptr<ListData>* out, std::string* message) {
  try {
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<ListData> data(new ListData());
    Builder builder(*data);
    for (size_t i = 0; i < count; ++i) {
      if (!builder.parse(documents[i])) {
        *message = builder.message();
        return kErrBadData;
      }
    }
    if (!builder.build()) {
      *message = builder.message();
      return kErrBadData;
    }
    *out = std::move(data);
    return kOk;
  } catch (const std::bad_alloc&) {
    *message = "list data: memory ran out";
    return kErrMemory;
  }
}

// An exact, case-sensitive match, unlike the search by display text. The scan can stop at the
// first hit because parse_list refuses repeated types.
const List* ListData::find_list(std::string_view type) const {
  for (size_t i = 0; i < list_count_; ++i) {
    if (lists_[i].type == type) return &lists_[i];
  }
  return nullptr;
}

const Correlates* ListData::find_correlates(std::string_view name) const {
  for (size_t i = 0; i < correlates_count_; ++i) {
    if (correlates_[i].name == name) return &correlates_[i];
  }
  return nullptr;
}

const Locale* ListData::find_locale(std::string_view name) const {
  for (const Locale& locale : locales_) {
    // Compares the characters, not the pointers, so a caller's own copy of the name matches. The
    // names are set at the end of build, before load hands the data out.
    if (name == locale.name) return &locale;
  }
  return nullptr;
}

bool ListData::owns_element(const void* handle) const {
  return in_array(handle, elements_.get(), element_count_);
}

bool ListData::owns_list(const void* handle) const {
  return in_array(handle, lists_.get(), list_count_);
}

bool ListData::owns_correlates(const void* handle) const {
  return in_array(handle, correlates_.get(), correlates_count_);
}

// Each correlates record has a row array of its own, so the address is tested against one after
// the other; the cost grows with the number of correlates, not of rows.
bool ListData::owns_row(const void* handle) const {
  for (size_t i = 0; i < correlates_count_; ++i) {
    if (in_array(handle, correlates_[i].rows.get(), correlates_[i].list->count)) return true;
  }
  return false;
}

bool ListData::owns_locale(const void* handle) const { return in_array(handle, locales_, 2); }

}  // namespace pmmgr::lists
