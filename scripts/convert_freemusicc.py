#!/usr/bin/python3
"""Converts the freemusi.cc catalogue (releases.csv and tracks.csv) to a pmplaylist library.

    /usr/bin/python3 scripts/convert_freemusicc.py path/to/freemusicc-dir out.jsonl
    build/default/cli/pmplaylist import out.jsonl --collection freemusicc

The catalogue is CC BY-SA 4.0 (github.com/ojdo/freemusi.cc-database); the output is derived
from it and stays under that license. It is not part of this project: convert it where you use
it. Each track joins its release (tracks.id = releases.id) and becomes one JSON line:

- ident "fmc-<n>", n counting the tracks of tracks.csv from 1; title; artist (the track artist,
  else the release's); album; year; path (the track's URL).
- genre: the release's genre and style as two levels, "Genre > Style". Of a release with
  several genres the first is taken; of its style tags the first that names a kind of music
  (tags such as "Compilation" or "Live" describe the release, not its music). A few names are
  spelt as the built-in genre list spells them (ALIASES); the tool matches the rest and reports
  the names its list does not know.
- mood: the track's activity, 1 (passive) as "Calm" and 3 (active) as "Energetic"; the medium
  activity 2 gives no mood.
"""

import csv
import json
import sys

# Genre names of the catalogue as the built-in genre list writes them.
ALIASES = {
    "funk / soul": "Rhythm and Blues",
    "world": "Other",
    "post rock": "Post-Rock",
    "synth-pop": "Synthpop",
    "drum & bass": "Drum and Bass",
    "breaks": "Breakbeat",
    "metal": "Heavy Metal",
    "punk": "Punk Rock",
    "alternative": "Alternative Rock",
    "rock & roll": "Rock and Roll",
    "brit pop": "Britpop",
    "darkwave": "Dark Wave",
    "drone": "Drone Music",
    "new age": "New-Age Music",
    "lounge": "Lounge Music",
    "ebm": "Electronic Body Music",
    "future jazz": "Nu Jazz",
    "avantgarde": "Avant-Garde",
    "surf": "Surf Rock",
    "gothic": "Gothic Rock",
    "jungle": "Oldschool Jungle",
    "psy-trance": "Goa Trance",
    "r&b": "Contemporary R&B",
}

# "Indie" means a different genre under each coarse genre.
INDIE = {"rock": "Indie Rock", "pop": "Indie Pop", "electronic": "Indietronica"}

# Style tags that describe a release rather than its music.
NOT_MUSIC = {
    "compilation", "live", "mix", "radioshow", "instrumental", "vocal", "acoustic", "piano",
    "modern", "dark", "abstract", "exotic", "traditional", "movie", "game", "story", "german",
    "melodic", "contemporary", "ballad", "spoken word", "cut-up/dj", "leftfield", "remix",
}

MOODS = {"1": "Calm", "3": "Energetic"}


def spelt(name, coarse=""):
    key = name.strip().lower()
    if key == "indie":
        return INDIE.get(coarse.lower(), "Indie Rock")
    return ALIASES.get(key, name.strip())


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    source, target = sys.argv[1], sys.argv[2]
    with open(source + "/releases.csv", newline="", encoding="utf-8") as f:
        releases = {r["id"]: r for r in csv.DictReader(f)}
    with open(source + "/tracks.csv", newline="", encoding="utf-8") as f:
        tracks = list(csv.DictReader(f))

    written = 0
    with open(target, "w", encoding="utf-8") as out:
        for n, t in enumerate(tracks, 1):
            release = releases.get(t["id"], {})
            line = {"ident": "fmc-%d" % n, "title": t["title"].strip()}
            artist = t["trackartist"].strip() or release.get("artist", "").strip()
            if artist:
                line["artist"] = artist
            if release.get("album"):
                line["album"] = release["album"].strip()
            coarse = release.get("genre", "").split(",")[0].strip()
            levels = [spelt(coarse)] if coarse else []
            for tag in release.get("style", "").split(","):
                if tag.strip() and tag.strip().lower() not in NOT_MUSIC:
                    levels.append(spelt(tag, coarse))
                    break
            if levels:
                line["genre"] = " > ".join(levels)
            if release.get("year", "").strip().isdigit():
                line["year"] = int(release["year"])
            if t["activity"].strip() in MOODS:
                line["mood"] = MOODS[t["activity"].strip()]
            if t["trackurl"].strip():
                line["path"] = t["trackurl"].strip()
            out.write(json.dumps(line, ensure_ascii=False) + "\n")
            written += 1
    print("%s: %d tracks" % (target, written))


if __name__ == "__main__":
    main()
