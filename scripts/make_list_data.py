#!/usr/bin/python3
"""Writes the built-in list data of the manager (data/lists/*.json).

The genre hierarchy is converted from the beets "lastgenre" genre tree (MIT, see data/README.md),
cut to three levels: names below the third level are attached to their second-level ancestor.
Every other list (eras, tempos, origins, artist types, moods) and every correlation pair is
written here by hand. Run it once after changing this file; the build reads only the JSON files.

    /usr/bin/python3 scripts/make_list_data.py path/to/genres-tree.yaml data/lists
"""

import json
import os
import sys

import yaml

# ---- Output ----------------------------------------------------------------------------------


def write_document(path, lists, correlates, locale=None):
    """Writes one list data document, one element or pair per line so that diffs stay readable."""
    out = ["{"]
    if locale is not None:
        out.append('  "locale": %s,' % json.dumps(locale, ensure_ascii=False))
    out.append('  "lists": [')
    for li, lst in enumerate(lists):
        out.append('    {"type": %s, "elements": [' % json.dumps(lst["type"]))
        rows = []
        for e in lst["elements"]:
            rows.append("      " + json.dumps(e, ensure_ascii=False))
        out.append(",\n".join(rows))
        out.append("    ]}" + ("," if li + 1 < len(lists) else ""))
    out.append("  ],")
    out.append('  "correlates": [')
    for ci, c in enumerate(correlates):
        out.append('    {"name": %s, "list": %s, "pairs": [' %
                   (json.dumps(c["name"]), json.dumps(c["list"])))
        out.append(",\n".join("      " + json.dumps(p) for p in c["pairs"]))
        out.append("    ]}" + ("," if ci + 1 < len(correlates) else ""))
    out.append("  ]")
    out.append("}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


class Builder:
    """Collects the elements of one list and resolves display texts to ids for the pairs."""

    def __init__(self, list_type):
        self.type = list_type
        self.elements = []
        self.by_text = {}

    def add(self, ident, display, parent=None, rng=None):
        key = display.lower()
        if key in self.by_text:
            raise SystemExit("%s: duplicate display text %r" % (self.type, display))
        e = {"id": ident, "display": display}
        if parent is not None:
            e["parent"] = parent
        if rng is not None:
            e["range"] = list(rng)
        self.elements.append(e)
        self.by_text[key] = ident
        return ident

    def id_of(self, display):
        try:
            return self.by_text[display.lower()]
        except KeyError:
            raise SystemExit("%s: no element %r" % (self.type, display))

    def pairs(self, named):
        out, seen = [], set()
        for a, b, s in named:
            key = frozenset((self.id_of(a), self.id_of(b)))
            if len(key) != 2 or key in seen:
                raise SystemExit("%s: pair %r-%r repeated or with itself" % (self.type, a, b))
            seen.add(key)
            out.append([self.id_of(a), self.id_of(b), s])
        return out

    def doc(self):
        return {"type": self.type, "elements": self.elements}


# ---- Genres ----------------------------------------------------------------------------------

SMALL_WORDS = {"and", "of", "the", "en", "in", "a", "or", "de", "y"}
SPECIAL_WORDS = {"r&b": "R&B", "idm": "IDM", "uk": "UK", "us": "US", "nrg": "NRG", "dnb": "DnB",
                 "oi!": "Oi!", "4x4": "4x4"}


def title_part(part):
    if part in SPECIAL_WORDS:
        return SPECIAL_WORDS[part]
    return part[:1].upper() + part[1:]


def title_word(word):
    # Capitalise every piece of a hyphenated or slashed word: "hi-nrg" -> "Hi-NRG".
    out = []
    for slash in word.split("/"):
        out.append("-".join(title_part(p) for p in slash.split("-")))
    return "/".join(out)


def genre_display(name):
    words = name.split(" ")
    out = []
    for i, w in enumerate(words):
        out.append(w if (i > 0 and w in SMALL_WORDS) else title_word(w))
    return " ".join(out)


def node_name(node):
    return node if isinstance(node, str) else next(iter(node))


def node_children(node):
    return [] if isinstance(node, str) else (next(iter(node.values())) or [])


def flatten(node):
    """Every name below a node, depth first (the names cut off below the third level)."""
    names = []
    for child in node_children(node):
        names.append(node_name(child))
        names.extend(flatten(child))
    return names


def build_genres(tree_path):
    with open(tree_path, encoding="utf-8") as f:
        tree = yaml.safe_load(f)
    b = Builder("pmlib_list_type_genres")
    seen = set()

    def add_once(ident, name, parent):
        display = genre_display(name)
        if display.lower() in seen:  # the tree repeats a few names under a second parent
            return None
        seen.add(display.lower())
        return b.add(ident, display, parent)

    # Ids: top k is k * 10000, its j-th child adds j * 100, that child's m-th child adds m.
    for k, top in enumerate(tree, start=1):
        top_id = add_once(k * 10000, node_name(top), None)
        j = 0
        for second in node_children(top):
            j += 1
            assert j < 100
            second_id = add_once(top_id + j * 100, node_name(second), top_id)
            if second_id is None:
                j -= 1
                continue
            m = 0
            for third in flatten(second):
                m += 1
                assert m < 100
                if add_once(second_id + m, third, second_id) is None:
                    m -= 1
    return b


# Other names real catalogues and taggers use for a genre of the list, by the genre's display
# text: the names seen unmatched in real catalogues and the ID3v1 genre names (the numbered genres
# of MP3 tags) the list does not spell. The tool matches names ignoring case, spaces, hyphens,
# "&"/"and" and "n'", so only names that differ otherwise are listed. Names with no genre of
# their own in the list (soundtracks, spoken word) go under "Other". Kept apart from the
# correlations: aliases say what a name means, correlations how alike two genres are.
GENRE_ALIASES = {
    "Rhythm and Blues": ["R&B", "R&B/Soul", "Funk / Soul", "Funk/Soul"],
    "Contemporary R&B": ["Slow Jam"],
    "Soul": ["Rhythmic Soul"],
    "Funk": ["Pop/Funk", "Porn Groove"],
    "Hip Hop": ["Rap", "Hip Hop/Rap", "Hip-Hop/Rap"],
    "Gangsta Rap": ["Gangster Rap", "Gangsta"],
    "Christian Hip Hop": ["Christian Rap", "Christian Gangsta Rap"],
    "Electronic": ["Electronic Music"],
    "Electronic Dance Music": ["EDM", "Dance", "Club", "Rave", "Big Room", "Big Room House"],
    "Electronica": ["Electronica/Dance", "Leftfield"],
    "Dance-Pop": ["Dance Pop"],
    "Caribbean and Latin American": ["Latin", "Latin Music", "Tropical", "Tango"],
    "Rock": ["Classic Rock", "Album Rock", "Trop Rock", "Cult", "Revival", "Jam Band"],
    "Alternative Rock": ["Alternative", "Alternative & Punk", "Primus"],
    "Indie Rock": ["Indie"],
    "Experimental Music": ["Experimental", "Abstract", "Avantgarde"],
    "Psychedelic Rock": ["Psychedelic"],
    "Other": ["Stage & Screen", "Soundtrack", "Soundtracks", "Film Score", "Showtunes", "Musical",
              "Trailer", "Anime", "Game", "Sound Clip", "Speech", "Spoken Word", "Audiobook",
              "Audio Theatre", "Podcast", "Drum Solo", "Eclectic", "Retro"],
    "Dubstep": ["Bass Music", "Bass", "UK Bass"],
    "Miami Bass": ["Booty Bass"],
    "Techno": ["Dub Techno", "Deep Techno", "Euro-Techno"],
    "Industrial": ["Techno-Industrial"],
    "Gothic Rock": ["Gothic", "Industro-Goth"],
    "Heavy Metal": ["Metal"],
    "Punk Rock": ["Punk", "Polsk Punk"],
    "Hardcore Punk": ["Acid Punk"],
    "New-Age Music": ["New Age", "Meditative"],
    "Jazz Fusion": ["Fusion", "Fast Fusion"],
    "Acid House": ["Acid"],
    "Gospel Blues": ["Gospel", "Contemporary Christian"],
    "Space Rock": ["Space"],
    "Oldschool Jungle": ["Jungle"],
    "Folk": ["National Folk", "Folklore", "Native American", "Acoustic", "Pop-Folk", "Folk Pop",
             "Polka"],
    "Worldbeat": ["World", "World Music", "Ethnic", "Tribal", "Global"],
    "Chanson": ["Cabaret"],
    "Celtic Music": ["Celtic"],
    "Progressive Rock": ["Symphonic Rock"],
    "Soft Rock": ["Slow Rock"],
    "Swing": ["Big Band"],
    "Classical": ["Chorus", "Choral", "A Cappella"],
    "Modern Classical": ["Neoclassical"],
    "Comedy": ["Humour", "Satire", "Pranks"],
    "Pop": ["Top 40", "Oldies", "Duet", "Ballad"],
    "Traditional Pop Music": ["Vocal"],
    "Easy Listening": ["Instrumental"],
    "Psychedelic Pop": ["Dream"],
    "Pop Rock": ["Instrumental Pop"],
    "Hard Rock": ["Instrumental Rock", "Power Ballad"],
    "Freestyle Music": ["Freestyle"],
    "House": ["Euro-House", "Euro House", "Garage House", "Club-House"],
    "Goa Trance": ["Goa", "Psytrance", "Psy-Trance", "Psychedelic Trance"],
    "Trance": ["Neotrance"],
    "Hardcore": ["Hardcore Techno", "Terror"],
    "Crossover Thrash": ["Crossover"],
    "Electronic Body Music": ["EBM"],
    "Garage Rock": ["Garage"],
    "Lounge Music": ["Lounge"],
    "New Romanticism": ["New Romantic"],
    "Breakbeat": ["Breaks", "Nu-Breakz"],
    "New Wave": ["Neue Deutsche Welle"],
    "Ambient": ["Psybient"],
    "Nu Jazz": ["Future Jazz"],
    "Surf Rock": ["Surf"],
    "Drone Music": ["Drone"],
    "Beat Music": ["Beat"],
}


def attach_aliases(b, aliases):
    """Writes each alias list into its genre's element; an alias that names another element or
    repeats one is an error."""
    by_id = {e["id"]: e for e in b.elements}
    seen = set()
    for display, names in aliases.items():
        element = by_id[b.id_of(display)]
        for name in names:
            key = name.lower()
            if key in b.by_text or key in seen:
                raise SystemExit("genre alias %r names an element or repeats" % name)
            seen.add(key)
        if names:
            element["aliases"] = list(names)


# Affinities across the branches of the tree, and a few clear opposites. Pairs inside one branch
# are left to the derivation from the nearest common ancestor.
GENRE_PAIRS = [
    ("Blues", "Rock", 400), ("Blues", "Jazz", 400), ("Blues", "Rhythm and Blues", 600),
    ("Blues", "Country", 300), ("Rhythm and Blues", "Hip Hop", 500),
    ("Rhythm and Blues", "Pop", 400), ("Rhythm and Blues", "Jazz", 300), ("Pop", "Rock", 400),
    ("Pop", "Electronic", 300), ("Pop", "Easy Listening", 400), ("Country", "Folk", 500),
    ("Folk", "Rock", 200), ("Jazz", "Easy Listening", 300), ("Reggae", "Caribbean and Latin American", 500),
    ("Hip Hop", "Electronic", 200), ("Avant-Garde", "Electronic", 300), ("African", "Reggae", 200),
    ("Classical", "Heavy Metal", -800), ("Easy Listening", "Heavy Metal", -900),
    ("Easy Listening", "Hardcore", -900), ("Comedy", "Classical", -700),
    ("Blues Rock", "Hard Rock", 700), ("Blues Rock", "Electric Blues", 800),
    ("Folk Rock", "Contemporary Folk", 700), ("Folk Rock", "Country Rock", 600),
    ("Country Rock", "Southern Rock", 700), ("Rockabilly", "Rock and Roll", 800),
    ("Jazz Rock", "Progressive Rock", 600), ("Jazz Fusion", "Jazz-Funk", 800),
    ("Jazz-Funk", "Funk", 700), ("Acid Jazz", "Soul Jazz", 700), ("Nu Jazz", "Smooth Jazz", 500),
    ("Jazz Rap", "Acid Jazz", 600), ("Trip Hop", "Instrumental Hip Hop", 700),
    ("Hip Hop Soul", "Neo Soul", 700), ("New Jack Swing", "Contemporary R&B", 700),
    ("Synthpop", "Dance-Pop", 700), ("Electropop", "Dance-Pop", 700), ("Synthpop", "New Wave", 700),
    ("Dance-Pop", "Teen Pop", 600), ("Industrial Metal", "Alternative Metal", 700),
    ("Industrial Rock", "Noise Rock", 600), ("Rap Metal", "Nu Metal", 800),
    ("Rap Rock", "Alternative Metal", 600), ("Ska", "Ska Punk", 700), ("Ska Jazz", "Ska", 700),
    ("Dub", "Dub Music", 900), ("Dubstep", "Drum and Bass", 500),
    ("Grime", "Hardcore Hip Hop", 500), ("Reggaeton", "Dancehall", 700),
    ("Bossa Nova", "Latin Jazz", 700), ("Latin Jazz", "Salsa", 600), ("Cumbia Rap", "Cumbia", 700),
    ("Afrobeat", "Funk", 600), ("Afrobeat", "Highlife", 800), ("Cape Jazz", "Bebop", 500),
    ("African Hip Hop", "Conscious Hip Hop", 500), ("K-Pop", "Dance-Pop", 600),
    ("J-Pop", "Teen Pop", 500), ("Celtic Music", "Celtic Punk", 500),
    ("Celtic Music", "Celtic Metal", 400), ("Neofolk", "Dark Wave", 500),
    ("Ambient", "New-Age Music", 700), ("Chill Out", "Lounge Music", 700),
    ("Contemporary Classical", "Electroacoustic", 500), ("Opera", "Popera", 600),
    ("Classical Crossover", "Classical Music", 600), ("Gospel Blues", "Sacred Music", 400),
    ("Symphonic Metal", "Symphonic", 500), ("Neoclassical Metal", "Baroque", 300),
    ("Thrash Metal", "Crossover Thrash", 900),
    ("Hardcore Punk", "Metalcore", 700), ("Punk Rock", "Dance-Punk", 500),
    ("Garage Rock", "Garage Punk", 800), ("Psychedelic Rock", "Psychedelic Pop", 700),
    ("Psychedelic Rock", "Psychedelic Folk", 600), ("Shoegaze", "Dream Pop", 800),
    ("Soft Rock", "Adult Contemporary", 800), ("Power Pop", "Jangle Pop", 700),
]


# ---- Eras ------------------------------------------------------------------------------------

FIRST_DECADE, LAST_DECADE = 1900, 2020


def decade_id(start):
    return 10000 + start  # 11990: the 1990s


def half_id(start):
    return 20000 + start  # 21990: early 1990s, 21995: late 1990s


def build_eras():
    b = Builder("pmlib_list_type_eras")
    for d in range(FIRST_DECADE, LAST_DECADE + 1, 10):
        b.add(decade_id(d), "%ds" % d, None, (d, d + 9))
        for h, label in ((d, "Early"), (d + 5, "Late")):
            b.add(half_id(h), "%s %ds" % (label, d), decade_id(d), (h, h + 4))
            for y in range(h, h + 5):
                b.add(y, str(y), half_id(h), (y, y))
    return b


# Years this far apart or farther are simply unlike (the derivation gives years of different
# decades -500).
YEAR_HORIZON = 20


def year_score(delta):
    """1000 for the same year, 100 less for each year apart down to 0 at ten years, then 50 less a
    year down to -500 at twenty."""
    if delta <= 10:
        return 1000 - 100 * delta
    return -50 * (delta - 10)


def era_pairs():
    """Nearby eras that the hierarchy puts apart: neighbouring decades and half-decades, and
    every pair of years up to YEAR_HORIZON apart, graded by distance."""
    pairs = []
    decades = list(range(FIRST_DECADE, LAST_DECADE + 1, 10))
    for a in decades:
        for b, score in ((a + 10, 400), (a + 20, 0), (a + 30, -300)):
            if b <= LAST_DECADE:
                pairs.append([decade_id(a), decade_id(b), score])
    halves = list(range(FIRST_DECADE, LAST_DECADE + 10, 5))
    for a in halves:
        for step, score in ((1, 600), (2, 300), (3, 0)):
            b = a + 5 * step
            # Neighbours within one decade are siblings already.
            if b in halves and b // 10 != a // 10:
                pairs.append([half_id(a), half_id(b), score])
    # Years are graded by their distance alone, across half-decade and decade borders alike: a
    # hierarchy step would make 1994 as far from 1995 as from 2004.
    last_year = LAST_DECADE + 9
    for a in range(FIRST_DECADE, last_year + 1):
        for delta in range(1, YEAR_HORIZON + 1):
            b = a + delta
            if b <= last_year:
                pairs.append([a, b, year_score(delta)])
    return pairs


# ---- Tempos ----------------------------------------------------------------------------------

TEMPO_BANDS = [
    ("Slow", 10100, (1, 89), [("Very Slow", (1, 59)), ("Leisurely", (60, 74)),
                               ("Unhurried", (75, 89))]),
    ("Medium", 10200, (90, 129), [("Moderate", (90, 104)), ("Walking Pace", (105, 114)),
                                   ("Steady", (115, 129))]),
    ("Fast", 10300, (130, 300), [("Brisk", (130, 149)), ("Very Fast", (150, 179)),
                                  ("Frantic", (180, 300))]),
]


def build_tempos():
    b = Builder("pmlib_list_type_tempos")
    for name, top, rng, bands in TEMPO_BANDS:
        b.add(top, name, None, rng)
        for i, (band, (lo, hi)) in enumerate(bands, start=1):
            band_id = b.add(top + i, band, top, (lo, hi))
            for t in range(lo, hi + 1):
                b.add(t, "%d BPM" % t, band_id, (t, t))
    return b


# ---- Origins ---------------------------------------------------------------------------------

ORIGINS = [
    ("North America", [
        ("United States", ["California", "New York", "Tennessee", "Louisiana", "Texas", "Illinois",
                           "Michigan", "Georgia", "Washington", "Massachusetts", "Minnesota",
                           "Mississippi"]),
        ("Canada", ["Ontario", "Quebec", "British Columbia", "Nova Scotia"]),
    ]),
    ("Latin America", [
        ("Mexico", ["Jalisco", "Mexico City"]),
        ("Brazil", ["Rio de Janeiro", "São Paulo", "Bahia", "Pernambuco"]),
        ("Argentina", ["Buenos Aires"]), ("Colombia", []), ("Chile", []), ("Peru", []),
        ("Venezuela", []),
    ]),
    ("Caribbean", [
        ("Jamaica", ["Kingston"]), ("Cuba", ["Havana"]), ("Trinidad and Tobago", []),
        ("Puerto Rico", []), ("Dominican Republic", []), ("Haiti", []), ("Barbados", []),
    ]),
    ("Western Europe", [
        ("United Kingdom", ["England", "Scotland", "Wales", "Northern Ireland"]),
        ("Ireland", []), ("France", ["Île-de-France", "Brittany"]),
        ("Germany", ["Berlin", "Bavaria", "North Rhine-Westphalia"]), ("Netherlands", []),
        ("Belgium", []), ("Austria", []), ("Switzerland", []),
    ]),
    ("Northern Europe", [
        ("Sweden", []), ("Norway", []), ("Denmark", []), ("Finland", []), ("Iceland", []),
    ]),
    ("Southern Europe", [
        ("Italy", ["Naples"]), ("Spain", ["Andalusia", "Catalonia"]), ("Portugal", []),
        ("Greece", []),
    ]),
    ("Eastern Europe", [
        ("Russia", []), ("Poland", []), ("Ukraine", []), ("Czech Republic", []), ("Hungary", []),
        ("Romania", []), ("Serbia", []), ("Bulgaria", []),
    ]),
    ("Sub-Saharan Africa", [
        ("Nigeria", ["Lagos"]), ("Ghana", []), ("Senegal", []), ("Mali", []),
        ("South Africa", []), ("Kenya", []), ("Democratic Republic of the Congo", []),
        ("Ethiopia", []), ("Cameroon", []), ("Zimbabwe", []),
    ]),
    ("Middle East and North Africa", [
        ("Egypt", []), ("Morocco", []), ("Algeria", []), ("Lebanon", []), ("Turkey", []),
        ("Iran", []), ("Israel", []),
    ]),
    ("South Asia", [
        ("India", ["Punjab", "West Bengal", "Tamil Nadu", "Maharashtra"]), ("Pakistan", []),
        ("Bangladesh", []), ("Sri Lanka", []),
    ]),
    ("East Asia", [
        ("Japan", ["Tokyo", "Osaka", "Okinawa"]), ("South Korea", ["Seoul"]),
        ("China", ["Hong Kong"]), ("Taiwan", []), ("Mongolia", []),
    ]),
    ("Southeast Asia", [
        ("Indonesia", []), ("Philippines", []), ("Thailand", []), ("Vietnam", []),
        ("Malaysia", []),
    ]),
    ("Oceania", [
        ("Australia", ["New South Wales", "Victoria", "Queensland", "Western Australia"]),
        ("New Zealand", []), ("Fiji", []), ("Papua New Guinea", []),
    ]),
]

ORIGIN_PAIRS = [
    ("North America", "Western Europe", 300), ("Latin America", "Caribbean", 600),
    ("Latin America", "Southern Europe", 300), ("Western Europe", "Northern Europe", 600),
    ("Western Europe", "Southern Europe", 500), ("Western Europe", "Eastern Europe", 300),
    ("Northern Europe", "Eastern Europe", 300), ("Southern Europe", "Eastern Europe", 300),
    ("Sub-Saharan Africa", "Middle East and North Africa", 300),
    ("Middle East and North Africa", "South Asia", 200), ("South Asia", "Southeast Asia", 300),
    ("East Asia", "Southeast Asia", 500), ("Oceania", "North America", 200),
    ("United States", "United Kingdom", 500), ("United States", "Mexico", 400),
    ("United States", "Jamaica", 300), ("Canada", "United Kingdom", 500),
    ("Canada", "France", 400), ("Australia", "United Kingdom", 500),
    ("New Zealand", "United Kingdom", 400), ("Jamaica", "United Kingdom", 400),
    ("Brazil", "Portugal", 500), ("Spain", "Mexico", 400), ("Spain", "Argentina", 400),
    ("France", "Belgium", 700), ("Germany", "Austria", 800), ("Germany", "Switzerland", 700),
    ("Netherlands", "Belgium", 700), ("Cuba", "Puerto Rico", 700), ("Cuba", "Spain", 300),
    ("Haiti", "France", 300), ("Senegal", "France", 300), ("Algeria", "France", 300),
    ("Mali", "Senegal", 800), ("Ireland", "Scotland", 700), ("Turkey", "Greece", 500),
    ("Louisiana", "Haiti", 300), ("Quebec", "France", 600),
]


def build_origins():
    b = Builder("pmlib_list_type_origins")
    # Ids: region r is r * 10000, its c-th country adds c * 100, that country's a-th area adds a.
    for r, (region, countries) in enumerate(ORIGINS, start=1):
        region_id = b.add(r * 10000, region)
        for c, (country, areas) in enumerate(countries, start=1):
            country_id = b.add(region_id + c * 100, country, region_id)
            for a, area in enumerate(areas, start=1):
                b.add(country_id + a, area, country_id)
    return b


# ---- Artist types ----------------------------------------------------------------------------

ARTIST_TYPES = [
    ("Male", ["Male Vocalist", "Male Singer-Songwriter", "Male Rapper", "Male Instrumentalist",
              "Male Composer", "Male DJ"]),
    ("Female", ["Female Vocalist", "Female Singer-Songwriter", "Female Rapper",
                "Female Instrumentalist", "Female Composer", "Female DJ"]),
    ("Group", ["Male Group", "Female Group", "Band", "Duo", "Orchestra", "Choir", "Ensemble"]),
    ("Mixed", ["Mixed Duo", "Mixed Band", "Mixed Vocal Group", "Mixed Choir", "Collaboration"]),
]

ARTIST_TYPE_PAIRS = [
    ("Male", "Female", -300), ("Male", "Group", 0), ("Female", "Group", 0),
    ("Male", "Mixed", 100), ("Female", "Mixed", 100), ("Group", "Mixed", 600),
    ("Male Vocalist", "Female Vocalist", 200), ("Male Rapper", "Female Rapper", 300),
    ("Male Instrumentalist", "Female Instrumentalist", 500),
    ("Male Composer", "Female Composer", 500), ("Male DJ", "Female DJ", 500),
    ("Male Group", "Male Vocalist", 400), ("Female Group", "Female Vocalist", 400),
    ("Band", "Mixed Band", 800), ("Duo", "Mixed Duo", 800), ("Choir", "Mixed Choir", 800),
    ("Ensemble", "Orchestra", 800), ("Collaboration", "Duo", 400),
]


def build_two_level(list_type, table):
    """A list of tops and the finer elements below them: top t is t * 100, the finer add 1, 2, ..."""
    b = Builder(list_type)
    for t, (top, finer) in enumerate(table, start=1):
        top_id = b.add(t * 100, top)
        for f, name in enumerate(finer, start=1):
            b.add(top_id + f, name, top_id)
    return b


# ---- Moods -----------------------------------------------------------------------------------

MOODS = [
    ("Happy", ["Cheerful", "Joyful", "Playful", "Carefree"]),
    ("Sad", ["Sorrowful", "Heartbroken", "Mournful", "Gloomy"]),
    ("Calm", ["Serene", "Relaxed", "Soothing", "Meditative"]),
    ("Energetic", ["Lively", "Driving", "Bouncy", "Vigorous"]),
    ("Romantic", ["Loving", "Passionate", "Intimate", "Devoted"]),
    ("Angry", ["Furious", "Hostile", "Bitter", "Rebellious"]),
    ("Melancholic", ["Wistful", "Nostalgic", "Longing", "Reflective"]),
    ("Dark", ["Ominous", "Menacing", "Haunting", "Sinister"]),
    ("Uplifting", ["Hopeful", "Inspiring", "Triumphant", "Euphoric"]),
    ("Dreamy", ["Ethereal", "Hazy", "Floating", "Hypnotic"]),
    ("Tense", ["Anxious", "Nervous", "Suspenseful", "Restless"]),
    ("Sensual", ["Seductive", "Sultry", "Steamy", "Smooth"]),
    ("Aggressive", ["Fierce", "Brutal", "Pounding", "Intense"]),
    ("Peaceful", ["Tranquil", "Gentle", "Pastoral", "Still"]),
    ("Festive", ["Celebratory", "Partying", "Carnival", "Jubilant"]),
    ("Mysterious", ["Enigmatic", "Eerie", "Cryptic", "Otherworldly"]),
    ("Epic", ["Majestic", "Heroic", "Grand", "Cinematic"]),
    ("Groovy", ["Funky", "Swinging", "Laid-back", "Rhythmic"]),
    ("Humorous", ["Silly", "Witty", "Quirky", "Ironic"]),
    ("Spiritual", ["Devotional", "Reverent", "Transcendent", "Solemn"]),
    ("Confident", ["Swaggering", "Bold", "Defiant", "Proud"]),
    ("Tender", ["Sweet", "Affectionate", "Innocent", "Delicate"]),
    ("Lonely", ["Isolated", "Desolate", "Forlorn", "Homesick"]),
    ("Sophisticated", ["Elegant", "Refined", "Urbane", "Classy"]),
    ("Raw", ["Gritty", "Rough", "Unpolished", "Earthy"]),
]

MOOD_PAIRS = [
    # Kindred moods under different tops.
    ("Happy", "Uplifting", 700), ("Happy", "Festive", 700), ("Happy", "Energetic", 400),
    ("Happy", "Humorous", 500), ("Sad", "Melancholic", 800), ("Sad", "Lonely", 700),
    ("Calm", "Peaceful", 900), ("Calm", "Dreamy", 600), ("Energetic", "Festive", 600),
    ("Energetic", "Aggressive", 300), ("Romantic", "Sensual", 700), ("Romantic", "Tender", 800),
    ("Angry", "Aggressive", 800), ("Angry", "Raw", 400), ("Melancholic", "Lonely", 700),
    ("Dark", "Mysterious", 600), ("Dark", "Tense", 500), ("Uplifting", "Epic", 600),
    ("Uplifting", "Spiritual", 400), ("Dreamy", "Mysterious", 400), ("Sensual", "Groovy", 400),
    ("Sensual", "Sophisticated", 400), ("Groovy", "Festive", 500), ("Confident", "Epic", 400),
    ("Confident", "Energetic", 400), ("Spiritual", "Peaceful", 500), ("Raw", "Aggressive", 500),
    ("Sophisticated", "Calm", 300),
    # Opposites.
    ("Happy", "Sad", -900), ("Happy", "Melancholic", -600), ("Happy", "Dark", -700),
    ("Happy", "Lonely", -700), ("Calm", "Aggressive", -900), ("Calm", "Tense", -800),
    ("Calm", "Angry", -900), ("Peaceful", "Aggressive", -1000), ("Peaceful", "Angry", -900),
    ("Energetic", "Calm", -600), ("Energetic", "Sad", -500), ("Uplifting", "Dark", -700),
    ("Uplifting", "Sad", -700), ("Tender", "Aggressive", -800), ("Romantic", "Angry", -700),
    ("Festive", "Lonely", -800), ("Humorous", "Spiritual", -400),
    ("Sophisticated", "Raw", -600),
    # Finer moods that sit close across tops.
    ("Nostalgic", "Homesick", 700), ("Relaxed", "Laid-back", 800),
    ("Euphoric", "Celebratory", 700), ("Haunting", "Eerie", 800), ("Furious", "Fierce", 800),
    ("Defiant", "Rebellious", 900), ("Smooth", "Elegant", 600), ("Gritty", "Brutal", 500),
    ("Gentle", "Delicate", 800), ("Tranquil", "Serene", 900), ("Mournful", "Solemn", 600),
    ("Heartbroken", "Longing", 700), ("Triumphant", "Heroic", 800), ("Hypnotic", "Meditative", 600),
    ("Restless", "Driving", 400), ("Playful", "Silly", 700), ("Sweet", "Loving", 700),
    ("Desolate", "Gloomy", 700),
]


# ---- Main ------------------------------------------------------------------------------------


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    tree_path, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)

    genres = build_genres(tree_path)
    attach_aliases(genres, GENRE_ALIASES)
    write_document(os.path.join(out_dir, "genres.json"), [genres.doc()],
                   [{"name": "pmlib_correlates_genre", "list": genres.type,
                     "pairs": genres.pairs(GENRE_PAIRS)}],
                   locale={"language": "en", "region": "US", "script": "Latn"})

    eras = build_eras()
    write_document(os.path.join(out_dir, "eras.json"), [eras.doc()],
                   [{"name": "pmlib_correlates_era", "list": eras.type, "pairs": era_pairs()}])

    tempos = build_tempos()
    write_document(os.path.join(out_dir, "tempos.json"), [tempos.doc()], [])

    origins = build_origins()
    write_document(os.path.join(out_dir, "origins.json"), [origins.doc()],
                   [{"name": "pmlib_correlates_origin", "list": origins.type,
                     "pairs": origins.pairs(ORIGIN_PAIRS)}])

    types = build_two_level("pmlib_list_type_artist_types", ARTIST_TYPES)
    write_document(os.path.join(out_dir, "artist_types.json"), [types.doc()],
                   [{"name": "pmlib_correlates_arttype", "list": types.type,
                     "pairs": types.pairs(ARTIST_TYPE_PAIRS)}])

    moods = build_two_level("pmlib_list_type_moods", MOODS)
    write_document(os.path.join(out_dir, "moods.json"), [moods.doc()],
                   [{"name": "pmlib_correlates_mood", "list": moods.type,
                     "pairs": moods.pairs(MOOD_PAIRS)}])

    for name, b in (("genres", genres), ("eras", eras), ("tempos", tempos), ("origins", origins),
                    ("artist types", types), ("moods", moods)):
        print("%-13s %4d elements" % (name, len(b.elements)))


if __name__ == "__main__":
    main()
