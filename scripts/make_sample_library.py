#!/usr/bin/python3
"""Writes the built-in sample library of pmplaylist (data/sample/library.jsonl).

The tracks (titles, artists, albums) are real: they are taken from the Chinook sample database
(MIT, see data/README.md), album by album, for the albums listed in ALBUMS below. Everything else
is added here and is illustrative: the release years are plausible ones, the genres are names of
the built-in genre list (data/lists/genres.json) chosen for each album, the origins and artist
types are names of the built-in lists, and the tempos and moods are drawn per track from ranges
and mood sets chosen for each album, with a fixed seed so that every run writes the same file.
Run it once after changing this file; the build reads only its output.

    /usr/bin/python3 scripts/make_sample_library.py path/to/chinook_tracks.csv data/sample
"""

import csv
import hashlib
import json
import os
import sys

# One entry per album: Chinook artist, Chinook album, Chinook genre of the tracks to take (None:
# all), then what we add: year, genre, origin and artist type (names of the built-in lists), the
# tempo range in beats per minute, and two or three moods (names of the mood list). "artists"
# names the members of a collaboration; "artist" replaces the credited name where Chinook's
# spelling is wrong.
ALBUMS = [
    # Rock
    dict(artist="AC/DC", album="For Those About To Rock We Salute You", year=1981,
         genre="Hard Rock", origin="Australia", type="Band", tempo=(110, 150),
         moods=["Energetic", "Confident", "Aggressive"]),
    dict(artist="Led Zeppelin", album="Led Zeppelin I", year=1969, genre="Hard Rock",
         origin="England", type="Band", tempo=(80, 140), moods=["Raw", "Energetic", "Dark"]),
    dict(artist="Led Zeppelin", album="IV", year=1971, genre="Hard Rock", origin="England",
         type="Band", tempo=(70, 150), moods=["Epic", "Energetic", "Mysterious"]),
    dict(artist="Pink Floyd", album="Dark Side Of The Moon", year=1973, genre="Progressive Rock",
         origin="England", type="Band", tempo=(60, 120), moods=["Dreamy", "Melancholic", "Epic"]),
    dict(artist="Queen", album="News Of The World", year=1977, genre="Rock", origin="England",
         type="Band", tempo=(80, 150), moods=["Triumphant", "Confident", "Playful"]),
    dict(artist="The Doors", album="The Doors", year=1967, genre="Psychedelic Rock",
         origin="California", type="Band", tempo=(90, 140), moods=["Hypnotic", "Dark", "Sensual"]),
    dict(artist="Jimi Hendrix", album="Are You Experienced?", year=1967,
         genre="Psychedelic Rock", origin="Washington", type="Male Instrumentalist",
         tempo=(80, 150), moods=["Hazy", "Energetic", "Bold"]),
    dict(artist="Nirvana", album="Nevermind", year=1991, genre="Grunge", origin="Washington",
         type="Band", tempo=(100, 160), moods=["Angry", "Raw", "Melancholic"]),
    dict(artist="Pearl Jam", album="Ten", year=1991, genre="Grunge", origin="Washington",
         type="Band", tempo=(80, 140), moods=["Intense", "Melancholic", "Defiant"]),
    dict(artist="Alice In Chains", album="Facelift", year=1990, genre="Alternative Metal",
         origin="Washington", type="Band", tempo=(80, 130), moods=["Dark", "Gloomy", "Aggressive"]),
    dict(artist="Soundgarden", album="A-Sides", year=1997, genre="Grunge", origin="Washington",
         type="Band", tempo=(80, 140), moods=["Dark", "Intense", "Hypnotic"]),
    dict(artist="Red Hot Chili Peppers", album="Californication", year=1999,
         genre="Alternative Rock", origin="California", type="Band", tempo=(80, 130),
         moods=["Groovy", "Wistful", "Energetic"]),
    dict(artist="R.E.M.", album="New Adventures In Hi-Fi", year=1996, genre="Alternative Rock",
         origin="Georgia", type="Band", tempo=(70, 130), moods=["Reflective", "Melancholic"]),
    dict(artist="R.E.M. Feat. Kate Pearson", album="Out Of Time", year=1991,
         genre="Jangle Pop", origin="Georgia", type="Collaboration", tempo=(70, 130),
         moods=["Cheerful", "Wistful", "Reflective"],
         credit="R.E.M. feat. Kate Pierson", artists=["R.E.M.", "Kate Pierson"]),
    dict(artist="U2", album="War", year=1983, genre="Post-Punk", origin="Ireland", type="Band",
         tempo=(100, 150), moods=["Defiant", "Hopeful", "Intense"]),
    dict(artist="U2", album="Achtung Baby", year=1991, genre="Alternative Rock",
         origin="Ireland", type="Band", tempo=(80, 130), moods=["Dark", "Passionate", "Hypnotic"]),
    dict(artist="The Police", album="The Police Greatest Hits", year=1992, genre="New Wave",
         origin="England", type="Band", tempo=(90, 160), moods=["Lively", "Tense", "Groovy"]),
    dict(artist="Van Halen", album="Van Halen", year=1978, genre="Hard Rock",
         origin="California", type="Band", tempo=(110, 170), moods=["Energetic", "Swaggering"]),
    dict(artist="Guns N' Roses", album="Appetite for Destruction", year=1987, genre="Hard Rock",
         origin="California", type="Band", tempo=(100, 170), moods=["Aggressive", "Rebellious"]),
    dict(artist="Foo Fighters", album="The Colour And The Shape", year=1997, genre="Post-Grunge",
         origin="Washington", type="Band", tempo=(100, 170), moods=["Energetic", "Longing"]),
    dict(artist="Deep Purple", album="Machine Head", year=1972, genre="Hard Rock",
         origin="England", type="Band", tempo=(100, 160), moods=["Energetic", "Driving"]),
    dict(artist="Santana", album="Supernatural", year=1999, genre="Pop Rock",
         origin="California", type="Band", tempo=(90, 130), moods=["Sensual", "Festive"]),
    dict(artist="Creedence Clearwater Revival", album="Chronicle, Vol. 1", year=1976,
         genre="Southern Rock", origin="California", type="Band", tempo=(100, 160),
         moods=["Earthy", "Lively", "Carefree"]),
    dict(artist="Marillion", album="Misplaced Childhood", year=1985, genre="New Prog",
         origin="England", type="Band", tempo=(60, 130), moods=["Nostalgic", "Epic"]),
    dict(artist="Alanis Morissette", album="Jagged Little Pill", year=1995,
         genre="Alternative Rock", origin="Ontario", type="Female Singer-Songwriter",
         tempo=(80, 140), moods=["Angry", "Bitter", "Confident"]),
    dict(artist="Green Day", album="American Idiot", year=2004, genre="Pop Punk",
         origin="California", type="Band", tempo=(120, 190), moods=["Rebellious", "Energetic"]),
    dict(artist="The Clash", album="The Singles", year=1991, genre="Punk Rock",
         origin="England", type="Band", tempo=(110, 180), moods=["Rebellious", "Raw", "Defiant"]),
    dict(artist="Faith No More", album="Angel Dust", year=1992, genre="Alternative Metal",
         origin="California", type="Band", tempo=(80, 160), moods=["Quirky", "Aggressive"]),
    dict(artist="Men At Work", album="The Best Of Men At Work", year=1996, genre="New Wave",
         origin="Victoria", type="Band", tempo=(100, 150), moods=["Playful", "Lively"]),
    dict(artist="Page & Plant", album="Walking Into Clarksdale", year=1998, genre="Rock",
         origin="England", type="Collaboration", tempo=(70, 130),
         moods=["Reflective", "Earthy", "Longing"], artists=["Jimmy Page", "Robert Plant"]),
    dict(artist="Frank Zappa & Captain Beefheart", album="Bongo Fury", year=1975,
         genre="Experimental Rock", origin="California", type="Collaboration", tempo=(80, 160),
         moods=["Quirky", "Humorous", "Raw"], artists=["Frank Zappa", "Captain Beefheart"]),
    dict(artist="Rush", album="Retrospective I (1974-1980)", year=1997,
         genre="Progressive Rock", origin="Ontario", type="Band", tempo=(100, 170),
         moods=["Epic", "Energetic", "Inspiring"]),
    dict(artist="BackBeat", album="BackBeat Soundtrack", year=1994, genre="Rock and Roll",
         origin="United States", type="Band", tempo=(130, 190), moods=["Energetic", "Carefree"]),
    # Metal
    dict(artist="Metallica", album="Master Of Puppets", year=1986, genre="Thrash Metal",
         origin="California", type="Band", tempo=(120, 220), moods=["Aggressive", "Furious"]),
    dict(artist="Metallica", album="Black Album", year=1991, genre="Heavy Metal",
         origin="California", type="Band", tempo=(80, 140), moods=["Dark", "Menacing", "Epic"]),
    dict(artist="Iron Maiden", album="Powerslave", year=1984, genre="Traditional Heavy Metal",
         origin="England", type="Band", tempo=(120, 190), moods=["Epic", "Heroic", "Energetic"]),
    dict(artist="Iron Maiden", album="The Number of The Beast", year=1982, genre="Heavy Metal",
         origin="England", type="Band", tempo=(120, 190), moods=["Sinister", "Energetic"]),
    dict(artist="Black Sabbath", album="Black Sabbath", year=1970, genre="Doom Metal",
         origin="England", type="Band", tempo=(60, 120), moods=["Ominous", "Dark", "Haunting"]),
    dict(artist="Motörhead", album="Ace Of Spades", year=1980, genre="Speed Metal",
         origin="England", type="Band", tempo=(150, 220), moods=["Aggressive", "Raw"]),
    dict(artist="System Of A Down", album="Mezmerize", year=2005, genre="Alternative Metal",
         origin="California", type="Band", tempo=(90, 200), moods=["Furious", "Quirky", "Tense"]),
    dict(artist="Judas Priest", album="Living After Midnight", year=1997, genre="Heavy Metal",
         origin="England", type="Band", tempo=(110, 180), moods=["Energetic", "Proud"]),
    dict(artist="Apocalyptica", album="Plays Metallica By Four Cellos", year=1996,
         genre="Symphonic Metal", origin="Finland", type="Ensemble", tempo=(70, 160),
         moods=["Majestic", "Dark", "Intense"]),
    dict(artist="Ozzy Osbourne", album="Speak of the Devil", year=1982, genre="Heavy Metal",
         origin="England", type="Male Vocalist", tempo=(100, 170), moods=["Dark", "Energetic"]),
    dict(artist="Mötley Crüe", album="Motley Crue Greatest Hits", year=1998, genre="Glam Metal",
         origin="California", type="Band", tempo=(100, 160), moods=["Partying", "Swaggering"]),
    # Blues
    dict(artist="Stevie Ray Vaughan & Double Trouble", album="In Step", year=1989,
         genre="Texas Blues", origin="Texas", type="Band", tempo=(80, 150),
         moods=["Raw", "Groovy", "Passionate"]),
    dict(artist="Buddy Guy", album="The Best Of Buddy Guy - The Millenium Collection", year=2001,
         genre="Chicago Blues", origin="Illinois", type="Male Instrumentalist", tempo=(60, 130),
         moods=["Gritty", "Sorrowful", "Passionate"]),
    dict(artist="Eric Clapton", album="Unplugged", chinook_genre="Blues", year=1992,
         genre="British Blues", origin="England", type="Male Instrumentalist", tempo=(60, 120),
         moods=["Relaxed", "Reflective", "Sorrowful"]),
    dict(artist="The Black Crowes", album="Live [Disc 1]", year=2002, genre="Blues Rock",
         origin="Georgia", type="Band", tempo=(80, 140), moods=["Swaggering", "Earthy"]),
    # Jazz
    dict(artist="Miles Davis", album="Miles Ahead", year=1957, genre="Cool Jazz",
         origin="Illinois", type="Male Instrumentalist", tempo=(60, 140),
         moods=["Sophisticated", "Relaxed", "Wistful"]),
    dict(artist="Spyro Gyra", album="Morning Dance", year=1979, genre="Jazz Fusion",
         origin="New York", type="Band", tempo=(90, 130), moods=["Carefree", "Smooth"]),
    dict(artist="Gene Krupa", album="Up An' Atom", year=1946, genre="Swing", origin="Illinois",
         type="Male Instrumentalist", tempo=(120, 220), moods=["Swinging", "Lively", "Festive"]),
    dict(artist="Billy Cobham", album="The Best Of Billy Cobham", year=1980, genre="Jazz Fusion",
         origin="New York", type="Male Instrumentalist", tempo=(90, 170),
         moods=["Energetic", "Groovy"]),
    dict(artist="Incognito", album="Blue Moods", year=1997, genre="Acid Jazz", origin="England",
         type="Band", tempo=(90, 120), moods=["Groovy", "Smooth", "Laid-back"]),
    # Brazil
    dict(artist="Antônio Carlos Jobim", album="Warner 25 Anos", year=1993, genre="Bossa Nova",
         origin="Rio de Janeiro", type="Male Composer", tempo=(60, 130),
         moods=["Relaxed", "Romantic", "Wistful"]),
    dict(artist="Toquinho & Vinícius", album="Vinícius De Moraes - Sem Limite", year=2001,
         genre="Bossa Nova", origin="Rio de Janeiro", type="Collaboration", tempo=(60, 120),
         moods=["Romantic", "Tender", "Nostalgic"], artists=["Toquinho", "Vinícius de Moraes"]),
    dict(artist="Chico Science & Nação Zumbi", album="Da Lama Ao Caos", year=1994,
         genre="Maracatu", origin="Pernambuco", type="Band", tempo=(90, 140),
         moods=["Rebellious", "Rhythmic", "Raw"]),
    dict(artist="Marisa Monte", album="Barulhinho Bom", year=1996,
         genre="Música Popular Brasileira", origin="Rio de Janeiro", type="Female Vocalist",
         tempo=(70, 130), moods=["Tender", "Sensual", "Cheerful"]),
    dict(artist="Elis Regina", album="Elis Regina-Minha História", year=1993,
         genre="Música Popular Brasileira", origin="Brazil", type="Female Vocalist",
         tempo=(60, 130), moods=["Passionate", "Nostalgic"]),
    dict(artist="Legião Urbana", album="Mais Do Mesmo", year=1998, genre="Brazilian Rock",
         origin="Brazil", type="Band", tempo=(90, 150), moods=["Melancholic", "Defiant"]),
    dict(artist="Os Paralamas Do Sucesso", album="Acústico MTV", year=1999,
         genre="Brazilian Rock", origin="Rio de Janeiro", type="Band", tempo=(90, 140),
         moods=["Lively", "Carefree"]),
    dict(artist="Jorge Ben", album="Jorge Ben Jor 25 Anos", year=1988, genre="Samba Rock",
         origin="Rio de Janeiro", type="Male Singer-Songwriter", tempo=(100, 140),
         moods=["Festive", "Groovy", "Joyful"]),
    dict(artist="Olodum", album="Olodum", year=1992, genre="Axé", origin="Bahia",
         type="Ensemble", tempo=(100, 140), moods=["Carnival", "Rhythmic", "Celebratory"]),
    dict(artist="Zeca Pagodinho", album="Ao Vivo [IMPORT]", year=1999, genre="Pagode",
         origin="Rio de Janeiro", type="Male Vocalist", tempo=(90, 130),
         moods=["Festive", "Laid-back"]),
    dict(artist="Caetano Veloso", album="Prenda Minha", year=1998, genre="Tropicalia",
         origin="Bahia", type="Male Singer-Songwriter", tempo=(60, 130),
         moods=["Tender", "Reflective", "Playful"]),
    dict(artist="Os Mutantes", album="Minha História", year=1993, genre="Tropicalia",
         origin="São Paulo", type="Band", tempo=(80, 150), moods=["Quirky", "Hazy", "Playful"]),
    dict(artist="Planet Hemp", album="Os Cães Ladram Mas A Caravana Não Pára", year=1997,
         genre="Rap Rock", origin="Rio de Janeiro", type="Band", tempo=(85, 110),
         moods=["Rebellious", "Defiant"]),
    # Soul, funk, pop, reggae, hip hop
    dict(artist="Amy Winehouse", album="Back to Black", year=2006, genre="Soul",
         origin="England", type="Female Vocalist", tempo=(60, 130),
         moods=["Heartbroken", "Sultry", "Bitter"]),
    dict(artist="Amy Winehouse", album="Frank", year=2003, genre="Vocal Jazz", origin="England",
         type="Female Vocalist", tempo=(70, 120), moods=["Sultry", "Witty", "Smooth"]),
    dict(artist="James Brown", album="Sex Machine", year=1970, genre="Funk", origin="Georgia",
         type="Male Vocalist", tempo=(100, 130), moods=["Funky", "Energetic", "Swaggering"]),
    dict(artist="Marvin Gaye", album="Seek And Shall Find: More Of The Best (1963-1981)",
         year=1994, genre="Soul", origin="Michigan", type="Male Vocalist", tempo=(70, 130),
         moods=["Romantic", "Smooth", "Sensual"]),
    dict(artist="Jamiroquai", album="The Return Of The Space Cowboy", year=1994,
         genre="Acid Jazz", origin="England", type="Band", tempo=(95, 125),
         moods=["Funky", "Groovy", "Confident"]),
    dict(artist="Frank Sinatra", album="My Way: The Best Of Frank Sinatra [Disc 1]", year=1997,
         genre="Traditional Pop Music", origin="United States", type="Male Vocalist",
         tempo=(60, 140), moods=["Romantic", "Sophisticated", "Swinging"]),
    dict(artist="UB40", album="UB40 The Best Of - Volume Two [UK]", year=1995,
         genre="Reggae Fusion", origin="England", type="Band", tempo=(70, 100),
         moods=["Laid-back", "Romantic", "Relaxed"]),
    dict(artist="Cidade Negra", album="Acústico MTV [Live]", year=1999, genre="Reggae",
         origin="Rio de Janeiro", type="Band", tempo=(70, 100), moods=["Laid-back", "Hopeful"]),
    dict(artist="House Of Pain", album="House of Pain", year=1992, genre="West Coast Hip Hop",
         origin="California", type="Male Group", tempo=(85, 110),
         moods=["Partying", "Swaggering", "Aggressive"]),
    dict(artist="Body Count", album="Body Count", year=1992, genre="Rap Metal",
         origin="California", type="Band", tempo=(90, 180), moods=["Furious", "Hostile"]),
    # World
    dict(artist="Habib Koité and Bamada", album="Muso Ko", year=1995, genre="African",
         origin="Mali", type="Band", tempo=(80, 130), moods=["Joyful", "Earthy"]),
    dict(artist="Karsh Kale", album="Realize", year=2001, genre="Asian Underground",
         origin="United States", type="Male DJ", tempo=(90, 140), moods=["Hypnotic", "Ethereal"]),
    # Classical: one or two tracks an album, artists are the orchestra and its conductor
    dict(artist="Yo-Yo Ma", album="Bach: The Cello Suites", year=1983, genre="Baroque",
         origin="United States", type="Male Instrumentalist", tempo=(60, 110),
         moods=["Serene", "Reflective"]),
    dict(artist="Wilhelm Kempff", album="Bach: Goldberg Variations", year=1970, genre="Baroque",
         origin="Germany", type="Male Instrumentalist", tempo=(60, 110),
         moods=["Meditative", "Elegant"]),
    dict(artist="Berliner Philharmoniker & Herbert Von Karajan",
         album="Mozart: Symphonies Nos. 40 & 41", year=1970, genre="Symphony", origin="Berlin",
         type="Orchestra", tempo=(70, 140), moods=["Elegant", "Majestic"],
         artists=["Berliner Philharmoniker", "Herbert von Karajan"]),
    dict(artist="Anne-Sophie Mutter, Herbert Von Karajan & Wiener Philharmoniker",
         album="Vivaldi: The Four Seasons", year=1984, genre="Concerto", origin="Austria",
         type="Collaboration", tempo=(80, 150), moods=["Lively", "Pastoral"],
         artists=["Anne-Sophie Mutter", "Herbert von Karajan", "Wiener Philharmoniker"]),
    dict(artist="English Concert & Trevor Pinnock", album="Pachelbel: Canon & Gigue", year=1983,
         genre="Baroque Music", origin="England", type="Ensemble", tempo=(50, 90),
         moods=["Serene", "Gentle"], artists=["The English Concert", "Trevor Pinnock"]),
    dict(artist="London Symphony Orchestra & Sir Charles Mackerras",
         album="Tchaikovsky: The Nutcracker", year=1986, genre="Ballet", origin="England",
         type="Orchestra", tempo=(70, 140), moods=["Playful", "Delicate"],
         artists=["London Symphony Orchestra", "Sir Charles Mackerras"]),
    dict(artist="Boston Symphony Orchestra & Seiji Ozawa", album="Carmina Burana", year=1969,
         genre="Cantata", origin="Massachusetts", type="Orchestra", tempo=(60, 140),
         moods=["Epic", "Ominous"], artists=["Boston Symphony Orchestra", "Seiji Ozawa"]),
    dict(artist="Chicago Symphony Orchestra & Fritz Reiner", album="Scheherazade", year=1960,
         genre="Orchestral", origin="Illinois", type="Orchestra", tempo=(60, 130),
         moods=["Mysterious", "Grand"], artists=["Chicago Symphony Orchestra", "Fritz Reiner"]),
    dict(artist="Michael Tilson Thomas & San Francisco Symphony",
         album="Berlioz: Symphonie Fantastique", year=1998, genre="Symphony",
         origin="California", type="Orchestra", tempo=(60, 150), moods=["Cinematic", "Tense"],
         artists=["Michael Tilson Thomas", "San Francisco Symphony"]),
    dict(artist="Maurizio Pollini", album="Beethoven Piano Sonatas: Moonlight & Pastorale",
         year=1992, genre="Sonata", origin="Italy", type="Male Instrumentalist", tempo=(50, 100),
         moods=["Melancholic", "Still"]),
    dict(artist="Choir Of Westminster Abbey & Simon Preston",
         album="Palestrina: Missa Papae Marcelli & Allegri: Miserere", year=1986, genre="Mass",
         origin="England", type="Choir", tempo=(40, 70), moods=["Reverent", "Transcendent"],
         artists=["Choir of Westminster Abbey", "Simon Preston"]),
    dict(artist="Alberto Turco & Nova Schola Gregoriana",
         album="Adorate Deum: Gregorian Chant from the Proper of the Mass", year=1993,
         genre="Gregorian Chant", origin="Italy", type="Choir", tempo=(40, 60),
         moods=["Solemn", "Meditative"], artists=["Alberto Turco", "Nova Schola Gregoriana"]),
    dict(artist="Emerson String Quartet",
         album="Schubert: The Late String Quartets & String Quintet (3 CD's)", year=1988,
         genre="String Quartet", origin="New York", type="Ensemble", tempo=(60, 120),
         moods=["Wistful", "Intimate"]),
    dict(artist="Itzhak Perlman",
         album="Great Recordings of the Century: Paganini's 24 Caprices", year=1972,
         genre="Classical", origin="Israel", type="Male Instrumentalist", tempo=(90, 170),
         moods=["Vigorous", "Bold"]),
    dict(artist="Luciano Pavarotti", album="Pavarotti's Opera Made Easy", year=1993,
         genre="Opera", origin="Italy", type="Male Vocalist", tempo=(50, 110),
         moods=["Passionate", "Grand"]),
    dict(artist="Sir Georg Solti, Sumi Jo & Wiener Philharmoniker",
         album="Mozart Gala: Famous Arias", year=1991, genre="Opera", origin="Austria",
         type="Collaboration", tempo=(60, 120), moods=["Elegant", "Joyful"],
         artists=["Sir Georg Solti", "Sumi Jo", "Wiener Philharmoniker"]),
    dict(artist="Edo de Waart & San Francisco Symphony", album="Adams, John: The Chairman Dances",
         year=1987, genre="Contemporary Classical", origin="California", type="Orchestra",
         tempo=(90, 140), moods=["Playful", "Hypnotic"],
         artists=["Edo de Waart", "San Francisco Symphony"]),
    dict(artist="Philip Glass Ensemble",
         album="Koyaanisqatsi (Soundtrack from the Motion Picture)", year=1983,
         genre="Modern Classical", origin="New York", type="Ensemble", tempo=(60, 120),
         moods=["Hypnotic", "Ominous"]),
    dict(artist="The King's Singers", album="English Renaissance", year=1990,
         genre="Classical Music", origin="England", type="Male Group", tempo=(50, 100),
         moods=["Serene", "Elegant"]),
]

# At most this many tracks of an album (the first ones), so that long compilations do not crowd
# out the rest.
TRACKS_PER_ALBUM = 12

# Mood profiles (a weighted mix of mood ids) are given to every third track, so that the sample
# has tracks with and without one.
PROFILE_EVERY = 3


def stable_int(text, modulo):
    """A number from 0 to modulo - 1 that depends only on the text (the same on every run)."""
    return int(hashlib.sha256(text.encode("utf-8")).hexdigest()[:12], 16) % modulo


def list_ids(path, list_type):
    """Display name (lower case) to id of one list of a list data document."""
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    for lst in document["lists"]:
        if lst["type"] == list_type:
            return {e["display"].lower(): e["id"] for e in lst["elements"]}
    raise SystemExit("%s: no list %s" % (path, list_type))


def path_part(text):
    return "".join("-" if c in '/\\:*?"<>|' else c for c in text).strip()


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    source, out_dir = sys.argv[1], sys.argv[2]
    lists_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "lists")
    checks = {
        "genre": list_ids(os.path.join(lists_dir, "genres.json"), "pmlib_list_type_genres"),
        "origin": list_ids(os.path.join(lists_dir, "origins.json"), "pmlib_list_type_origins"),
        "type": list_ids(os.path.join(lists_dir, "artist_types.json"),
                         "pmlib_list_type_artist_types"),
    }
    moods = list_ids(os.path.join(lists_dir, "moods.json"), "pmlib_list_type_moods")

    with open(source, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    by_album = {}
    for row in rows:
        by_album.setdefault((row["Artist"], row["Album"]), []).append(row)

    out = []
    for album in ALBUMS:
        for field, names in checks.items():
            if album[field].lower() not in names:
                raise SystemExit("%s: '%s' is not in the %s list" % (album["album"], album[field],
                                                                     field))
        for mood in album["moods"]:
            if mood.lower() not in moods:
                raise SystemExit("%s: mood '%s' is not in the mood list" % (album["album"], mood))
        tracks = by_album.get((album["artist"], album["album"]))
        if not tracks:
            raise SystemExit("no Chinook tracks for %s / %s" % (album["artist"], album["album"]))
        wanted_genre = album.get("chinook_genre")
        tracks = [t for t in tracks if wanted_genre is None or t["Genre"] == wanted_genre]
        tracks.sort(key=lambda t: int(t["TrackId"]))
        tracks = tracks[:TRACKS_PER_ALBUM]
        credit = album.get("credit", album["artist"])
        low, high = album["tempo"]
        for number, t in enumerate(tracks, 1):
            ident = "t%d" % int(t["TrackId"])
            mood_names = album["moods"]
            mood = mood_names[stable_int(ident + "mood", len(mood_names))]
            track = {"ident": ident, "title": t["Title"]}
            if "artists" in album:
                track["artist"] = credit
                track["artists"] = album["artists"]
            else:
                track["artist"] = credit
            track.update({
                "album": album["album"],
                "genre": album["genre"],
                "year": album["year"],
                "origin": album["origin"],
                "artist_type": album["type"],
                "mood": mood,
            })
            if number % PROFILE_EVERY == 1:
                # The track's own mood leads, the album's other moods follow with less weight.
                weights = [60, 30, 10]
                order = [mood] + [m for m in mood_names if m != mood]
                track["mood_profile"] = ",".join(
                    "%d:%d" % (moods[m.lower()], w) for m, w in zip(order, weights))
            track["tempo"] = low + stable_int(ident + "tempo", high - low + 1)
            track["path"] = "%s/%s/%02d %s.mp3" % (path_part(credit), path_part(album["album"]),
                                                   number, path_part(t["Title"]))
            out.append(track)

    os.makedirs(out_dir, exist_ok=True)
    target = os.path.join(out_dir, "library.jsonl")
    with open(target, "w", encoding="utf-8") as f:
        for track in out:
            f.write(json.dumps(track, ensure_ascii=False) + "\n")
    print("%s: %d tracks, %d albums" % (target, len(out), len(ALBUMS)))


if __name__ == "__main__":
    main()
