// The flat library of the benchmark peers and its likeness tables.
#include "peer_library.h"

#include <algorithm>
#include <unordered_map>

namespace pmbench {
namespace {

// The manager's list service and the locale's list properties, for the life of one build.
class Lists {
 public:
  // Cannot report failure itself: it returns early and leaves the remaining members null, which
  // ok() then detects.
  explicit Lists(pmlib_manager_handle_t manager) {
    const void* table = nullptr;
    if (manager == nullptr || manager->get_interface(PMLIB_SERVICE_LISTS, 0, 0, &table) != 0) {
      return;
    }
    service_ = static_cast<const pmlib_list_service_t*>(table);
    if (service_->locale_load("pmlib_locale_playlist", &locale_) != 0) return;
    service_->locale_info(locale_, 0, &properties_[0], &properties_[1], &properties_[2], 0);
  }
  // The locale is released through the service, so the service has to go last.
  ~Lists() {
    if (service_ == nullptr) return;
    if (locale_ != nullptr) service_->locale_release(locale_);
    service_->release(service_);
  }
  Lists(const Lists&) = delete;
  Lists& operator=(const Lists&) = delete;

  // properties_[0] is set only after the locale has loaded and given its information, so this one
  // test covers both steps.
  bool ok() const { return service_ != nullptr && properties_[0] != nullptr; }
  const pmlib_list_service_t& service() const { return *service_; }

  pmlib_error_t load(const char* type, pmlib_list_handle_t* out) const {
    return service_->list_load(type, properties_[0], properties_[1], properties_[2], 0, 0, 0, out);
  }

  // The id of the element `id` stands for at `level` (0: itself); the id itself when the list
  // does not know it there, as the list attributes compare such a value.
  uint32_t at_level(pmlib_list_handle_t list, uint32_t id, uint32_t level) const {
    pmlib_list_element_handle_t element = nullptr;
    if (service_->element_by_id(list, id, level, &element) != 0) return id;
    uint32_t mapped = id;
    service_->element_id(element, &mapped);
    service_->element_release(element);
    return mapped;
  }

  // Answers 0 for an id the list does not know; at_level then takes values at level 0, which means
  // unchanged.
  uint32_t level_of(pmlib_list_handle_t list, uint32_t id) const {
    pmlib_list_element_handle_t element = nullptr;
    uint32_t level = 0;
    if (service_->element_by_id(list, id, 0, &element) != 0) return 0;
    service_->element_level(element, &level);
    service_->element_release(element);
    return level;
  }

 private:
  const pmlib_list_service_t* service_ = nullptr;
  pmlib_locale_handle_t locale_ = nullptr;
  const char* properties_[3] = {nullptr, nullptr, nullptr};
};

// Holds a list and a correlation row while the likeness of values to the seed is computed.
class Likeness {
 public:
  // Each step runs only if those before it succeeded, and code_ keeps the first error. Handles not
  // reached stay null, so the destructor releases just what was obtained.
  Likeness(const Lists& lists, const char* list_type, const char* correlates, uint32_t seed_id)
      : lists_(lists) {
    const pmlib_list_service_t& s = lists.service();
    code_ = lists.load(list_type, &list_);
    if (code_ == 0) code_ = s.correlates_load(correlates, 0, 0, 0, &correlates_);
    if (code_ == 0) code_ = s.correlates_set(correlates_, seed_id, &set_);
    if (code_ == 0) level_ = lists.level_of(list_, seed_id);
  }
  ~Likeness() {
    const pmlib_list_service_t& s = lists_.service();
    if (set_ != nullptr) s.set_release(set_);
    if (correlates_ != nullptr) s.correlates_release(correlates_);
    if (list_ != nullptr) s.list_release(list_);
  }
  Likeness(const Likeness&) = delete;
  Likeness& operator=(const Likeness&) = delete;

  pmlib_error_t code() const { return code_; }

  // The value is taken to the seed's level first, as the scorers do.
  int32_t score(uint32_t value) const {
    // Stays -1000, the lowest likeness used in these tables, if the correlation writes no value.
    int32_t out = -1000;
    lists_.service().correlation(set_, lists_.at_level(list_, value, level_), &out);
    return out;
  }

 private:
  // Kept by reference, so the Lists object must outlive this one; the destructor still calls its
  // service.
  const Lists& lists_;
  pmlib_list_handle_t list_ = nullptr;
  pmlib_correlates_handle_t correlates_ = nullptr;
  pmlib_correlation_set_handle_t set_ = nullptr;
  uint32_t level_ = 0;
  pmlib_error_t code_ = 0;
};

// Gives each distinct text a number from 1 in order of first appearance: "a", "b", "a" become 1,
// 2, 1. The peers can then compare artists and albums as integers.
class Numbering {
 public:
  uint32_t of(const std::string& text) {
    auto [it, added] = numbers_.emplace(text, static_cast<uint32_t>(numbers_.size() + 1));
    return it->second;
  }

 private:
  std::unordered_map<std::string, uint32_t> numbers_;
};

// Appends one row to a column whose distinct ids are stored once. Ids 50, 0, 70, 50 give ids {0,
// 50, 70} and dense 1, 0, 2, 1. Position 0 is reserved for "no value", and a likeness table uses
// the same positions.
void add_value(ValueColumn* column, std::unordered_map<uint32_t, uint32_t>* numbers, uint32_t id) {
  if (column->ids.empty()) column->ids.push_back(0);
  if (id == 0) {
    column->dense.push_back(0);
    return;
  }
  // The current size of ids is the position the new id is about to take, so the map and the vector
  // must grow together.
  auto [it, added] = numbers->emplace(id, static_cast<uint32_t>(column->ids.size()));
  if (added) column->ids.push_back(id);
  column->dense.push_back(it->second);
}

// Scores each distinct id once, so that rows find their likeness by dense number. Slot 0 keeps
// -1000, and a seed without a value (id 0) leaves the whole table at -1000 and counts as success.
pmlib_error_t fill_table(const Lists& lists, const char* list_type, const char* correlates,
                         uint32_t seed_id, const ValueColumn& column, LikenessTable* out) {
  out->score.assign(column.ids.size(), -1000);
  if (seed_id == 0) return 0;
  Likeness likeness(lists, list_type, correlates, seed_id);
  if (likeness.code() != 0) return likeness.code();
  for (size_t i = 1; i < column.ids.size(); ++i) out->score[i] = likeness.score(column.ids[i]);
  return 0;
}

}  // namespace

pmlib_error_t build_flat_library(pmlib_manager_handle_t manager,
                                 const std::vector<pmtracks::TrackDescription>& tracks,
                                 const pmtracks::TrackDescription& seed, FlatLibrary* out) {
  Lists lists(manager);
  if (!lists.ok()) return PMLIB_MANAGER_E_STATE;
  pmlib_list_handle_t genres = nullptr;
  pmlib_error_t code = lists.load("pmlib_list_type_genres", &genres);
  if (code != 0) return code;

  // The columns are parallel: every track appends one entry to each, so one index means the same
  // track in all of them.
  FlatLibrary& f = *out;
  f = FlatLibrary();
  Numbering artists;
  Numbering albums;
  std::unordered_map<uint32_t, uint32_t> genre_numbers;
  std::unordered_map<uint32_t, uint32_t> mood_numbers;
  std::unordered_map<uint32_t, uint32_t> top_of;
  for (const pmtracks::TrackDescription& t : tracks) {
    f.idents.push_back(t.ident);
    f.artist.push_back(artists.of(t.artist));
    f.album.push_back(albums.of(t.album));
    add_value(&f.genre, &genre_numbers, t.genre_id);
    uint32_t top = 0;
    if (t.genre_id != 0) {
      // Remembers the level 1 genre of each genre, so the list is asked once per distinct genre
      // and not once per track.
      auto [it, added] = top_of.emplace(t.genre_id, 0);
      if (added) it->second = lists.at_level(genres, t.genre_id, 1);
      top = it->second;
    }
    f.genre1.push_back(top);
    // Years above kMaxYear become 0, unknown, because year_like is indexed by the year itself and
    // ends at kMaxYear.
    f.year.push_back(t.year <= kMaxYear ? t.year : 0);
    f.tempo.push_back(t.tempo);
    add_value(&f.mood, &mood_numbers, t.mood_id);
  }
  lists.service().list_release(genres);

  f.seed_genre = seed.genre_id;
  f.seed_tempo = seed.tempo;
  code = fill_table(lists, "pmlib_list_type_genres", "pmlib_correlates_genre", seed.genre_id,
                    f.genre, &f.genre_like);
  if (code == 0) {
    code = fill_table(lists, "pmlib_list_type_moods", "pmlib_correlates_mood", seed.mood_id, f.mood,
                      &f.mood_like);
  }
  if (code == 0) {
    ValueColumn years;
    // Every year is its own position, so the resulting scores can be looked up by year without a
    // dense number.
    for (uint32_t y = 0; y <= kMaxYear; ++y) years.ids.push_back(y);
    LikenessTable table;
    code =
        fill_table(lists, "pmlib_list_type_eras", "pmlib_correlates_era", seed.year, years, &table);
    f.year_like = std::move(table.score);
  }
  return code;
}

// One entry for each tempo from 0 to 300. The likeness falls by 20 per beat of distance: for
// target 120, tempo 125 scores 900 and tempo 20 reaches the floor of -1000. Tempo 0 means unknown
// and gets the floor too.
std::vector<int32_t> tempo_likeness(uint32_t target) {
  std::vector<int32_t> out(301);
  for (uint32_t t = 0; t < out.size(); ++t) {
    // The smaller is taken from the larger because an unsigned difference would wrap below zero.
    const int32_t distance = static_cast<int32_t>(t > target ? t - target : target - t);
    out[t] = t == 0 ? -1000 : std::max(-1000, 1000 - 20 * distance);
  }
  return out;
}

// Answers 0 when the lists cannot be loaded or no genre has that text; main in the peer benchmark
// treats 0 as a failed set-up.
uint32_t genre_id_of(pmlib_manager_handle_t manager, const char* display) {
  Lists lists(manager);
  pmlib_list_handle_t genres = nullptr;
  if (!lists.ok() || lists.load("pmlib_list_type_genres", &genres) != 0) return 0;
  uint32_t id = 0;
  pmlib_list_element_handle_t element = nullptr;
  if (lists.service().element_by_text(genres, display, 0, &element) == 0) {
    lists.service().element_id(element, &id);
    lists.service().element_release(element);
  }
  lists.service().list_release(genres);
  return id;
}

}  // namespace pmbench
