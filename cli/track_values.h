// The values of a track as real sources write them, read into what the collection keeps: a year
// from a date, a tempo from a decimal, a length of time from "1h30m" or "90:00", a genre name
// reduced to the form names are matched in, and a collaboration's contributors from its credit.
#ifndef PMLIB_CLI_TRACK_VALUES_H_
#define PMLIB_CLI_TRACK_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library_reader.h"

namespace pmcli {

// The year of a date: "2019", "2019-05", "2019-05-01", "2019/05/01", "2019-05-01T12:00:00". A
// decade such as "80s" or "1980s", a year 0 and anything that does not start with four digits
// followed by the end or a date separator is no year.
std::optional<uint32_t> year_of(std::string_view text);

// A tempo in beats per minute: a whole or decimal number ("95.5" or "95,5" gives 96), rounded to
// the nearest whole beat. 0, a negative number and anything else is no tempo.
std::optional<uint32_t> tempo_of(std::string_view text);

// A length of time in seconds: "90" (minutes), "60m", "1h30m", "1h", "45s", "2h5m30s",
// "90:00" (minutes:seconds) and "1:30:00" (hours:minutes:seconds). Nothing for anything else or
// for no time at all.
std::optional<uint32_t> duration_of(std::string_view text);

// The form genre names are compared in: ASCII case, spaces, hyphens, dots, slashes and
// apostrophes ignored, "&", "'n'" and "n'" read as "and" ("Rock 'n' Roll", "rock & roll" and
// "Rock-and-Roll" give the same key).
std::string genre_key(std::string_view name);

// The genre a tag text names: ID3 genre numbers ("17", "(17)", "(17)Rock": the name after the
// number wins) resolved through the ID3v1 genre table; every other text as it stands, trimmed.
// Empty for an ID3 number the table does not hold and for the ID3v2 "RX" and "CR" refinements.
std::string id3_genre_name(std::string_view text);

// The contributors of a credit such as "A feat. B", "A ft. B & C" or "A featuring B, C": the
// main credit as it stands (it may be a band called "X & Y") and each featured name. A credit
// without a featuring word gives nothing.
std::vector<std::string> featured_contributors(std::string_view credit);

// The number of a track or disc tag: "3", "3/12" give 3; 0 when there is none.
uint32_t leading_number(std::string_view text);

// The genres of a track's genre values: every value, each cut at ";" and "," (taggers that keep
// one text join several genres so), ID3 numbers resolved, repeats dropped.
std::vector<std::string> genre_names(const std::vector<std::string>& values);

// A track's artist and contributors from its tags: the artist values (one credit, or several
// names credited together), the contributors' values (Picard and beets keep each contributor
// there) and the album artist, used for a track with no artist.
void set_track_artists(const std::vector<std::string>& artists, std::vector<std::string> members,
                       const std::string& album_artist, LibraryTrack* track);

}  // namespace pmcli

#endif  // PMLIB_CLI_TRACK_VALUES_H_
