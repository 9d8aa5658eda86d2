// Reading library files: the JSON Lines and CSV forms, field by field.
#include "library_reader.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>

#include "csv_reader.h"
#include "text_util.h"
#include "track_values.h"

namespace pmcli {
namespace {

// Turns the text of a library file into tracks, taking either JSON Lines or CSV. Both readers
// reduce each field to a raw value and hand it to one TrackBuilder, which finds the field by name,
// checks the value and stores it through a pointer to member. A finished track is then kept,
// skipped for lack of an ident, or merged into the earlier track with the same ident. The builder
// lives as long as one read, because it remembers the unknown fields already reported and where
// each ident was stored. Most problems go to the reporter and reading goes on; a swallowing quote
// in CSV throws instead.
enum class Field {
  kIdent,
  kTitle,
  kArtist,
  kArtists,
  kAlbum,
  kGenre,
  kYear,
  kOrigin,
  kArtistType,
  kMood,
  kMoodProfile,
  kTempo,
  kPath,
  kValence,
  kEnergy,
  kDanceability,
  kAcousticness
};

// Keys must be lower case, because callers pass names through lower_ascii before the lookup. A
// name absent here is reported as unknown and its values are dropped.
const std::unordered_map<std::string, Field>& field_names() {
  static const std::unordered_map<std::string, Field> names = {
      {"ident", Field::kIdent},
      {"title", Field::kTitle},
      {"artist", Field::kArtist},
      {"artists", Field::kArtists},
      {"album", Field::kAlbum},
      {"genre", Field::kGenre},
      {"year", Field::kYear},
      {"origin", Field::kOrigin},
      {"artist_type", Field::kArtistType},
      {"mood", Field::kMood},
      {"mood_profile", Field::kMoodProfile},
      {"tempo", Field::kTempo},
      {"path", Field::kPath},
      {"valence", Field::kValence},
      {"energy", Field::kEnergy},
      {"danceability", Field::kDanceability},
      {"acousticness", Field::kAcousticness},
  };
  return names;
}

// Where an audio feature is kept; null for every other field.
std::optional<double> AudioFeatures::*feature_member(Field field) {
  // The null answer doubles as a test: assign takes its audio feature branch only when the pointer
  // is not null, so a new feature needs a case here as well as a name in field_names.
  switch (field) {
    case Field::kValence:
      return &AudioFeatures::valence;
    case Field::kEnergy:
      return &AudioFeatures::energy;
    case Field::kDanceability:
      return &AudioFeatures::danceability;
    case Field::kAcousticness:
      return &AudioFeatures::acousticness;
    default:
      return nullptr;
  }
}

// Where a field that holds one text is kept.
std::string LibraryTrack::*text_member(Field field) {
  switch (field) {
    case Field::kIdent:
      return &LibraryTrack::ident;
    case Field::kTitle:
      return &LibraryTrack::title;
    case Field::kArtist:
      return &LibraryTrack::artist;
    case Field::kAlbum:
      return &LibraryTrack::album;
    case Field::kOrigin:
      return &LibraryTrack::origin;
    case Field::kArtistType:
      return &LibraryTrack::artist_type;
    case Field::kMood:
      return &LibraryTrack::mood;
    case Field::kMoodProfile:
      return &LibraryTrack::mood_profile;
    case Field::kTempo:
      return &LibraryTrack::tempo;
    // Of the fields grouped here only the path belongs to this function. Assign deals with
    // artists, genre, year and the audio features before it asks for a text member, so they don't
    // reach the fallback below. Spelling them out instead of using a default lets a compiler warn
    // when an enumerator is added without a case.
    case Field::kPath:
    case Field::kArtists:
    case Field::kGenre:
    case Field::kYear:
    case Field::kValence:
    case Field::kEnergy:
    case Field::kDanceability:
    case Field::kAcousticness:
      break;
  }
  return &LibraryTrack::path;
}

// A field's value as the file gave it: one text, or a list of texts (a JSON array).
struct RawValue {
  // When is_list is false, the readers put exactly one text here, which may be empty; a JSON null
  // arrives that way.
  std::vector<std::string> texts;
  // Kept apart from the number of texts, since an array of one element is still a list and is
  // refused by fields that take a single value.
  bool is_list = false;
};

// Parts that are blank after trimming are dropped, so "Electronic > > Ambient" split at '>' gives
// two parts, and an empty text gives none.
std::vector<std::string> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    std::string part =
        trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (!part.empty()) parts.push_back(std::move(part));
    // The test comes after the part is stored, so the text behind the last separator is kept too.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Use one builder per file: call assign for each field of a track, then finish, and report_repeats
// once after the last track. It keeps a reference to the reporter, which must outlive it.
class TrackBuilder {
 public:
  explicit TrackBuilder(const LineReporter& report) : report_(report) {}

  // Reports a field the tool does not know, the first time it is met; answers whether the
  // field is known.
  bool known_field(const std::string& name, size_t line) {
    // The lookup ignores case, but the set of reported names holds them as spelled, so an unknown
    // "Foo" and "foo" are each reported once.
    if (field_names().count(lower_ascii(name)) != 0) return true;
    if (unknown_fields_.insert(name).second) report_(line, "unknown field '" + name + "' ignored");
    return false;
  }

  // Sets one field of `track` from its raw value.
  void assign(LibraryTrack& track, const std::string& name, const RawValue& value) {
    // This guard also ensures that the lookup below finds an entry, so its iterator can be
    // dereferenced without a check.
    if (!known_field(name, track.line)) return;
    auto it = field_names().find(lower_ascii(name));
    const Field field = it->second;
    if (field == Field::kArtists || field == Field::kGenre) {
      std::vector<std::string> items;
      if (value.is_list) {
        // Array elements are taken whole: a ";" or ">" inside one does not split it, unlike in a
        // single text.
        for (const std::string& text : value.texts) {
          std::string item = trim(text);
          if (!item.empty()) items.push_back(std::move(item));
        }
      } else if (!value.texts.empty()) {
        // In a single text, contributors are separated by ";" and genre levels by ">".
        items = split_trimmed(value.texts.front(), field == Field::kArtists ? ';' : '>');
      }
      (field == Field::kArtists ? track.artists : track.genre) = std::move(items);
      return;
    }
    // From here on each field holds one value. The list is refused rather than cut to its first
    // element, and the track keeps what it had for that field.
    if (value.is_list) {
      report_(track.line, "bad field '" + name + "': one value expected, not a list");
      return;
    }
    std::string text = value.texts.empty() ? std::string() : trim(value.texts.front());
    if (field == Field::kYear) {
      // An empty year means not given, so it is no error and track.year stays as it was, 0 by
      // default.
      if (text.empty()) return;
      const std::optional<uint32_t> year = year_of(text);
      if (!year) {
        report_(track.line, "bad field 'year': '" + text + "' is no year");
        return;
      }
      track.year = *year;
      return;
    }
    // Non-null only for the four audio features. An empty text leaves the optional unset, which
    // keeps "not given" distinct from a real value of 0.
    if (std::optional<double> AudioFeatures::*feature = feature_member(field)) {
      if (text.empty()) return;
      const std::optional<double> feature_value = audio_feature_of(text);
      if (!feature_value) {
        report_(track.line, "bad field '" + name + "': '" + text + "' is no number from 0 to 1");
        return;
      }
      track.features.*feature = feature_value;
      return;
    }
    // Years, lists and audio features have returned by now, so text_member yields the field's own
    // member. A later value for the same field, such as from a second column of that name,
    // overwrites the earlier one.
    track.*text_member(field) = std::move(text);
  }

  // Keeps a finished track unless it has no ident. A track whose ident was given before is
  // merged into that one: it fills the fields the first left empty.
  void finish(LibraryTrack&& track, std::vector<LibraryTrack>* tracks) {
    if (track.ident.empty()) {
      report_(track.line, "no ident: track skipped");
      return;
    }
    // The size before push_back is the index the new track will get. An index stays valid when the
    // vector reallocates, where a pointer would not; it relies on the caller passing the same
    // vector each time and not reordering it between calls.
    auto [it, inserted] = idents_.emplace(track.ident, tracks->size());
    if (inserted) {
      tracks->push_back(std::move(track));
      return;
    }
    if (repeats_ == 0) first_repeat_ = {track.line, track.ident};
    ++repeats_;
    merge_into((*tracks)[it->second], std::move(track));
  }

  // Says in one line how many lines repeated an ident (called once the file is read).
  void report_repeats() {
    if (repeats_ == 0) return;
    report_(first_repeat_.first,
            std::to_string(repeats_) + (repeats_ == 1 ? " line repeats" : " lines repeat") +
                " an ident given before (the first: '" + first_repeat_.second +
                "'): merged into the track first given, filling the fields it left empty");
  }

 private:
  // The first track wins field by field, and lists are taken whole or not at all: a kept genre of
  // "Electronic" is not extended by a repeat that gives "Electronic > Ambient". A year of 0 counts
  // as empty, so a repeat's 1999 fills it, while a kept 1998 stays.
  static void merge_into(LibraryTrack& kept, LibraryTrack&& repeat) {
    for (std::string LibraryTrack::*text :
         {&LibraryTrack::title, &LibraryTrack::artist, &LibraryTrack::album, &LibraryTrack::origin,
          &LibraryTrack::artist_type, &LibraryTrack::mood, &LibraryTrack::mood_profile,
          &LibraryTrack::tempo, &LibraryTrack::path}) {
      if ((kept.*text).empty()) kept.*text = std::move(repeat.*text);
    }
    if (kept.artists.empty()) kept.artists = std::move(repeat.artists);
    if (kept.genre.empty()) kept.genre = std::move(repeat.genre);
    if (kept.year == 0) kept.year = repeat.year;
    if (kept.duration_ms == 0) kept.duration_ms = repeat.duration_ms;
    for (std::optional<double> AudioFeatures::*feature :
         {&AudioFeatures::valence, &AudioFeatures::energy, &AudioFeatures::danceability,
          &AudioFeatures::acousticness}) {
      // Tests whether the optional is set, not its number, so a kept feature of 0.0 is not
      // replaced.
      if (!(kept.features.*feature)) kept.features.*feature = repeat.features.*feature;
    }
  }

  const LineReporter& report_;
  std::set<std::string> unknown_fields_;
  std::unordered_map<std::string, size_t> idents_;  // position in the tracks kept
  size_t repeats_ = 0;
  std::pair<size_t, std::string> first_repeat_;  // line and ident
};

// A JSON value as a raw field value; false for a type no field takes.
bool json_to_raw(const nlohmann::json& value, RawValue* raw) {
  // Brings a string, number or null to text, so that JSON values pass the same parsing as CSV
  // fields: 2001 and "2001" both become the text 2001. Booleans, objects and nested arrays are
  // refused.
  auto scalar = [](const nlohmann::json& v, std::string* out) {
    if (v.is_string()) {
      *out = v.get<std::string>();
    } else if (v.is_number()) {
      // Decimals too: catalogues write tempos (95.5) and audio features (0.916) as numbers.
      *out = v.dump();
    } else if (v.is_null()) {
      // Null becomes an empty text, which the fields treat as not given.
      out->clear();
    } else {
      return false;
    }
    return true;
  };
  raw->texts.clear();
  raw->is_list = value.is_array();
  if (!raw->is_list) {
    std::string text;
    if (!scalar(value, &text)) return false;
    raw->texts.push_back(std::move(text));
    return true;
  }
  for (const nlohmann::json& item : value) {
    std::string text;
    // One unusable element refuses the whole list. The texts gathered so far stay in raw, so the
    // caller must not use it after a false answer.
    if (!scalar(item, &text)) return false;
    raw->texts.push_back(std::move(text));
  }
  return true;
}

std::vector<LibraryTrack> read_json_lines(std::string_view text, const LineReporter& report) {
  std::vector<LibraryTrack> tracks;
  TrackBuilder builder(report);
  size_t line = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view content = text.substr(start, end - start);
    start = end + 1;
    // Counted before the blank line test, so reported numbers match the lines of the file.
    ++line;
    if (line == 1 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    if (trim(content).empty()) continue;

    // With exceptions turned off, a syntax error yields a discarded value, and one bad line costs
    // only its own track.
    nlohmann::json object = nlohmann::json::parse(content, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
      report(line, "not a JSON object: track skipped");
      continue;
    }
    LibraryTrack track;
    track.line = line;
    // The library iterates an object's keys in sorted order, not in file order. Upper case sorts
    // before lower case, so when an object has both "Title" and "title", the latter is assigned
    // last and stays.
    for (auto it = object.begin(); it != object.end(); ++it) {
      RawValue raw;
      if (!json_to_raw(it.value(), &raw)) {
        if (field_names().count(lower_ascii(it.key())) != 0) {
          report(line, "bad field '" + it.key() +
                           "': a text, a whole number or a list of them "
                           "expected");
        } else {
          // The empty value is never stored: the name is unknown, so assign only reports it, once
          // per name, and returns. That spares an unknown field a type error on every line.
          builder.assign(track, it.key(), RawValue{});
        }
        continue;
      }
      builder.assign(track, it.key(), raw);
    }
    builder.finish(std::move(track), &tracks);
  }
  builder.report_repeats();
  return tracks;
}
// Catalogues often name their track column "track_id" or "TrackId": without an 'ident' column that
// one is taken as the ident (said once). An 'ident' column always wins. A bare "id" is not taken:
// catalogues use it for releases as well as for tracks.
template <typename Report>
void take_id_column_as_ident(std::vector<std::string>* header, size_t line, Report&& report) {
  auto named = [&](const char* wanted) {
    return std::find_if(header->begin(), header->end(),
                        [&](const std::string& name) { return lower_ascii(name) == wanted; });
  };
  // Nothing is renamed when an ident column exists, even if a track_id column stands beside it.
  if (named("ident") != header->end()) return;
  // The order is a preference: "track_id" is taken before "TrackId", which matches the second
  // entry once in lower case. Only one column is renamed, as the function returns after the first
  // match.
  for (const char* id : {"track_id", "trackid"}) {
    auto column = named(id);
    if (column == header->end()) continue;
    // Reported before the rename below, while the column still holds the name the file gave it.
    report(line, "column '" + *column + "' taken as the ident");
    *column = "ident";
    return;
  }
}

std::vector<LibraryTrack> read_csv(std::string_view text, const LineReporter& report) {
  std::vector<LibraryTrack> tracks;
  TrackBuilder builder(report);
  CsvReader reader(text);
  CsvRecord record;
  std::string error;
  std::vector<std::string> header;
  while (reader.next(&record, &error)) {
    // Tested before the ordinary error branch, which would merely skip the record and keep the
    // tracks read so far. Throwing discards them all.
    if (reader.swallowing_quote_line() != 0) throw LibraryError(record.line, error);
    if (!error.empty()) {
      report(record.line, "malformed CSV (" + error + "): " +
                              std::string(header.empty() ? "header" : "track") + " skipped");
      continue;
    }
    // The first record that reads without error becomes the header; the ones after it are tracks.
    if (header.empty()) {
      for (const std::string& name : record.fields) header.push_back(trim(name));
      // Must run before the loop below, or the column about to serve as ident would first be
      // reported as unknown.
      take_id_column_as_ident(&header, record.line, report);
      // Reports unknown columns under the header's line. The builder remembers them, so the assign
      // calls for each track stay silent.
      for (const std::string& name : header) {
        if (!name.empty()) builder.known_field(name, record.line);
      }
      if (std::none_of(header.begin(), header.end(),
                       [](const std::string& name) { return lower_ascii(name) == "ident"; })) {
        report(record.line, "the header names no 'ident' column");
      }
      continue;
    }
    LibraryTrack track;
    track.line = record.line;
    if (record.fields.size() > header.size()) {
      report(record.line, "more fields than the header names: the last " +
                              std::to_string(record.fields.size() - header.size()) + " ignored");
    }
    // Limits the loop to positions both sides have. With 5 names, a record of 7 fields loses its
    // last 2, and one of 3 fields leaves the other two at their defaults without a report.
    const size_t count = std::min(record.fields.size(), header.size());
    for (size_t i = 0; i < count; ++i) {
      // A column without a name has no field to go to, and skipping it here avoids a report about
      // an unknown field ''.
      if (header[i].empty()) continue;
      RawValue raw;
      raw.texts.push_back(record.fields[i]);
      builder.assign(track, header[i], raw);
    }
    builder.finish(std::move(track), &tracks);
  }
  if (header.empty()) report(0, "the file holds no header line");
  builder.report_repeats();
  return tracks;
}

}  // namespace

LibraryFormat format_for_path(std::string_view path) {
  size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a directory: "music.d/library" has no
  // extension and gives kAuto.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
    return LibraryFormat::kAuto;
  }
  std::string extension = lower_ascii(path.substr(dot + 1));
  if (extension == "csv") return LibraryFormat::kCsv;
  if (extension == "jsonl" || extension == "ndjson" || extension == "json") {
    return LibraryFormat::kJsonLines;
  }
  return LibraryFormat::kAuto;
}

std::vector<LibraryTrack> read_library(std::string_view text, LibraryFormat format,
                                       const LineReporter& report) {
  if (format == LibraryFormat::kAuto) {
    size_t first = text.find_first_not_of(" \t\r\n");
    // The byte order mark is not among the blanks searched for, so it would itself be found as the
    // first character and hide a "{" behind it. The search therefore starts at offset 3.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") first = text.find_first_not_of(" \t\r\n", 3);
    // The npos test must come first, because a blank text has no character to index. Such a text,
    // like one starting with "[", is read as CSV.
    format = first != std::string_view::npos && text[first] == '{' ? LibraryFormat::kJsonLines
                                                                   : LibraryFormat::kCsv;
  }
  return format == LibraryFormat::kCsv ? read_csv(text, report) : read_json_lines(text, report);
}

}  // namespace pmcli
