// The synthetic library generator: list data probed through the manager, genre profiles that tie
// origins, artist types, moods, tempos and years to a top genre, and a stream of artists, their
// albums and their tracks drawn from one seeded random sequence.
#include "library_generator.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pmtracks {
namespace {

// The list name serves twice: load_lists probes the list under it, and json_line asks the manager
// under it for names missing from the probed map.
constexpr const char* kGenres = "pmlib_list_type_genres";
constexpr const char* kOrigins = "pmlib_list_type_origins";
constexpr const char* kArtistTypes = "pmlib_list_type_artist_types";
constexpr const char* kMoods = "pmlib_list_type_moods";
// load_lists does not probe this list. json_line asks for a tempo's display name when that tempo
// first turns up and keeps it in tempo_names.
constexpr const char* kTempos = "pmlib_list_type_tempos";

// The latest year a generated album carries.
constexpr uint32_t kLatestYear = 2024;

// ---- Random numbers: xoshiro256** seeded through splitmix64, so that a seed means the same
// library with every compiler and standard library (std distributions are not portable). ----

class Random {
 public:
  // Each state word takes one splitmix output. The parameter is a copy that splitmix advances, so
  // the four words come from four different inputs. Its mixing is one-to-one, so at most one word
  // can be zero and the state is never all zero, which xoshiro could not leave.
  explicit Random(uint64_t seed) {
    for (uint64_t& word : state_) word = splitmix(seed);
  }

  // The result comes from state_[1] before the state changes, and t must be saved before state_[1]
  // is overwritten. The xor lines read words that earlier lines have just updated, so reordering
  // them gives another sequence and thus another library for the same seed.
  uint64_t next() {
    const uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }
  // In [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // In [0, n); n > 0.
  uint32_t below(uint32_t n) {
    // Scales the top 32 bits of one draw by n and keeps the high half, so no modulo or retry is
    // needed and the number of draws stays fixed. With n = 10, a top half of 0x80000000 gives 5
    // and 0xffffffff gives 9.
    return static_cast<uint32_t>(((next() >> 32) * static_cast<uint64_t>(n)) >> 32);
  }
  // In [low, high].
  uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
  // Takes one draw whatever p is. As uniform() stays below 1, p = 1 always succeeds and p = 0
  // never does.
  bool chance(double p) { return uniform() < p; }
  // Roughly standard normal (sum of twelve uniforms): plain arithmetic, no libm.
  double normal() {
    // A uniform has mean 1/2 and variance 1/12, so twelve of them sum to mean 6 and variance 1.
    // The result lies between -6 and 6 and costs twelve draws of the sequence.
    double sum = 0;
    for (int i = 0; i < 12; ++i) sum += uniform();
    return sum - 6.0;
  }

 private:
  // k must lie in 1 to 63, as a shift by 64 bits is undefined. The callers pass 7 and 45.
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  // x is a reference: the call moves the counter on by a fixed odd step and returns a mixed copy
  // of it, so repeated calls on one variable give a sequence.
  static uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

  uint64_t state_[4];
};

// Picks an index with probability proportional to its weight.
class Weighted {
 public:
  // Stores running totals, not the weights themselves: adding 3, 2 and 5 stores 3, 5 and 10.
  // Entries keep the order of the calls, so an index from pick matches a vector filled in step
  // with it.
  void add(double weight) { cumulative_.push_back(total() + weight); }
  double total() const { return cumulative_.empty() ? 0.0 : cumulative_.back(); }
  // Finds the first running total greater than a point in [0, total). With totals 3, 5 and 10, the
  // point 2.9 gives index 0 and 3.0 gives index 1. On an empty table it returns 0, which is no
  // valid index, so callers check that there is something to pick from first.
  size_t pick(Random& random) const {
    const double x = random.uniform() * total();
    auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), x);
    // The product above can round up to the total itself, where upper_bound returns the end. The
    // minimum brings that back to the last entry.
    return std::min<size_t>(static_cast<size_t>(it - cumulative_.begin()), cumulative_.size() - 1);
  }

 private:
  std::vector<double> cumulative_;
};

// Zipf-like weights 1/(rank+1) over n ranks.
Weighted zipf(size_t n) {
  // For n = 3 the weights are 1, 1/2 and 1/3, so the first rank gets about 55 percent of the picks
  // and the second half as many as the first. With n = 0 the table is empty.
  Weighted weighted;
  for (size_t rank = 0; rank < n; ++rank) weighted.add(1.0 / static_cast<double>(rank + 1));
  return weighted;
}

// ---- The list data, probed through the manager. ----

struct Node {
  uint32_t id = 0;
  std::string display;
  // TopGenre, Artist and Album keep plain pointers to nodes inside these vectors, so a tree must
  // not grow, shrink or be copied elsewhere once resolve_profiles has run.
  std::vector<Node> children;
};

// Compared with the low 16 bits of a manager error code. probe reads a match as the normal end of
// a run of siblings, while other codes are passed on as failures.
constexpr uint16_t kLowNotFound = 3;

// Probes the elements base + i * steps[0] for i = 1, 2, ... until one is missing or i * steps[0]
// reaches `limit` (the parent's step; 0 for the top level), and each found element's children
// with the next step. The built-in lists number the children of an element consecutively
// (data/lists/README.md), so nothing is skipped.
pmlib_error_t probe(const char* list_type, uint32_t base, const uint32_t* steps, size_t levels,
                    uint32_t limit, std::vector<Node>* out) {
  // With steps 10000, 100, 1 the top level asks for 10000, 20000 and so on. Below 20000 it asks
  // for 20100, 20200 and on, and below 20100 for 20101, 20102 and on.
  for (uint32_t i = 1;; ++i) {
    // The sum is formed in 64 bits so that it cannot wrap before the range checks below see it.
    const uint64_t id = base + static_cast<uint64_t>(i) * steps[0];
    // Keeps a child from running into its parent's next sibling: under base 10000 with step 100, i
    // = 100 would give 20000, which is a top element. A parent therefore has at most 99 children
    // with these steps.
    if (limit != 0 && static_cast<uint64_t>(i) * steps[0] >= limit) return 0;
    // Ends the top level, which has no limit, before an id exceeds the largest signed 32-bit
    // value.
    if (id > 0x7fffffffu) return 0;
    pmlib_list_element_handle_t element = nullptr;
    pmlib_error_t code =
        pmlib_manager_list_element_get(list_type, static_cast<uint32_t>(id), &element);
    // A missing element is success: it ends this level and leaves what was found in *out. On a
    // real error *out also keeps the siblings found before it, so the caller must go by the code.
    if (code != 0) return (code & 0xffffu) == kLowNotFound ? 0 : code;
    const char* display = nullptr;
    code = pmlib_manager_list_element_display(element, &display);
    Node node;
    node.id = static_cast<uint32_t>(id);
    // The text is copied into the node before the element is released, so the node does not depend
    // on the handle.
    if (code == 0 && display != nullptr) node.display = display;
    // Released before the code from the display call is looked at, so the error path gives the
    // handle back too.
    pmlib_manager_list_element_release(element);
    if (code != 0) return code;
    if (levels > 1) {
      // The current step becomes the children's limit, and the steps array moves on by one. levels
      // must not exceed the length of that array, as nothing else bounds the recursion.
      code = probe(list_type, node.id, steps + 1, levels - 1, steps[0], &node.children);
      if (code != 0) return code;
    }
    out->push_back(std::move(node));
  }
}

// Flattens a tree into one map from id to display name, parents and children alike. If an id
// occurs twice, emplace keeps the first name.
void index_names(const std::vector<Node>& nodes, std::unordered_map<uint32_t, std::string>* out) {
  for (const Node& node : nodes) {
    out->emplace(node.id, node.display);
    index_names(node.children, out);
  }
}

// Searches depth first and tests a parent before its children, so the first match in list order
// wins when a name occurs more than once. The returned pointer is into nodes and lasts as long as
// that tree stays unchanged; no match gives null.
const Node* find_node(const std::vector<Node>& nodes, const std::string& display) {
  for (const Node& node : nodes) {
    if (node.display == display) return &node;
    if (const Node* found = find_node(node.children, display)) return found;
  }
  return nullptr;
}

// ---- How a top genre shapes its artists and tracks. Names are display names of the built-in
// lists; a name the lists do not hold is skipped. ----

struct Share {
  const char* name;
  // Relative within its own list only. Weights need not add up to 1 or 100, and when a name is
  // skipped the others share its part in proportion.
  double weight;
};

struct DecadeShare {
  // The start of a span of ten years; start_year adds 0 to 9 to it, or less where the span would
  // pass kLatestYear.
  uint32_t first_year;
  double weight;
};

struct GenreProfile {
  const char* top;
  double popularity;   // relative share of artists
  double group_share;  // share of bands, orchestras and other groups among its artists
  // In beats per minute. A normal draw is multiplied by the spread and added: for Rock, with 122
  // and 24, a draw of 1.0 gives 146 and -1.0 gives 98.
  double tempo_mean;
  double tempo_spread;
  std::vector<Share> moods;             // top moods
  std::vector<Share> regions;           // top origins
  std::vector<Share> solo_roles;        // "Male <role>" / "Female <role>" artist types
  std::vector<Share> group_types;       // artist types of groups
  std::vector<DecadeShare> decades;     // when its artists start out
  std::vector<const char*> favourites;  // its most common genres, most common first
};

// The weights add up to 99.8, so 24 for the 2010s is about 24 percent of the artists.
// genre_profiles copies these shared tables when it is first called, so that call must come after
// the namespace-scope vectors have been initialised.
const std::vector<DecadeShare> kRecentDecades = {{1930, 0.3}, {1940, 0.5}, {1950, 2},  {1960, 5},
                                                 {1970, 8},   {1980, 11},  {1990, 16}, {2000, 22},
                                                 {2010, 24},  {2020, 11}};
const std::vector<DecadeShare> kVintageDecades = {{1920, 2},  {1930, 4},  {1940, 6},  {1950, 12},
                                                  {1960, 14}, {1970, 11}, {1980, 10}, {1990, 12},
                                                  {2000, 14}, {2010, 11}, {2020, 4}};
// Has no entry before 1970, so an artist of a genre using this table cannot start earlier than
// that.
const std::vector<DecadeShare> kElectronicDecades = {{1970, 3},  {1980, 10}, {1990, 22},
                                                     {2000, 26}, {2010, 28}, {2020, 11}};

// Each name is looked up among the top-level origins only, not among countries. The weights add up
// to 99, so North America gets about 40 percent of the artists whose origin is known.
const std::vector<Share> kWorldRegions = {{"North America", 40},
                                          {"Western Europe", 26},
                                          {"Northern Europe", 7},
                                          {"Southern Europe", 4},
                                          {"Eastern Europe", 3},
                                          {"Latin America", 4},
                                          {"Oceania", 5},
                                          {"East Asia", 5},
                                          {"Caribbean", 1},
                                          {"Sub-Saharan Africa", 1},
                                          {"Middle East and North Africa", 1},
                                          {"South Asia", 1},
                                          {"Southeast Asia", 1}};
// Names without their prefix: resolve_profiles puts "Male " and "Female " in front and looks both
// up. Vocalist has 5 of 9 parts here.
const std::vector<Share> kSingerRoles = {
    {"Vocalist", 5}, {"Singer-Songwriter", 3}, {"Instrumentalist", 1}};
const std::vector<Share> kBandTypes = {{"Band", 6}, {"Duo", 2}, {"Mixed Band", 2}};

// The table is built on the first call and shared afterwards. Entries are filled by position, so
// their values must follow the field order of GenreProfile. The popularities add up to 100 and can
// be read as percentages when the genre list holds exactly these top genres. An empty favourites
// list leaves the ranking wholly to the fixed shuffle in resolve_profiles.
const std::vector<GenreProfile>& genre_profiles() {
  // clang-format off
  static const std::vector<GenreProfile> profiles = {
      {"Rock", 22, 0.75, 122, 24,
       {{"Energetic", 6}, {"Angry", 3}, {"Melancholic", 3}, {"Raw", 3}, {"Uplifting", 2},
        {"Dark", 2}, {"Confident", 2}, {"Aggressive", 2}, {"Epic", 1}},
       kWorldRegions, kSingerRoles, {{"Band", 7}, {"Mixed Band", 2}, {"Duo", 1}}, kRecentDecades,
       {"Alternative Rock", "Hard Rock", "Pop Rock", "Heavy Metal", "Punk Rock",
        "Progressive Rock", "Psychedelic Rock", "Rock and Roll", "New Wave", "Post-Punk",
        "Glam Rock", "Garage Rock", "Folk Rock", "Southern Rock", "Art Rock"}},
      {"Pop", 18, 0.35, 116, 16,
       {{"Happy", 6}, {"Romantic", 5}, {"Uplifting", 4}, {"Energetic", 3}, {"Festive", 2},
        {"Tender", 2}, {"Melancholic", 2}, {"Dreamy", 1}},
       kWorldRegions, {{"Vocalist", 7}, {"Singer-Songwriter", 3}},
       {{"Male Group", 2}, {"Female Group", 2}, {"Mixed Vocal Group", 2}, {"Duo", 2},
        {"Band", 2}, {"Mixed Duo", 1}},
       kRecentDecades,
       {"Teen Pop", "Adult Contemporary", "Soft Rock", "Europop", "Sophisti-Pop", "Baroque Pop",
        "Psychedelic Pop", "Sunshine Pop", "Jangle Pop", "Bubblegum Pop",
        "Traditional Pop Music"}},
      {"Electronic", 14, 0.3, 126, 14,
       {{"Energetic", 5}, {"Dreamy", 4}, {"Groovy", 3}, {"Uplifting", 3}, {"Dark", 2},
        {"Calm", 2}, {"Mysterious", 2}, {"Festive", 2}},
       {{"Western Europe", 40}, {"North America", 30}, {"Northern Europe", 12},
        {"Eastern Europe", 5}, {"East Asia", 5}, {"Oceania", 4}, {"Southern Europe", 4}},
       {{"DJ", 5}, {"Instrumentalist", 3}, {"Vocalist", 2}},
       {{"Duo", 5}, {"Band", 3}, {"Mixed Duo", 2}}, kElectronicDecades,
       {"House", "Techno", "Trance", "Drum and Bass", "Ambient", "Electronica", "Downtempo",
        "Disco", "Breakbeat", "Electro", "Eurodance", "UK Garage", "Industrial"}},
      {"Hip Hop", 12, 0.15, 92, 10,
       {{"Confident", 6}, {"Raw", 4}, {"Aggressive", 3}, {"Groovy", 3}, {"Dark", 2},
        {"Angry", 1}, {"Festive", 1}, {"Melancholic", 1}},
       {{"North America", 70}, {"Western Europe", 14}, {"Sub-Saharan Africa", 4},
        {"Latin America", 3}, {"East Asia", 4}, {"Oceania", 2}, {"Northern Europe", 3}},
       {{"Rapper", 8}, {"Vocalist", 2}},
       {{"Male Group", 6}, {"Duo", 3}, {"Mixed Vocal Group", 1}},
       {{1980, 8}, {1990, 22}, {2000, 28}, {2010, 30}, {2020, 12}},
       {"East Coast Hip Hop", "West Coast Hip Hop", "Southern Hip Hop", "Gangsta Rap",
        "Alternative Hip Hop", "Conscious Hip Hop", "Old School Hip Hop", "Golden Age Hip Hop",
        "Underground Hip Hop", "Midwest Hip Hop", "Jazz Rap", "G-Funk"}},
      {"Rhythm and Blues", 6, 0.3, 98, 14,
       {{"Sensual", 5}, {"Romantic", 5}, {"Groovy", 4}, {"Tender", 2}, {"Melancholic", 2},
        {"Happy", 1}},
       {{"North America", 75}, {"Western Europe", 15}, {"Caribbean", 4},
        {"Sub-Saharan Africa", 3}, {"Oceania", 3}},
       kSingerRoles,
       {{"Male Group", 3}, {"Female Group", 3}, {"Band", 2}, {"Mixed Vocal Group", 2}},
       kRecentDecades, {"Soul", "Funk"}},
      {"Jazz", 5, 0.4, 132, 34,
       {{"Sophisticated", 5}, {"Calm", 3}, {"Groovy", 3}, {"Melancholic", 2}, {"Romantic", 2},
        {"Energetic", 1}, {"Mysterious", 1}},
       {{"North America", 65}, {"Western Europe", 18}, {"Northern Europe", 6},
        {"Latin America", 4}, {"Sub-Saharan Africa", 3}, {"East Asia", 4}},
       {{"Instrumentalist", 6}, {"Vocalist", 3}, {"Composer", 1}},
       {{"Ensemble", 5}, {"Band", 4}, {"Duo", 1}}, kVintageDecades,
       {"Bebop", "Hard Bop", "Cool Jazz", "Swing", "Vocal Jazz", "Smooth Jazz", "Jazz Fusion",
        "Modal Jazz", "Post-Bop", "Free Jazz", "Latin Jazz", "Soul Jazz", "Mainstream Jazz"}},
      {"Country", 5, 0.25, 110, 20,
       {{"Happy", 3}, {"Melancholic", 3}, {"Romantic", 3}, {"Lonely", 2}, {"Confident", 1},
        {"Tender", 1}, {"Raw", 1}},
       {{"North America", 85}, {"Oceania", 8}, {"Western Europe", 5}, {"Northern Europe", 2}},
       {{"Singer-Songwriter", 6}, {"Vocalist", 4}},
       {{"Band", 5}, {"Duo", 3}, {"Mixed Duo", 2}}, kRecentDecades,
       {"Classic Country", "Country Pop", "Country Rock", "Outlaw Country", "Bluegrass",
        "Americana", "Alternative Country", "Honky Tonk", "Nashville Sound",
        "Neotraditional Country", "Rockabilly"}},
      {"Classical", 4, 0.55, 86, 30,
       {{"Calm", 4}, {"Epic", 3}, {"Peaceful", 3}, {"Melancholic", 2}, {"Spiritual", 2},
        {"Sophisticated", 2}, {"Tender", 1}, {"Dark", 1}},
       {{"Western Europe", 45}, {"Eastern Europe", 20}, {"Southern Europe", 14},
        {"Northern Europe", 10}, {"North America", 8}, {"East Asia", 3}},
       {{"Composer", 5}, {"Instrumentalist", 5}},
       {{"Orchestra", 5}, {"Ensemble", 3}, {"Choir", 2}}, kVintageDecades,
       {"Classical Music", "Baroque", "Chamber Music", "Opera", "Concerto", "Sonata",
        "Orchestra", "Modern Classical", "Contemporary Classical"}},
      {"Folk", 3, 0.3, 104, 22,
       {{"Peaceful", 3}, {"Melancholic", 3}, {"Tender", 2}, {"Lonely", 2}, {"Happy", 1},
        {"Spiritual", 1}},
       {{"North America", 40}, {"Western Europe", 40}, {"Northern Europe", 10},
        {"Eastern Europe", 5}, {"Oceania", 5}},
       {{"Singer-Songwriter", 7}, {"Vocalist", 2}, {"Instrumentalist", 1}}, kBandTypes,
       kRecentDecades,
       {"Contemporary Folk", "Indie Folk", "American Folk Revival", "British Folk Revival",
        "Celtic Music"}},
      {"Blues", 3, 0.2, 96, 20,
       {{"Melancholic", 4}, {"Raw", 3}, {"Sad", 3}, {"Groovy", 2}, {"Lonely", 2}},
       {{"North America", 80}, {"Western Europe", 14}, {"Sub-Saharan Africa", 3},
        {"Oceania", 3}},
       {{"Vocalist", 4}, {"Instrumentalist", 4}, {"Singer-Songwriter", 2}}, kBandTypes,
       kVintageDecades,
       {"Chicago Blues", "Delta Blues", "Electric Blues", "Blues Rock", "Texas Blues",
        "Country Blues", "Soul Blues"}},
      {"Reggae", 2, 0.45, 78, 10,
       {{"Groovy", 4}, {"Peaceful", 3}, {"Happy", 2}, {"Spiritual", 2}, {"Confident", 1}},
       {{"Caribbean", 70}, {"Western Europe", 15}, {"North America", 10},
        {"Sub-Saharan Africa", 5}},
       kSingerRoles, kBandTypes, kRecentDecades,
       {"Roots Reggae", "Dancehall", "Ska", "Reggae Fusion", "Lovers Rock"}},
      {"Caribbean and Latin American", 2.5, 0.4, 108, 18,
       {{"Festive", 4}, {"Sensual", 3}, {"Romantic", 3}, {"Happy", 3}, {"Groovy", 2}},
       {{"Latin America", 60}, {"Caribbean", 30}, {"North America", 5}, {"Southern Europe", 5}},
       kSingerRoles, kBandTypes, kRecentDecades,
       {"Salsa", "Reggaeton", "Bachata", "Merengue", "Brazilian", "Bolero", "Son", "Calypso",
        "Soca"}},
      {"African", 1, 0.4, 112, 18,
       {{"Festive", 4}, {"Groovy", 4}, {"Happy", 2}, {"Spiritual", 1}, {"Energetic", 2}},
       {{"Sub-Saharan Africa", 80}, {"Middle East and North Africa", 10},
        {"Western Europe", 10}},
       kSingerRoles, kBandTypes, kRecentDecades,
       {"Afrobeat", "Highlife", "Soukous", "Mbalax", "Kwaito", "Jùjú", "Mbaqanga"}},
      {"Asian", 1, 0.35, 108, 20,
       {{"Calm", 3}, {"Spiritual", 2}, {"Romantic", 2}, {"Mysterious", 2}, {"Happy", 2}},
       {{"East Asia", 40}, {"South Asia", 30}, {"Southeast Asia", 15},
        {"Middle East and North Africa", 15}},
       kSingerRoles, kBandTypes, kRecentDecades, {}},
      {"Easy Listening", 0.8, 0.45, 96, 14,
       {{"Calm", 5}, {"Peaceful", 3}, {"Romantic", 2}, {"Sophisticated", 2}},
       kWorldRegions, {{"Instrumentalist", 5}, {"Vocalist", 3}},
       {{"Orchestra", 4}, {"Ensemble", 3}, {"Band", 3}}, kVintageDecades, {}},
      {"Avant-Garde", 0.4, 0.4, 100, 40,
       {{"Mysterious", 4}, {"Tense", 3}, {"Dark", 3}, {"Dreamy", 2}},
       kWorldRegions, {{"Composer", 4}, {"Instrumentalist", 4}}, {{"Ensemble", 6}, {"Duo", 2}},
       kRecentDecades, {}},
      {"Comedy", 0.3, 0.3, 110, 20,
       {{"Humorous", 8}, {"Happy", 2}},
       kWorldRegions, {{"Vocalist", 6}, {"Singer-Songwriter", 4}}, kBandTypes, kRecentDecades,
       {}},
  };
  // clang-format on
  return profiles;
}

// What a top genre the profiles do not describe gets.
const GenreProfile& fallback_profile() {
  // Its popularity of 0.5 keeps a top genre without a profile rare next to Rock with 22. The three
  // moods have equal weight, and with no favourites the genres are ranked by the fixed shuffle
  // alone.
  static const GenreProfile profile = {"",
                                       0.5,
                                       0.4,
                                       110,
                                       22,
                                       {{"Happy", 2}, {"Calm", 2}, {"Energetic", 2}},
                                       kWorldRegions,
                                       kSingerRoles,
                                       kBandTypes,
                                       kRecentDecades,
                                       {}};
  return profile;
}

// A top genre with its profile resolved against the lists.
struct TopGenre {
  const Node* node = nullptr;
  double popularity = 0;
  double group_share = 0;
  double tempo_mean = 0;
  double tempo_spread = 0;
  // Its genres in order of popularity (a fixed shuffle of the list order) and their weights.
  std::vector<const Node*> genres;
  // This and the other Weighted members run parallel to the vector just before them.
  // resolve_profiles adds to both or to neither, so an index from pick is valid in the vector as
  // long as that vector is not empty.
  Weighted genre_pick;
  std::vector<const Node*> moods;
  Weighted mood_pick;
  std::vector<const Node*> regions;
  Weighted region_pick;
  // One weight covers the pair: the role is picked first and the sex of the artist then chooses
  // the id.
  std::vector<std::pair<uint32_t, uint32_t>> solo_types;  // {male id, female id}
  Weighted solo_pick;
  std::vector<uint32_t> group_types;
  Weighted group_pick;
  // Copied from the profile without a lookup, so nothing is dropped. The profiles all list
  // decades, and start_year relies on that by indexing without a check for an empty vector.
  std::vector<uint32_t> decades;
  Weighted decade_pick;
};

// ---- Words for names and titles. ----

const char* const kMaleNames[] = {
    "James",    "John",    "Robert",  "Michael", "William", "David",   "Richard",  "Joseph",
    "Thomas",   "Charles", "Daniel",  "Matthew", "Anthony", "Mark",    "Paul",     "Steven",
    "Andrew",   "Kenneth", "Joshua",  "Kevin",   "Brian",   "George",  "Timothy",  "Ronald",
    "Jason",    "Edward",  "Jeffrey", "Ryan",    "Jacob",   "Gary",    "Nicholas", "Eric",
    "Jonathan", "Stephen", "Larry",   "Justin",  "Scott",   "Brandon", "Benjamin", "Samuel",
    "Miguel",   "Kofi",    "Hiroshi", "Lars",    "Pierre",  "Diego",   "Ravi",     "Mateo",
    "Omar",     "Sven",    "Dmitri",  "Tariq",   "Marcus",  "Felix",   "Luca",     "Andre"};
// pick scales its draw by the length of the array, so adding, removing or moving a word changes
// the names an existing seed gives. The same holds for the other word tables.
const char* const kFemaleNames[] = {
    "Mary",     "Patricia", "Jennifer", "Linda",     "Barbara",   "Susan",  "Jessica", "Sarah",
    "Karen",    "Nancy",    "Lisa",     "Betty",     "Sandra",    "Ashley", "Emily",   "Donna",
    "Michelle", "Carol",    "Amanda",   "Melissa",   "Deborah",   "Laura",  "Rebecca", "Sharon",
    "Cynthia",  "Kathleen", "Amy",      "Angela",    "Helen",     "Anna",   "Brenda",  "Pamela",
    "Nicole",   "Emma",     "Samantha", "Katherine", "Christine", "Debra",  "Rachel",  "Carolyn",
    "Lucia",    "Amara",    "Yuki",     "Ingrid",    "Amelie",    "Sofia",  "Priya",   "Elena",
    "Leila",    "Astrid",   "Natalia",  "Zara",      "Nina",      "Clara",  "Maya",    "Iris"};
const char* const kLastNames[] = {
    "Smith",    "Johnson",   "Williams",   "Brown",     "Jones",    "Garcia",   "Miller",
    "Davis",    "Rodriguez", "Martinez",   "Hernandez", "Lopez",    "Gonzalez", "Wilson",
    "Anderson", "Thomas",    "Taylor",     "Moore",     "Jackson",  "Martin",   "Lee",
    "Perez",    "Thompson",  "White",      "Harris",    "Sanchez",  "Clark",    "Ramirez",
    "Lewis",    "Robinson",  "Walker",     "Young",     "Allen",    "King",     "Wright",
    "Scott",    "Torres",    "Nguyen",     "Hill",      "Flores",   "Green",    "Adams",
    "Nelson",   "Baker",     "Hall",       "Rivera",    "Campbell", "Mitchell", "Carter",
    "Roberts",  "Gomez",     "Phillips",   "Evans",     "Turner",   "Diaz",     "Parker",
    "Cruz",     "Edwards",   "Collins",    "Reyes",     "Stewart",  "Morris",   "Morales",
    "Murphy",   "Cook",      "Rogers",     "Gutierrez", "Ortiz",    "Morgan",   "Cooper",
    "Peterson", "Bailey",    "Reed",       "Kelly",     "Howard",   "Ramos",    "Kim",
    "Cox",      "Ward",      "Richardson", "Watson",    "Brooks",   "Chavez",   "Wood",
    "James",    "Bennett",   "Gray",       "Mendoza",   "Ruiz",     "Hughes",   "Price",
    "Alvarez",  "Castillo",  "Sanders",    "Patel",     "Myers",    "Long",     "Ross",
    "Foster",   "Jimenez",   "Mensah",     "Okafor",    "Tanaka",   "Sato",     "Larsen",
    "Nilsson",  "Dubois",    "Laurent",    "Silva",     "Santos",   "Sharma",   "Kapoor",
    "Haddad",   "Novak",     "Ivanova",    "Kowalski",  "Rossi",    "Bianchi",  "Schmidt",
    "Fischer",  "Weber",     "Becker",     "Murray",    "Quinn",    "Byrne",    "Doyle"};
// Shared by group names, track titles and album titles, so a word added here appears in all three.
const char* const kAdjectives[] = {
    "Electric", "Silent",   "Golden",  "Broken",   "Velvet",  "Midnight", "Crimson",   "Wild",
    "Hollow",   "Burning",  "Frozen",  "Lonely",   "Neon",    "Silver",   "Restless",  "Sweet",
    "Hidden",   "Falling",  "Rising",  "Distant",  "Bitter",  "Gentle",   "Savage",    "Lucky",
    "Crystal",  "Scarlet",  "Endless", "Faded",    "Secret",  "Shining",  "Wicked",    "Blue",
    "Black",    "White",    "Red",     "Green",    "Purple",  "Amber",    "Ivory",     "Cosmic",
    "Urban",    "Rusty",    "Holy",    "Royal",    "Stone",   "Paper",    "Glass",     "Iron",
    "Northern", "Southern", "Eastern", "Western",  "Summer",  "Winter",   "Autumn",    "Spring",
    "Last",     "First",    "Little",  "Big",      "Lost",    "Gilded",   "Strange",   "Quiet",
    "Loud",     "Heavy",    "Bright",  "Dark",     "Dusty",   "Sacred",   "Magnetic",  "Atomic",
    "Tender",   "Fearless", "Honest",  "Careless", "Painted", "Twisted",  "Wandering", "Drifting"};
const char* const kNouns[] = {
    "Heart",     "River",   "Sky",     "Fire",     "Road",     "Night",     "Dream",     "Rain",
    "Shadow",    "Light",   "Storm",   "Ocean",    "Mountain", "City",      "Star",      "Moon",
    "Sun",       "Garden",  "Highway", "Train",    "Wolf",     "Bird",      "Rose",      "Angel",
    "Ghost",     "Machine", "Echo",    "Mirror",   "Window",   "Door",      "Bridge",    "Tower",
    "Island",    "Desert",  "Forest",  "Valley",   "Thunder",  "Lightning", "Wave",      "Tide",
    "Horizon",   "Flame",   "Smoke",   "Dust",     "Diamond",  "Crown",     "Kingdom",   "Empire",
    "Satellite", "Radio",   "Engine",  "Signal",   "Circle",   "Line",      "Season",    "Morning",
    "Evening",   "Memory",  "Promise", "Secret",   "Letter",   "Song",      "Voice",     "Whisper",
    "Tiger",     "Lion",    "Raven",   "Sparrow",  "Harbor",   "Lantern",   "Compass",   "Anchor",
    "Avenue",    "Street",  "Parade",  "Carnival", "Circus",   "Mansion",   "Cathedral", "Temple",
    "Paradise",  "Heaven",  "Wonder",  "Fever",    "Sugar",    "Honey",     "Velvet",    "Cherry",
    "Orchid",    "Meadow",  "Canyon",  "Glacier",  "Comet",    "Galaxy",    "Planet",    "Orbit"};
// Used for group names only. There are 56 words, so the plain form "The Wolves" has just 56
// variants and repeats soon in a large library.
const char* const kPlurals[] = {
    "Hearts",   "Rivers",    "Wolves",    "Ravens",     "Machines", "Ghosts",   "Angels",
    "Kings",    "Queens",    "Strangers", "Lovers",     "Dreamers", "Rebels",   "Saints",
    "Sinners",  "Drifters",  "Shadows",   "Echoes",     "Mirrors",  "Tigers",   "Lions",
    "Sparrows", "Comets",    "Planets",   "Satellites", "Engines",  "Signals",  "Brothers",
    "Sisters",  "Daughters", "Sons",      "Thieves",    "Pilots",   "Sailors",  "Riders",
    "Runners",  "Travelers", "Wanderers", "Horses",     "Foxes",    "Bandits",  "Outlaws",
    "Prophets", "Poets",     "Painters",  "Dancers",    "Giants",   "Monsters", "Robots",
    "Owls",     "Bears",     "Hounds",    "Crows",      "Swans",    "Roses",    "Flames"};
const char* const kPhrases[] = {"Don't Let Go",      "All Night Long",
                                "Hold On",           "Take Me Home",
                                "Never Again",       "One More Time",
                                "Come Back to Me",   "Stay",
                                "Run Away",          "Let It Burn",
                                "I Remember",        "Tonight",
                                "Without You",       "Here We Go",
                                "Say My Name",       "Breathe",
                                "Falling for You",   "Dance with Me",
                                "Wake Up",           "Too Late",
                                "Forever Young",     "No Way Out",
                                "Keep Moving",       "Lose Control",
                                "Between the Lines", "Under the Bridge",
                                "After the Storm",   "Before the Dawn",
                                "Into the Night",    "Out of Time",
                                "On the Run",        "Over and Over",
                                "Where We Belong",   "When the Lights Go Out",
                                "What Remains",      "Who You Are"};
const char* const kVerbs[] = {"Chasing",  "Dancing", "Running",  "Waiting",  "Burning",
                              "Dreaming", "Falling", "Walking",  "Singing",  "Calling",
                              "Crying",   "Flying",  "Drifting", "Breaking", "Shining",
                              "Fading",   "Holding", "Turning",  "Watching", "Searching"};
const char* const kCities[] = {"Vienna",  "Berlin",    "London",    "Prague",     "Boston",
                               "Chicago", "Leipzig",   "Dresden",   "Budapest",   "Warsaw",
                               "Oslo",    "Helsinki",  "Amsterdam", "Rotterdam",  "Munich",
                               "Madrid",  "Lisbon",    "Milan",     "Zurich",     "Geneva",
                               "Tokyo",   "Seoul",     "Montreal",  "Toronto",    "Sydney",
                               "Dublin",  "Edinburgh", "Stockholm", "Copenhagen", "Moscow"};
// 30 cities and 5 kinds give 150 different orchestra names. Later orchestras get their names from
// the suffixes of unique_name.
const char* const kOrchestraKinds[] = {"Symphony Orchestra", "Philharmonic", "Chamber Orchestra",
                                       "Radio Orchestra", "Festival Orchestra"};
const char* const kEnsembleKinds[] = {"String Quartet",   "Baroque Ensemble", "Consort",
                                      "Chamber Ensemble", "Piano Trio",       "Jazz Collective"};
const char* const kChoirKinds[] = {"Chamber Choir", "Cathedral Choir", "Vocal Ensemble", "Singers",
                                   "Boys Choir"};
const char* const kVenues[] = {"the Apollo",
                               "the Fillmore",
                               "Red Rocks",
                               "the Royal Albert Hall",
                               "Budokan",
                               "the Olympia",
                               "Madison Square Garden",
                               "the Paradiso",
                               "the Roundhouse",
                               "the Troubadour"};
// A single string, not an array of words, so the template below does not take it. person_name
// indexes it with the literal 19, its number of letters; the two must change together.
const char* const kInitials = "ABCDEFGHJKLMNPRSTVW";

// Taking the array by reference lets the compiler deduce N, so the range always fits the table. A
// call costs one draw.
template <size_t N>
const char* pick(Random& random, const char* const (&words)[N]) {
  return words[random.below(static_cast<uint32_t>(N))];
}

// Joins words. The elements of a braced list are evaluated in order, so cat({pick(..), " ",
// pick(..)}) draws its words in the same order with every compiler, which the operands of + do
// not promise.
std::string cat(std::initializer_list<const char*> parts) {
  std::string text;
  for (const char* part : parts) text += part;
  return text;
}

struct Person {
  std::string name;
  uint32_t top = 0;
};

struct Artist {
  std::string name;
  // Empty for single artists and groups; a collaboration holds two or three names in the order of
  // its credit.
  std::vector<std::string> members;
  uint32_t top = 0;
  // Points into State::genres. It is null only when the top genre has no children.
  const Node* genre = nullptr;  // the artist's main genre (level 2), or none
  uint32_t origin_id = 0;
  uint32_t artist_type_id = 0;
  // The year of the next album. new_album moves it on, and once it passes kLatestYear the
  // discography is over even if albums remain.
  uint32_t next_year = 0;
  uint32_t albums = 0;  // albums in the discography
  uint32_t albums_done = 0;
  // Set for single artists only. next() lets just these have guests, so a group or a collaboration
  // never gets a "feat." credit.
  bool person = false;
};

struct Album {
  std::string title;
  uint32_t year = 0;
  const Node* genre = nullptr;  // level 2, or none
  // The id that tracks normally take: the genre above, one of its sub-genres, or the top genre
  // itself when there is no genre.
  uint32_t genre_id = 0;
  // Zero in a fresh Album, which makes the first call of next() start an album without a special
  // case.
  uint32_t tracks_left = 0;
  uint32_t tracks_done = 0;
};

}  // namespace

struct LibraryGenerator::State {
  State(uint64_t seed, uint32_t count) : random(seed), track_count(count) {}

  // Artists, albums and tracks draw from this one sequence. A draw added, removed or moved
  // anywhere changes what follows it, and so the library that an existing seed stands for.
  Random random;
  uint32_t track_count;
  uint32_t produced = 0;
  bool started = false;

  // The four trees are filled once by load_lists and must stay untouched afterwards, because tops,
  // artist and album point into them.
  std::vector<Node> genres;
  std::vector<Node> origins;
  std::vector<Node> artist_types;
  std::vector<Node> moods;
  std::unordered_map<uint32_t, std::string> genre_names;
  std::unordered_map<uint32_t, std::string> origin_names;
  std::unordered_map<uint32_t, std::string> artist_type_names;
  std::unordered_map<uint32_t, std::string> mood_names;
  std::unordered_map<uint32_t, std::string> tempo_names;  // filled as tempos are shown

  // In the order of genres, one entry for each top genre. top_pick, persons_by_top and the values
  // of top_of_genre all use the same index.
  std::vector<TopGenre> tops;
  std::unordered_map<uint32_t, uint32_t> top_of_genre;  // genre id -> index in tops
  Weighted top_pick;
  // Stays 0 when the list has no such type; json_line then leaves the artist type out.
  uint32_t collaboration_type = 0;
  Weighted album_count_pick;  // index + 1 albums

  // Names of single artists, groups and collaborations share this set, so an artist name stands
  // for one artist. Track and album titles are not entered and may repeat.
  std::unordered_set<std::string> used_names;
  // Only grows, and holds single artists only. A growing vector may move its elements, so a
  // pointer from other_person must be used before the next artist is added.
  std::vector<Person> persons;
  // Indices into persons for each top genre, oldest first. other_person takes the recent artists
  // from the end.
  std::vector<std::vector<uint32_t>> persons_by_top;
  Artist artist;
  Album album;

  pmlib_error_t load_lists();
  void resolve_profiles();

  std::string unique_name(std::string candidate);
  std::string person_name(bool female);
  std::string group_name(uint32_t artist_type_id);
  std::string title();
  std::string album_title();
  uint32_t origin(const TopGenre& top);
  uint32_t genre_of_album();
  uint32_t genre_of_track();
  uint32_t mood(const TopGenre& top, std::string* profile);
  uint32_t tempo(const TopGenre& top);
  uint32_t start_year(const TopGenre& top);
  const std::string* other_person(uint32_t top, const std::string& besides);
  void new_artist();
  void new_album();
};

pmlib_error_t LibraryGenerator::State::load_lists() {
  // With these steps a top element is a multiple of 10000, a level 2 element adds a multiple of
  // 100 and a level 3 element adds 1 to 99: 10000, 10100, 10101.
  static const uint32_t kThreeLevels[] = {10000, 100, 1};
  static const uint32_t kTwoLevels[] = {100, 1};
  // The first failure skips the remaining probes. The name maps are filled only after all four
  // have succeeded.
  pmlib_error_t code = probe(kGenres, 0, kThreeLevels, 3, 0, &genres);
  if (code == 0) code = probe(kOrigins, 0, kThreeLevels, 3, 0, &origins);
  if (code == 0) code = probe(kArtistTypes, 0, kTwoLevels, 2, 0, &artist_types);
  if (code == 0) code = probe(kMoods, 0, kTwoLevels, 2, 0, &moods);
  if (code != 0) return code;
  // Without a top genre new_artist would have nothing to pick. The other lists may be empty:
  // origins, artist types and moods then come out as 0, meaning not known.
  if (genres.empty()) return PMLIB_MANAGER_E_NOT_FOUND;
  index_names(genres, &genre_names);
  index_names(origins, &origin_names);
  index_names(artist_types, &artist_type_names);
  index_names(moods, &mood_names);
  return 0;
}

void LibraryGenerator::State::resolve_profiles() {
  // A fixed shuffle, independent of the library's seed, orders the genres of a top genre that its
  // profile names no favourites for, so that every library agrees on the popular ones.
  Random order(0x5eed0f6e4e5e5ull);
  // Runs once, after load_lists, since it stores addresses of nodes. A single shuffle generator
  // serves all top genres in turn, so the ranking in one genre depends on how many genres were
  // shuffled before it.
  for (const Node& node : genres) {
    const GenreProfile* profile = &fallback_profile();
    for (const GenreProfile& candidate : genre_profiles()) {
      if (node.display == candidate.top) profile = &candidate;
    }
    TopGenre top;
    top.node = &node;
    top.popularity = profile->popularity;
    top.group_share = profile->group_share;
    top.tempo_mean = profile->tempo_mean;
    top.tempo_spread = profile->tempo_spread;
    // The profile's favourites first, in their order, then the others in a fixed shuffle.
    std::vector<const Node*> others;
    for (const Node& genre : node.children) others.push_back(&genre);
    for (const char* favourite : profile->favourites) {
      auto it = std::find_if(others.begin(), others.end(),
                             [&](const Node* genre) { return genre->display == favourite; });
      // A favourite that the list lacks takes no rank; the next one moves up into its place. One
      // that is found leaves others, so no genre is ranked twice.
      if (it == others.end()) continue;
      top.genres.push_back(*it);
      others.erase(it);
    }
    // A Fisher-Yates shuffle from the back: position i - 1 swaps with one of 0 to i - 1, itself
    // included. With no genre or one left the loop does not run and draws nothing.
    for (size_t i = others.size(); i > 1; --i) {
      std::swap(others[i - 1], others[order.below(static_cast<uint32_t>(i))]);
    }
    top.genres.insert(top.genres.end(), others.begin(), others.end());
    // Built after both parts are joined, so the weight follows the final rank: for Jazz, Bebop is
    // picked twice as often as Hard Bop if the list has both.
    top.genre_pick = zipf(top.genres.size());
    for (const Share& share : profile->moods) {
      const Node* mood_node = nullptr;
      // Only the top moods are compared. Their children are reached later, when mood() chooses one
      // below the picked mood.
      for (const Node& candidate : moods) {
        if (candidate.display == share.name) mood_node = &candidate;
      }
      if (mood_node == nullptr) continue;
      top.moods.push_back(mood_node);
      top.mood_pick.add(share.weight);
    }
    for (const Share& share : profile->regions) {
      const Node* region = nullptr;
      for (const Node& candidate : origins) {
        if (candidate.display == share.name) region = &candidate;
      }
      if (region == nullptr) continue;
      top.regions.push_back(region);
      top.region_pick.add(share.weight);
    }
    for (const Share& share : profile->solo_roles) {
      const Node* male = find_node(artist_types, std::string("Male ") + share.name);
      const Node* female = find_node(artist_types, std::string("Female ") + share.name);
      // A role needs both types. Keeping half a pair would leave an artist of the other sex with
      // id 0.
      if (male == nullptr || female == nullptr) continue;
      top.solo_types.emplace_back(male->id, female->id);
      top.solo_pick.add(share.weight);
    }
    for (const Share& share : profile->group_types) {
      // Searches the whole tree, since a group type may be found at either level.
      const Node* type = find_node(artist_types, share.name);
      if (type == nullptr) continue;
      top.group_types.push_back(type->id);
      top.group_pick.add(share.weight);
    }
    for (const DecadeShare& decade : profile->decades) {
      top.decades.push_back(decade.first_year);
      top.decade_pick.add(decade.weight);
    }
    // The position this entry will have once it is pushed at the end of the loop body, so it must
    // be read before that push.
    const uint32_t index = static_cast<uint32_t>(tops.size());
    top_of_genre.emplace(node.id, index);
    for (const Node& genre : node.children) {
      top_of_genre.emplace(genre.id, index);
      // Sub-genres are entered as well, so top_genre_of finds the top genre from an id of any of
      // the three levels.
      for (const Node& sub : genre.children) top_of_genre.emplace(sub.id, index);
    }
    top_pick.add(top.popularity);
    // Moving is fine for the stored pointers: they lead to nodes in the list trees, not into top.
    // top_pick gets its weight in the same pass to stay in step with tops.
    tops.push_back(std::move(top));
  }
  persons_by_top.resize(tops.size());
  if (const Node* type = find_node(artist_types, "Collaboration")) collaboration_type = type->id;
  // Albums in a discography: P(k) proportional to 1/k^2 up to 30, so most artists have one or two
  // albums and a few have dozens.
  for (uint32_t k = 1; k <= 30; ++k) album_count_pick.add(1.0 / static_cast<double>(k * k));
}

// Returns a name not used before and records it. Repeated calls with "Neon Wolf" give "Neon Wolf",
// then " II", " III", " IV" and " V" added, then "Neon Wolf (2)", "Neon Wolf (3)" and so on. The
// search starts over on each call, so a name repeated very often takes ever longer.
std::string LibraryGenerator::State::unique_name(std::string candidate) {
  // insert both tests and records: its second value is false when the name was already there.
  if (used_names.insert(candidate).second) return candidate;
  static const char* const kSuffixes[] = {" II", " III", " IV", " V"};
  for (const char* suffix : kSuffixes) {
    std::string next = candidate + suffix;
    if (used_names.insert(next).second) return next;
  }
  for (uint32_t n = 2;; ++n) {
    std::string next = candidate + " (" + std::to_string(n) + ")";
    if (used_names.insert(next).second) return next;
  }
}

std::string LibraryGenerator::State::person_name(bool female) {
  // Draws one first name; the choice of table itself costs no draw, so both sexes use the sequence
  // alike.
  auto first_name = [&] { return female ? pick(random, kFemaleNames) : pick(random, kMaleNames); };
  // Three tries use first and last name alone, 56 by 126 or 7056 pairs for each sex. The next
  // three add one of 19 initials, which makes 134064. If these fail too, unique_name puts a suffix
  // on a plain pair, so a name always comes back.
  for (int attempt = 0; attempt < 6; ++attempt) {
    std::string name = std::string(first_name()) + " ";
    // From the fourth attempt on a middle initial, as crowded name spaces have.
    if (attempt >= 3) name += std::string(1, kInitials[random.below(19)]) + ". ";
    // A separate statement, so the first name, the initial and the last name are drawn in a fixed
    // order.
    name += pick(random, kLastNames);
    if (used_names.insert(name).second) return name;
  }
  return unique_name(cat({first_name(), " ", pick(random, kLastNames)}));
}

std::string LibraryGenerator::State::group_name(uint32_t artist_type_id) {
  // The id comes from group_types and was found in the list, so its name is in the map. For an
  // unknown id operator[] would add an empty name, which takes the general branch below.
  const std::string& type = artist_type_names[artist_type_id];
  std::string name;
  // A taken name leads to a completely new draw, including the choice of form. After six failures
  // the last candidate stays in name and unique_name gives it a suffix.
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (type == "Orchestra") {
      name = cat({pick(random, kCities), " ", pick(random, kOrchestraKinds)});
    } else if (type == "Ensemble") {
      name = cat({pick(random, kCities), " ", pick(random, kEnsembleKinds)});
    } else if (type == "Choir") {
      name = cat({pick(random, kCities), " ", pick(random, kChoirKinds)});
    } else {
      // Four equally likely forms, such as "The Golden Wolves", "River Echo", "Silent Storm" and
      // "The Ravens".
      switch (random.below(4)) {
        case 0:
          name = cat({"The ", pick(random, kAdjectives), " ", pick(random, kPlurals)});
          break;
        case 1:
          name = cat({pick(random, kNouns), " ", pick(random, kNouns)});
          break;
        case 2:
          name = cat({pick(random, kAdjectives), " ", pick(random, kNouns)});
          break;
        default:
          name = std::string("The ") + pick(random, kPlurals);
          break;
      }
    }
    if (used_names.insert(name).second) return name;
  }
  return unique_name(name);
}

std::string LibraryGenerator::State::title() {
  // Seven equal outcomes. Adjective and noun owns two of them, so it makes up 2/7 of the titles
  // and each other form 1/7.
  switch (random.below(7)) {
    case 0:
    case 1:
      return cat({pick(random, kAdjectives), " ", pick(random, kNouns)});
    case 2:
      // The draw for "the " falls between the two nouns and is made either way, so the second noun
      // uses the same draw with or without it.
      return cat(
          {pick(random, kNouns), " of ", random.chance(0.5) ? "the " : "", pick(random, kNouns)});
    case 3:
      return cat({pick(random, kVerbs), " ", pick(random, kNouns)});
    case 4:
      return std::string("The ") + pick(random, kNouns);
    case 5:
      return pick(random, kPhrases);
    default:
      return cat({pick(random, kNouns), " ", pick(random, kNouns)});
  }
}

std::string LibraryGenerator::State::album_title() {
  // One roll serves three tests. For a debut, or once three albums are out, rolls below 0.06 take
  // the special title and 0.06 to 0.10 a live album. For the second and third album the special
  // titles do not apply, so a roll of 0.05 falls through and live albums take the full 10 percent.
  const double roll = random.uniform();
  if (artist.albums_done == 0 && roll < 0.06) return artist.name;  // a self-titled debut
  if (artist.albums_done >= 3 && roll < 0.06) return "Greatest Hits";
  if (roll < 0.10) return std::string("Live at ") + pick(random, kVenues);
  std::string name = title();
  if (random.chance(0.03)) name += " (Deluxe Edition)";
  return name;
}

uint32_t LibraryGenerator::State::origin(const TopGenre& top) {
  // The test for an empty list comes first, so without regions no draw is made. Where a region has
  // countries and places, the steps below give about 2 percent unknown, 10 percent region only, 53
  // percent country and 35 percent a place within it.
  if (top.regions.empty() || random.chance(0.02)) return 0;  // not known
  const Node* region = top.regions[top.region_pick.pick(random)];
  if (region->children.empty() || random.chance(0.1)) return region->id;
  // Countries are weighted by their position in the list: the first is picked twice as often as
  // the second. Places within a country are equally likely.
  const Node& country = region->children[zipf(region->children.size()).pick(random)];
  if (country.children.empty() || random.chance(0.6)) return country.id;
  return country.children[random.below(static_cast<uint32_t>(country.children.size()))].id;
}

uint32_t LibraryGenerator::State::genre_of_album() {
  const TopGenre& top = tops[artist.top];
  album.genre = artist.genre;
  // An artist with a main genre keeps it for about four albums in five; otherwise a new pick is
  // made, which may land on the same genre. The null test comes first and skips the chance draw.
  if (!top.genres.empty() && (album.genre == nullptr || random.chance(0.2))) {
    album.genre = top.genres[top.genre_pick.pick(random)];
  }
  // Happens only when the top genre has no children, so the album carries the top genre itself.
  if (album.genre == nullptr) return top.node->id;
  // album.genre stays at level 2 even when a sub-genre's id is returned. genre_of_track needs it
  // to find related sub-genres.
  if (!album.genre->children.empty() && random.chance(0.55)) {
    const auto& subs = album.genre->children;
    return subs[random.below(static_cast<uint32_t>(subs.size()))].id;
  }
  return album.genre->id;
}

uint32_t LibraryGenerator::State::genre_of_track() {
  // One roll splits the tracks: 0.5 percent unknown, 4.5 percent only the top genre, 10 percent
  // some sub-genre of the album's genre, and 85 percent the album's own id. A roll of 0.12 goes to
  // a sub-genre, or to the album's id if the album has no level 2 genre.
  const double roll = random.uniform();
  if (roll < 0.005) return 0;  // not known
  if (roll < 0.05) return tops[artist.top].node->id;
  if (roll < 0.15 && album.genre != nullptr) {
    const auto& subs = album.genre->children;
    if (subs.empty()) return album.genre->id;
    return subs[random.below(static_cast<uint32_t>(subs.size()))].id;
  }
  return album.genre_id;
}

uint32_t LibraryGenerator::State::mood(const TopGenre& top, std::string* profile) {
  // The callers reuse one TrackDescription from track to track, so the text of the previous track
  // would remain on the early returns below.
  profile->clear();
  if (top.moods.empty() || random.chance(0.03)) return 0;
  // Turns a top mood into an id: one time in five, or when it has no children, the mood itself,
  // otherwise one of its children with equal chance.
  auto one_mood = [&](const Node* mood_top) {
    if (mood_top->children.empty() || random.chance(0.2)) return mood_top->id;
    return mood_top->children[random.below(static_cast<uint32_t>(mood_top->children.size()))].id;
  };
  const size_t primary_index = top.mood_pick.pick(random);
  const uint32_t primary = one_mood(top.moods[primary_index]);
  if (random.chance(0.15)) return primary;  // a mood without a profile

  // The profile mixes the primary mood (the heaviest) with up to three others of the genre.
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  // 0 to 3 others, but no more than the genre has besides the primary. moods is not empty here, so
  // the subtraction cannot wrap.
  const uint32_t others =
      std::min<uint32_t>(random.below(4), static_cast<uint32_t>(top.moods.size() - 1));
  uint32_t weight_left = 100;
  const uint32_t primary_weight = others == 0 ? 100 : random.between(40, 70);
  pairs.emplace_back(primary, primary_weight);
  weight_left -= primary_weight;
  std::vector<size_t> taken = {primary_index};
  // With two others and a primary weight of 60, the first may take 20 and the last gets the
  // remaining 20, giving 60, 20, 20. The loop also ends early when a weight uses up what is left,
  // so no mood gets weight 0.
  for (uint32_t i = 0; i < others && weight_left > 0; ++i) {
    size_t index = top.mood_pick.pick(random);
    // A repeated mood uses up its turn and is not drawn again. If that was the last turn in the
    // example above, the profile becomes 80, 20.
    if (std::find(taken.begin(), taken.end(), index) != taken.end()) continue;
    taken.push_back(index);
    // The last turn takes the whole rest without a draw, so the weights add up to 100.
    const uint32_t weight =
        (i + 1 == others) ? weight_left : std::min(weight_left, random.between(5, 30));
    pairs.emplace_back(one_mood(top.moods[index]), weight);
    weight_left -= weight;
  }
  // Weight a skipped pick would have had goes to the primary mood.
  pairs[0].second += weight_left;
  // Writes "id:weight" pairs parted by commas, the primary mood first.
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i != 0) *profile += ",";
    *profile += std::to_string(pairs[i].first) + ":" + std::to_string(pairs[i].second);
  }
  return primary;
}

uint32_t LibraryGenerator::State::tempo(const TopGenre& top) {
  if (random.chance(0.015)) return 0;  // not known
  const double bpm = top.tempo_mean + top.tempo_spread * random.normal();
  // The value is clamped before the conversion, since a negative number has no defined unsigned
  // result. Adding 0.5 makes the truncation round: 121.6 becomes 122. The result, 40 to 220, is
  // also the element id json_line looks up in the tempo list.
  return static_cast<uint32_t>(std::clamp(bpm, 40.0, 220.0) + 0.5);
}

uint32_t LibraryGenerator::State::start_year(const TopGenre& top) {
  // The minimum keeps the subtraction in the next line from wrapping if a decade starts after
  // kLatestYear.
  const uint32_t first = std::min(kLatestYear, top.decades[top.decade_pick.pick(random)]);
  // A full decade gives ten years. For 2020 the range is min(10, 2024 - 2020 + 1) = 5, so the
  // artist starts in 2020 to 2024.
  return first + random.below(std::min<uint32_t>(10, kLatestYear - first + 1));
}

// Looks for a single artist whose name differs from besides and gives up with null after four
// tries, so callers must handle null. The pointer leads into persons; callers copy the name before
// another person is added.
const std::string* LibraryGenerator::State::other_person(uint32_t top, const std::string& besides) {
  const std::vector<uint32_t>& near = persons_by_top[top];
  for (int attempt = 0; attempt < 4; ++attempt) {
    const Person* person = nullptr;
    // Two are needed because one of them may be the artist to avoid. Otherwise, and in one case of
    // five, the draw is from single artists of all genres.
    if (near.size() >= 2 && random.chance(0.8)) {
      // Recent artists of the genre: collaborations tend to be between contemporaries.
      const uint32_t window = std::min<uint32_t>(static_cast<uint32_t>(near.size()), 200);
      // Counts back from the newest: with 500 artists and a window of 200, the indices run from
      // 499 down to 300.
      person = &persons[near[near.size() - 1 - random.below(window)]];
    } else if (!persons.empty()) {
      person = &persons[random.below(static_cast<uint32_t>(persons.size()))];
    }
    // Comparing names is enough to tell persons apart, as used_names keeps them unique.
    if (person != nullptr && person->name != besides) return &person->name;
  }
  return nullptr;
}

void LibraryGenerator::State::new_artist() {
  // Clears members, genre, type and the album counters of the previous artist; the branches below
  // set only what applies to them.
  artist = Artist();
  artist.top = static_cast<uint32_t>(top_pick.pick(random));
  const TopGenre& top = tops[artist.top];
  if (!top.genres.empty()) artist.genre = top.genres[top.genre_pick.pick(random)];
  artist.origin_id = origin(top);
  artist.next_year = start_year(top);
  // Index 0 means one album. About 62 percent of artists get one and 15 to 16 percent get two.
  artist.albums = static_cast<uint32_t>(album_count_pick.pick(random)) + 1;

  const double kind = random.uniform();
  // The roll is made before the count is tested, so it costs a draw for each artist. The first
  // artists are never collaborations, as eight single artists must exist to choose from.
  if (kind < 0.07 && persons.size() >= 8) {
    // A collaboration: a joint project credited to two or three existing artists.
    const std::string* first = other_person(artist.top, "");
    if (first != nullptr) artist.members.push_back(*first);
    const uint32_t wanted = random.chance(0.8) ? 2 : 3;
    while (first != nullptr && artist.members.size() < wanted) {
      // other_person avoids only the last member, so a third pick can return the first one again.
      // The search below catches that and ends the loop, which leaves a pair instead of a trio.
      const std::string* more = other_person(artist.top, artist.members.back());
      if (more == nullptr ||
          std::find(artist.members.begin(), artist.members.end(), *more) != artist.members.end())
        break;
      artist.members.push_back(*more);
    }
    if (artist.members.size() >= 2) {
      std::string credit;
      for (size_t i = 0; i < artist.members.size(); ++i) {
        // Two names become "A & B", three become "A, B & C".
        if (i != 0) credit += (i + 1 == artist.members.size()) ? " & " : ", ";
        credit += artist.members[i];
      }
      // The same people can meet again in a later project, which then gets a suffix, as in "A & B
      // II".
      artist.name = unique_name(credit);
      artist.artist_type_id = collaboration_type;
      artist.albums = std::min<uint32_t>(artist.albums, 2);
      // Returns before the persons tables are touched, so a collaboration is never chosen as a
      // guest or as a member of another one.
      return;
    }
    // Too few partners were found, so the artist becomes an ordinary one below. The draws already
    // made stay spent.
    artist.members.clear();
  }
  // The chance comes first, so its draw is made even for a genre without group types, which then
  // gets a single artist.
  if (random.chance(top.group_share) && !top.group_types.empty()) {
    artist.artist_type_id = top.group_types[top.group_pick.pick(random)];
    artist.name = group_name(artist.artist_type_id);
  } else {
    const bool female = random.chance(0.4);
    // Without a known role the type stays 0, but the artist still gets a name and counts as a
    // person.
    if (!top.solo_types.empty()) {
      const auto& types = top.solo_types[top.solo_pick.pick(random)];
      artist.artist_type_id = female ? types.second : types.first;
    }
    artist.name = person_name(female);
    artist.person = true;
    // Records the index the person is about to get, so it must come before the push into persons.
    persons_by_top[artist.top].push_back(static_cast<uint32_t>(persons.size()));
    persons.push_back(Person{artist.name, artist.top});
  }
  // Comes after the naming because group_name chooses its words by the type. An orchestra can thus
  // keep its name and lose its type.
  if (random.chance(0.02)) artist.artist_type_id = 0;  // not known
}

void LibraryGenerator::State::new_album() {
  // A discography ends with its last album or when it reaches the present.
  if (artist.name.empty() || artist.albums_done >= artist.albums ||
      artist.next_year > kLatestYear) {
    new_artist();
  }
  album = Album();
  // Must come before albums_done is raised, since album_title reads it as the number of earlier
  // albums to tell a debut.
  album.title = album_title();
  album.year = artist.next_year;
  // Also sets album.genre, so it has to follow the reset of album above.
  album.genre_id = genre_of_album();
  album.tracks_left = random.between(8, 14);
  artist.albums_done += 1;
  // At least one year passes, so an artist never has two albums in one year.
  artist.next_year += random.between(1, 4);
}

LibraryGenerator::LibraryGenerator(uint64_t seed, uint32_t track_count)
    : state_(std::make_unique<State>(seed, track_count)) {}

LibraryGenerator::~LibraryGenerator() = default;

pmlib_error_t LibraryGenerator::start() {
  State& s = *state_;
  // After a success further calls do nothing, so the lists are not loaded twice.
  if (s.started) return 0;
  pmlib_error_t code = s.load_lists();
  if (code != 0) {
    // Makes track_count() report 0 after a failure. next() returns false in any case, since
    // started stays unset.
    s.track_count = 0;
    return code;
  }
  // Needs the complete trees, as it keeps pointers into them. started is set last and is what
  // next() and json_line test.
  s.resolve_profiles();
  s.started = true;
  return 0;
}

bool LibraryGenerator::next(TrackDescription* out) {
  State& s = *state_;
  // Covers both a generator that was not started and one that is finished; *out stays unchanged.
  if (!s.started || s.produced >= s.track_count) return false;
  if (s.album.tracks_left == 0) s.new_album();
  s.album.tracks_left -= 1;
  s.album.tracks_done += 1;
  // Raised before the ident is built, so the first track is trk0000001.
  s.produced += 1;

  // Taken after new_album, which may have moved on to an artist of another top genre.
  const TopGenre& top = s.tops[s.artist.top];
  TrackDescription& track = *out;
  char ident[24];
  // Seven digits is a minimum width, not a limit. The largest 32-bit number has ten digits, which
  // with the prefix and the end mark fits the 24 bytes.
  std::snprintf(ident, sizeof ident, "trk%07u", s.produced);
  track.ident = ident;
  track.title = s.title();
  track.artist = s.artist.name;
  track.members = s.artist.members;
  track.origin_id = s.artist.origin_id;
  track.artist_type_id = s.artist.artist_type_id;
  // Now and then a single artist's track features a guest: a collaboration of the two.
  if (s.artist.person && s.random.chance(0.04)) {
    // When no guest is found the track keeps its plain credit. The pointer stays valid here
    // because no person is added before the name is copied.
    if (const std::string* guest = s.other_person(s.artist.top, s.artist.name)) {
      // Changes only this track. s.artist is left as it is, so the next track has the plain credit
      // again.
      track.members = {s.artist.name, *guest};
      track.artist = s.artist.name + " feat. " + *guest;
      track.artist_type_id = s.collaboration_type;
    }
  }
  track.album = s.album.title;
  // tracks_done was raised above, so numbering starts at 1 on each album.
  track.track_number = s.album.tracks_done;
  track.genre_id = s.genre_of_track();
  // Year 0 marks the year as not known, and json_line then leaves it out.
  track.year = s.random.chance(0.02) ? 0 : s.album.year;
  track.mood_id = s.mood(top, &track.mood_profile);
  track.tempo = s.tempo(top);
  return true;
}

// The number asked for, or 0 once start() has failed.
uint32_t LibraryGenerator::track_count() const { return state_->track_count; }
uint32_t LibraryGenerator::produced() const { return state_->produced; }

std::vector<std::string> LibraryGenerator::top_genres_by_popularity() const {
  // Sorts pointers, so tops keeps its order, on which the indices in top_of_genre and
  // persons_by_top depend.
  std::vector<const TopGenre*> order;
  for (const TopGenre& top : state_->tops) order.push_back(&top);
  // A stable sort keeps top genres of equal popularity, such as those with the fallback profile,
  // in list order. Before start() the result is empty.
  std::stable_sort(order.begin(), order.end(), [](const TopGenre* a, const TopGenre* b) {
    return a->popularity > b->popularity;
  });
  std::vector<std::string> names;
  for (const TopGenre* top : order) names.push_back(top->node->display);
  return names;
}

std::string LibraryGenerator::top_genre_of(uint32_t genre_id) const {
  // An id that is not in the genre list, 0 for an unknown genre included, gives an empty string.
  auto it = state_->top_of_genre.find(genre_id);
  return it == state_->top_of_genre.end() ? std::string() : state_->tops[it->second].node->display;
}

pmlib_error_t LibraryGenerator::json_line(const TrackDescription& track, std::string* out) {
  // Not const although it only describes a track: names asked of the manager are added to the maps
  // in the state.
  State& s = *state_;
  if (out == nullptr) return PMLIB_MANAGER_E_ARGUMENT;
  if (!s.started) return PMLIB_MANAGER_E_STATE;
  // The display name of a list element: from the probed lists, else asked of the manager.
  auto name_of = [](const char* list_type, std::unordered_map<uint32_t, std::string>& names,
                    uint32_t id, std::string* name) -> pmlib_error_t {
    auto it = names.find(id);
    // Mostly taken for tempos, whose map starts empty. A name is fetched once and then served from
    // the map; a failed lookup is not stored.
    if (it == names.end()) {
      pmlib_list_element_handle_t element = nullptr;
      pmlib_error_t code = pmlib_manager_list_element_get(list_type, id, &element);
      if (code != 0) return code;
      const char* display = nullptr;
      code = pmlib_manager_list_element_display(element, &display);
      // Copied before the release and before the code is checked, so the handle is given back on
      // both paths.
      std::string text = display != nullptr ? display : "";
      pmlib_manager_list_element_release(element);
      if (code != 0) return code;
      it = names.emplace(id, std::move(text)).first;
    }
    *name = it->second;
    return 0;
  };

  // The ordered type keeps keys in the order of insertion, so the lines below fix the order of the
  // fields in the output.
  nlohmann::ordered_json line;
  line["ident"] = track.ident;
  line["title"] = track.title;
  line["artist"] = track.artist;
  if (!track.members.empty()) line["artists"] = track.members;
  line["album"] = track.album;
  std::string name;
  pmlib_error_t code = 0;
  // An id of 0 leaves the key out. A failed lookup stays in code, and the later steps test code
  // first, so they are skipped and the first error is returned.
  if (track.genre_id != 0 && (code = name_of(kGenres, s.genre_names, track.genre_id, &name)) == 0)
    line["genre"] = name;
  if (code == 0 && track.year != 0) line["year"] = track.year;
  if (code == 0 && track.origin_id != 0 &&
      (code = name_of(kOrigins, s.origin_names, track.origin_id, &name)) == 0)
    line["origin"] = name;
  if (code == 0 && track.artist_type_id != 0 &&
      (code = name_of(kArtistTypes, s.artist_type_names, track.artist_type_id, &name)) == 0)
    line["artist_type"] = name;
  if (code == 0 && track.mood_id != 0 &&
      (code = name_of(kMoods, s.mood_names, track.mood_id, &name)) == 0)
    line["mood"] = name;
  if (code == 0 && !track.mood_profile.empty()) line["mood_profile"] = track.mood_profile;
  if (code == 0 && track.tempo != 0 &&
      (code = name_of(kTempos, s.tempo_names, track.tempo, &name)) == 0)
    line["tempo"] = name;
  // Returning before the dump leaves *out as it was when a name could not be found.
  if (code != 0) return code;
  *out = line.dump();
  return 0;
}

pmlib_error_t generate_library(uint64_t seed, uint32_t track_count,
                               std::vector<TrackDescription>* out) {
  if (out == nullptr) return PMLIB_MANAGER_E_ARGUMENT;
  // Emptied before the start, so a failure leaves the caller with no old tracks.
  out->clear();
  LibraryGenerator generator(seed, track_count);
  pmlib_error_t code = generator.start();
  if (code != 0) return code;
  // After a successful start the number of tracks is known exactly, so the vector is sized once
  // and does not move its elements while growing.
  out->reserve(track_count);
  TrackDescription track;
  while (generator.next(&track)) out->push_back(track);
  return 0;
}

// Holds one track and one line at a time, so memory does not grow by whole tracks. The names of
// artists are still kept to keep them unique.
pmlib_error_t write_json_lines(std::ostream& out, uint64_t seed, uint32_t track_count) {
  LibraryGenerator generator(seed, track_count);
  pmlib_error_t code = generator.start();
  TrackDescription track;
  std::string line;
  // Stops at the first error. Lines written before it stay in the stream, so a failed call can
  // leave a partial library.
  while (code == 0 && generator.next(&track)) {
    code = generator.json_line(track, &line);
    if (code == 0) out << line << '\n';
  }
  // The stream is tested once at the end: a failed stream ignores further writes and keeps its
  // error state. An error from the generator takes precedence over it.
  if (code == 0 && !out) code = PMLIB_MANAGER_E_STATE;
  return code;
}

}  // namespace pmtracks
