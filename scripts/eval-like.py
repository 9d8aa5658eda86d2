#!/usr/bin/python3
"""Measures more-like-this playlists against two baselines on a table of tracks with audio features.

Usage: scripts/eval-like.py DATA.csv [--tool PATH] [--seeds N] [--sample-seed S] [--keep DIR]

DATA.csv has the columns of the "Spotify songs" table: track_id, track_name, track_artist,
track_album_name, track_album_release_date, playlist_genre, playlist_subgenre, valence, energy,
danceability, acousticness, tempo, duration_ms (a track may have several rows, one per playlist).
The script writes the tracks as a library file with the values as users have them (genre
"pop > dance pop", ISO dates, decimal tempos, audio features), imports it with the tool into a
temporary store, runs `like` for a sample of seeds stratified by genre and prints, per method, the
median over seeds of what a listener hears. The baselines know exactly the genres the tool stored:
"random" draws 25 tracks of the seed's stored genre, "kNN" takes the 25 nearest by standardised
year, tempo, valence and energy within it; both keep at most 2 tracks per artist. Not part of the
test command: it needs a data table the project does not ship.
"""
import argparse
import collections
import csv
import json
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile

PLAYLIST = 25
PER_ARTIST = 2


def read_tracks(path):
    """One record per track id; a track found in several playlists keeps all their subgenres."""
    tracks = collections.OrderedDict()
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            ident = row["track_id"]
            t = tracks.get(ident)
            if t is None:
                t = tracks[ident] = {"row": row, "genres": set(), "subgenres": set()}
            t["genres"].add(row["playlist_genre"])
            t["subgenres"].add(row["playlist_subgenre"])
    return tracks


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def library_line(ident, t):
    r = t["row"]
    rec = {
        "ident": ident,
        "title": r["track_name"],
        "artist": r["track_artist"],
        "album": r["track_album_name"],
        "genre": r["playlist_genre"] + " > " + r["playlist_subgenre"],
        "year": r["track_album_release_date"],
        "tempo": r["tempo"],
    }
    for key in ("valence", "energy", "danceability", "acousticness"):
        if number(r.get(key)) is not None:
            rec[key] = r[key]
    ms = number(r.get("duration_ms"))
    if ms:
        rec["duration"] = round(ms / 1000)
    return rec


def year_of(text):
    head = (text or "")[:4]
    return int(head) if head.isdigit() else None


def features(t):
    r = t["row"]
    return (year_of(r["track_album_release_date"]), number(r["tempo"]), number(r["valence"]),
            number(r["energy"]))


def run(tool, store, *args):
    proc = subprocess.run([tool, "--store", store, *args], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(" ".join(args[:2]) + ": " + proc.stderr.strip()[-400:])
    return proc.stdout


def stored_genres(tool, store, collection):
    out = run(tool, store, "generate", "--collection", collection, "--format", "json",
              "GENERATE PLAYLIST LIMIT 10000000 RESULTS")
    return {e["ident"]: e.get("genre") for e in json.loads(out)}


def capped(candidates, tracks, limit=PLAYLIST):
    """The first tracks in order, at most PER_ARTIST per artist."""
    per_artist = collections.Counter()
    kept = []
    for ident in candidates:
        artist = tracks[ident]["row"]["track_artist"].lower()
        if per_artist[artist] >= PER_ARTIST:
            continue
        per_artist[artist] += 1
        kept.append(ident)
        if len(kept) == limit:
            break
    return kept


class Standardiser:
    def __init__(self, tracks):
        cols = list(zip(*(features(t) for t in tracks.values())))
        self.stats = []
        for col in cols:
            vals = [v for v in col if v is not None]
            self.stats.append((statistics.mean(vals), statistics.pstdev(vals) or 1.0))

    def __call__(self, feats):
        return [None if v is None else (v - m) / s for v, (m, s) in zip(feats, self.stats)]


def distance(a, b):
    total = 0.0
    for x, y in zip(a, b):
        # A missing value counts as far as two standard deviations.
        total += 4.0 if x is None or y is None else (x - y) ** 2
    return math.sqrt(total)


def measure(seed, playlist, tracks):
    """What a listener hears in one playlist around one seed."""
    s = tracks[seed]
    sf = features(s)
    others = [i for i in playlist if i != seed]
    m = {}
    m["subgenre share"] = (sum(1 for i in others if tracks[i]["subgenres"] & s["subgenres"]) /
                           len(others)) if others else 0.0
    # The same as a mean: the median moves only in whole tracks of 24, the mean shows smaller
    # changes when tuning.
    m["subgenre share, mean"] = m["subgenre share"]
    for name, k in (("year distance", 0), ("tempo distance", 1), ("valence distance", 2),
                    ("energy distance", 3)):
        d = [abs(features(tracks[i])[k] - sf[k]) for i in others
             if sf[k] is not None and features(tracks[i])[k] is not None]
        m[name] = statistics.mean(d) if d else float("nan")
    m["distinct artists"] = len({tracks[i]["row"]["track_artist"].lower() for i in playlist})
    songs = [(tracks[i]["row"]["track_artist"].lower(), tracks[i]["row"]["track_name"].lower())
             for i in playlist]
    m["duplicate songs"] = (len(songs) - len(set(songs))) / len(songs) if songs else 0.0
    m["full playlist"] = 1.0 if len(playlist) >= PLAYLIST else 0.0
    m["seed first"] = 1.0 if playlist and playlist[0] == seed else 0.0
    return m


MEDIAN = {"subgenre share", "year distance", "tempo distance", "valence distance",
          "energy distance", "distinct artists"}


def summary(rows):
    out = {}
    for key in rows[0]:
        vals = [r[key] for r in rows if not math.isnan(r[key])]
        if not vals:
            out[key] = float("nan")
        elif key in MEDIAN:
            out[key] = statistics.median(vals)
        else:
            out[key] = statistics.mean(vals)  # shares of playlists or of tracks
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("data")
    ap.add_argument("--tool", default=os.path.join(here, "..", "build", "default", "cli",
                                                   "pmplaylist"))
    ap.add_argument("--seeds", type=int, default=200)
    ap.add_argument("--sample-seed", type=int, default=1)
    ap.add_argument("--keep", help="store folder to keep (default: a temporary one)")
    ap.add_argument("--reuse", action="store_true",
                    help="use the collection already imported into --keep")
    ap.add_argument("--statement", help="a statement with SEED to measure in place of `like` "
                    "(for tuning a template: the seed is put first when the playlist holds it)")
    args = ap.parse_args()

    tracks = read_tracks(args.data)
    workdir = args.keep or tempfile.mkdtemp(prefix="eval-like-")
    os.makedirs(workdir, exist_ok=True)
    store = os.path.join(workdir, "store")
    library = os.path.join(workdir, "library.jsonl")
    with open(library, "w", encoding="utf-8") as f:
        for ident, t in tracks.items():
            f.write(json.dumps(library_line(ident, t), ensure_ascii=False) + "\n")
    if not (args.reuse and args.keep):
        run(args.tool, store, "import", library, "--collection", "eval")
    genre_of = stored_genres(args.tool, store, "eval")
    with_genre = sum(1 for g in genre_of.values() if g)
    print(f"{len(tracks)} tracks, {with_genre} ({with_genre / len(tracks):.0%}) with a stored genre")

    # Seeds stratified by the table's genre, among tracks that took a genre in our list.
    rng = random.Random(args.sample_seed)
    by_genre = collections.defaultdict(list)
    for ident, t in tracks.items():
        if genre_of.get(ident):
            by_genre[t["row"]["playlist_genre"]].append(ident)
    seeds = []
    for g in sorted(by_genre):
        pool = by_genre[g]
        seeds += rng.sample(pool, min(len(pool), args.seeds // len(by_genre)))

    std = Standardiser(tracks)
    zfeat = {i: std(features(t)) for i, t in tracks.items()}
    members = collections.defaultdict(list)
    for ident, g in genre_of.items():
        members[g].append(ident)

    results = {"ours": [], "kNN, same genres": [], "random, same genres": []}
    for seed in seeds:
        if args.statement:
            out = run(args.tool, store, "generate", "--collection", "eval", "--seed", seed,
                      "--format", "ids", args.statement)
        else:
            out = run(args.tool, store, "like", "--collection", "eval", "--seed", seed,
                      "--format", "ids")
        ours = [line.strip() for line in out.splitlines() if line.strip()]
        if args.statement and seed in ours:
            ours.remove(seed)
            ours.insert(0, seed)
        results["ours"].append(measure(seed, ours, tracks))
        pool = [i for i in members[genre_of[seed]] if i != seed]
        near = sorted(pool, key=lambda i: (distance(zfeat[i], zfeat[seed]), i))
        results["kNN, same genres"].append(measure(seed, [seed] + capped(near, tracks,
                                                                         PLAYLIST - 1), tracks))
        shuffled = pool[:]
        rng.shuffle(shuffled)
        results["random, same genres"].append(
            measure(seed, [seed] + capped(shuffled, tracks, PLAYLIST - 1), tracks))

    table = {name: summary(rows) for name, rows in results.items()}
    keys = list(next(iter(table.values())))
    names = list(table)
    print(f"\n{len(seeds)} seeds; medians over seeds (duplicate songs, full playlists, seed "
          "first and the mean share: means)\n")
    print("| measure | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for k in keys:
        cells = []
        for n in names:
            v = table[n][k]
            cells.append("–" if n != "ours" and k == "seed first" else f"{v:.3f}")
        print(f"| {k} | " + " | ".join(cells) + " |")
    if not args.keep:
        import shutil
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
