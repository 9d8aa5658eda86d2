// Fixtures of the statement-language tests: the module up for each test, collections released at
// the end, parses held by RAII, a "PM_Score" probe attribute whose number values carry their own
// score (so thresholds and orderings can be set exactly), and a generation helper that parses,
// prepares and runs a statement into a result set and reads it back.
#ifndef PMLIB_TESTS_PDL_PDL_FIXTURE_H_
#define PMLIB_TESTS_PDL_PDL_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "attributes/playlist_impl_attributes.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_stringtable.h"
#include "pdl/playlist_pdl_model.h"
#include "pdl/playlist_pdl_results.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/module_fixture.h"

namespace pdltest {

namespace a = pmlib::attributes;
namespace c = pmlib::collections;
namespace p = pmlib::pdl;

// ---- The probe attribute -------------------------------------------------------------------
//
// A number value v scores v - kScoreBase (so score_value(650) stores 650 as a score), except
// kNotComparedValue, which scores -10001. A text value scores the number it spells. set_value and
// set_seed answer the code spelled after "fail:" in hex (a seed fails with probe_seed_answer),
// otherwise 0, lowering the threshold to 600 for LIKE as every attribute does.

inline constexpr uint32_t kScoreBase = 20000;
inline constexpr uint32_t kNotComparedValue = 1;
inline uint32_t score_value(int32_t score) {
  return static_cast<uint32_t>(score + static_cast<int32_t>(kScoreBase));
}

struct ProbeCriterion {
  uint32_t op = 0;
};

inline int g_live_probe_criteria = 0;
inline pmlib_error_t g_probe_seed_answer = 0;

inline pmlib_error_t probe_name(const char** out) {
  *out = "PM_Score";
  return 0;
}
inline pmlib_error_t probe_operator(uint32_t index, uint32_t* out) {
  static const uint32_t kOps[] = {10, 11, 20, 12, 13, 14, 15};
  if (index >= 7) return 0x10890003u;
  *out = kOps[index];
  return 0;
}
inline pmlib_error_t probe_extract(a::ExtractContext, const a::ExtractCallbacks*) { return 0; }
inline pmlib_error_t probe_create(a::Criterion* out) {
  ++g_live_probe_criteria;
  *out = reinterpret_cast<a::Criterion>(new ProbeCriterion);
  return 0;
}
inline pmlib_error_t probe_set(a::Criterion criterion, uint32_t op, const char* text,
                               int32_t* threshold) {
  reinterpret_cast<ProbeCriterion*>(criterion)->op = op;
  if (text != nullptr && std::string(text).rfind("fail:", 0) == 0) {
    return static_cast<pmlib_error_t>(std::strtoul(text + 5, nullptr, 16));
  }
  if (op == a::kOpLike) *threshold = a::kThresholdLike;
  return 0;
}
inline pmlib_error_t probe_set_seed(a::Criterion criterion, uint32_t op, pmlib_mdo_handle_t,
                                    int32_t* threshold) {
  reinterpret_cast<ProbeCriterion*>(criterion)->op = op;
  if (g_probe_seed_answer != 0) return g_probe_seed_answer;
  if (op == a::kOpLike) *threshold = a::kThresholdLike;
  return 0;
}
inline pmlib_error_t probe_score_number(a::Criterion, uint32_t value, int32_t* out) {
  *out = value == kNotComparedValue
             ? a::kScoreNotCompared
             : static_cast<int32_t>(value) - static_cast<int32_t>(kScoreBase);
  return 0;
}
inline pmlib_error_t probe_score_text(a::Criterion, const char* text, int32_t* out) {
  *out = std::atoi(text);
  return 0;
}
inline pmlib_error_t probe_release(a::Criterion criterion) {
  --g_live_probe_criteria;
  delete reinterpret_cast<ProbeCriterion*>(criterion);
  return 0;
}

inline const a::AttributeImpl kProbe = {
    nullptr,          nullptr,        probe_name,
    probe_operator,   probe_extract,  probe_create,
    probe_set,        probe_set_seed, probe_score_number,
    probe_score_text, nullptr,        nullptr,
    probe_release,    nullptr,
};

// ---- Parses --------------------------------------------------------------------------------

// One pdl_parse, its outcome, and the model (destroyed with the object).
struct Parse {
  pmlib_error_t code = 0;
  std::string message;
  bool has_message = false;
  uint8_t needs_seed = 0xff;
  p::Statement* statement = nullptr;

  Parse(const char* text, const c::Collection* collection) {
    char* raw = nullptr;
    code = p::pdl_parse(text, collection, &needs_seed, &statement, &raw);
    has_message = raw != nullptr;
    if (raw != nullptr) message = raw;
    pmcore::mem_free(raw);
  }
  ~Parse() { p::statement_destroy(statement); }
  Parse(const Parse&) = delete;
  Parse& operator=(const Parse&) = delete;

  std::vector<p::Node*> clauses() const {
    std::vector<p::Node*> out;
    uint32_t count = 0;
    if (statement == nullptr) return out;
    pmcore_vector_count(statement->clauses, &count);
    for (uint32_t i = 0; i < count; ++i) {
      uintptr_t value = 0;
      pmcore_vector_get(statement->clauses, i, &value);
      out.push_back(reinterpret_cast<p::Node*>(value));
    }
    return out;
  }
};

// ---- Playlists -----------------------------------------------------------------------------

struct Row {
  std::string collection;
  std::string ident;
  int32_t score;
  bool operator==(const Row& other) const {
    return std::tie(collection, ident, score) ==
           std::tie(other.collection, other.ident, other.score);
  }
  bool operator<(const Row& other) const {
    return std::tie(collection, ident, score) <
           std::tie(other.collection, other.ident, other.score);
  }
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.collection << ":" << row.ident << "=" << row.score;
}

// What one generation gave: the code, the first message, and the rows in playlist order.
struct Playlist {
  pmlib_error_t code = 0;
  std::string message;
  std::vector<Row> rows;

  // The rows in a fixed order, for comparisons that do not depend on how equal scores fell.
  std::vector<Row> sorted() const {
    std::vector<Row> out = rows;
    std::sort(out.begin(), out.end());
    return out;
  }
  bool scores_descend() const {
    for (size_t i = 1; i < rows.size(); ++i) {
      if (rows[i - 1].score < rows[i].score) return false;
    }
    return true;
  }
};

class PdlTest : public pmtest::ModuleTest {
 protected:
  void SetUp() override {
    pmtest::ModuleTest::SetUp();
    g_live_probe_criteria = 0;
    g_probe_seed_answer = 0;
  }
  void TearDown() override {
    for (pmlib_mdo_handle_t mdo : mdos_) pmlib_manager_mdo_release(mdo);
    for (pmlib_playlist_collection_handle_t handle : handles_) {
      pmlib_playlist_collection_release(handle);
    }
    mdos_.clear();
    handles_.clear();
    EXPECT_EQ(g_live_probe_criteria, 0) << "a criterion was not released";
    pmtest::ModuleTest::TearDown();
  }

  // A new collection with the registered attributes, released at the end of the test.
  c::Collection* create(const char* name) {
    pmlib_playlist_collection_handle_t handle = nullptr;
    EXPECT_EQ(pmlib_playlist_collection_create(name, &handle), 0u) << name;
    if (handle == nullptr) return nullptr;
    handles_.push_back(handle);
    return c::from_handle(handle);
  }
  // The same with the probe attribute "PM_Score" beside the registered ones.
  c::Collection* create_probed(const char* name) {
    c::Collection* record = create(name);
    c::AttributeColumn* column = nullptr;
    EXPECT_EQ(c::column_create(&kProbe, &column), 0u);
    EXPECT_EQ(c::insert_column(record, "PM_Score", column), 0u);
    return record;
  }

  void join(c::Collection* destination, c::Collection* source) {
    ASSERT_EQ(pmlib_playlist_collection_join(c::to_handle(destination), c::to_handle(source)), 0u);
  }

  // A data object from JSON, released at the end of the test.
  pmlib_mdo_handle_t mdo(const std::string& json) {
    pmlib_mdo_handle_t handle = nullptr;
    EXPECT_EQ(pmlib_manager_mdo_from_json(json.c_str(), &handle), 0u) << json;
    if (handle != nullptr) mdos_.push_back(handle);
    return handle;
  }
  // A track object with extra JSON values ("key": "value", ...), possibly none.
  static std::string track(const std::string& ident, const std::string& values = "") {
    std::string json =
        R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": ")" + ident + "\"";
    if (!values.empty()) json += ", " + values;
    return json + "}}";
  }

  // Adds an item through the collection's add call (every attribute extracts from the object).
  void add(c::Collection* collection, const char* ident, const std::string& json) {
    ASSERT_EQ(pmlib_playlist_collection_add_mdo(c::to_handle(collection), ident, mdo(json)), 0u);
  }
  // Adds an item without values (or finds it) and answers its ident id.
  static uint32_t item(c::Collection* collection, const char* ident) {
    uint32_t id = 0;
    EXPECT_EQ(pmcore_stringtable_add(collection->idents, ident, &id), 0u);
    return id;
  }
  // Adds number values to an item's column (the item is made when absent).
  static void numbers(c::Collection* collection, const char* attribute, const char* ident,
                      const std::vector<uint32_t>& values) {
    const uint32_t id = item(collection, ident);
    c::AttributeColumn* column = nullptr;
    ASSERT_EQ(c::find_attribute_column(collection, attribute, &column), 0u) << attribute;
    for (uint32_t value : values) ASSERT_EQ(c::column_add_value(column, id, value), 0u);
  }
  // Probe values that score exactly the given scores (-10001 included), stored in this order.
  static void scores(c::Collection* collection, const char* ident,
                     std::initializer_list<int32_t> list) {
    const uint32_t id = item(collection, ident);
    c::AttributeColumn* column = nullptr;
    ASSERT_EQ(c::find_attribute_column(collection, "PM_Score", &column), 0u);
    std::vector<uint32_t> wanted;
    for (int32_t score : list) {
      wanted.push_back(score == a::kScoreNotCompared ? kNotComparedValue : score_value(score));
    }
    // The sorted column inserts a value before the item's values already held, so adding them
    // from the last one on leaves them in the order given (checked below).
    for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
      ASSERT_EQ(c::column_add_value(column, id, *it), 0u);
    }
    const c::ValueEntry* first = nullptr;
    uint32_t count = 0;
    c::column_item_entries(column, id, &first, &count);
    std::vector<uint32_t> stored;
    for (uint32_t i = 0; i < count; ++i) stored.push_back(first[i].value);
    ASSERT_EQ(stored, wanted) << "stored order of " << ident;
  }
  // A text value of an item's column.
  static void text(c::Collection* collection, const char* attribute, const char* ident,
                   const char* value) {
    const uint32_t id = item(collection, ident);
    uint32_t text_id = 0;
    ASSERT_EQ(pmcore_stringtable_add(collection->texts, value, &text_id), 0u);
    c::AttributeColumn* column = nullptr;
    ASSERT_EQ(c::find_attribute_column(collection, attribute, &column), 0u) << attribute;
    ASSERT_EQ(c::column_add_value(column, id, a::kItemValueTextBit | text_id), 0u);
  }

  // Parses, prepares (with seed, possibly none) and runs a statement over collection, the way a
  // generation does, and reads the result set back.
  static Playlist generate(const char* statement, c::Collection* collection,
                           pmlib_mdo_handle_t seed = nullptr) {
    Playlist out;
    char* message = nullptr;
    p::Statement* model = nullptr;
    out.code = p::pdl_parse(statement, collection, nullptr, &model, &message);
    if (out.code == 0) out.code = p::pdl_prepare(model, seed, &message);
    p::ResultSet* results = nullptr;
    if (out.code == 0) out.code = p::results_create(collection, &results);
    if (out.code == 0) out.code = p::pdl_run(model, results);
    if (out.code == 0) out.rows = rows_of(results);
    p::results_destroy(results);
    p::statement_destroy(model);
    if (message != nullptr) out.message = message;
    pmcore::mem_free(message);
    return out;
  }

  // A statement and the items it selects, with their scores, in any order.
  struct Selects {
    const char* statement;
    std::vector<Row> rows;
  };
  // Generates each statement over collection: it succeeds without a message, gives exactly those
  // items, and lists them by score, highest first.
  static void expect_selects(const std::vector<Selects>& cases, c::Collection* collection,
                             pmlib_mdo_handle_t seed = nullptr) {
    for (const Selects& expected : cases) {
      SCOPED_TRACE(expected.statement);
      Playlist playlist = generate(expected.statement, collection, seed);
      ASSERT_EQ(playlist.code, 0u) << playlist.message;
      EXPECT_EQ(playlist.message, "");
      std::vector<Row> rows = expected.rows;
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(playlist.sorted(), rows);
      EXPECT_TRUE(playlist.scores_descend());
    }
  }

  static std::vector<Row> rows_of(const p::ResultSet* results) {
    std::vector<Row> rows;
    for (uint32_t i = 0; i < p::results_count(results); ++i) {
      const p::ResultEntry* entry = p::results_entry(results, i);
      const char* ident = nullptr;
      EXPECT_EQ(pmcore_stringtable_get(entry->collection->idents, entry->ident_id, &ident), 0u);
      rows.push_back({entry->collection->name, ident != nullptr ? ident : "?", entry->score});
    }
    return rows;
  }

 private:
  std::vector<pmlib_playlist_collection_handle_t> handles_;
  std::vector<pmlib_mdo_handle_t> mdos_;
};

}  // namespace pdltest

#endif  // PMLIB_TESTS_PDL_PDL_FIXTURE_H_
