#!/usr/bin/python3
"""Fails when an #include points against the one-way dependencies of ARCHITECTURE.md, or a header
lacks the one form of include guard.

    check_includes.py SOURCE_DIR     scans the tree; prints each forbidden include, exit status 1
    check_includes.py --self-test    runs the rules over small made-up trees

Every file belongs to an area: a subsystem folder of src/ (src/core, src/frame, ...), the public
headers (pmlib), or a top folder (manager, cli, tracks, bench, fuzz, examples, tests). An include
is resolved the way the build finds it (beside the including file, then under each folder that is
an include directory somewhere in the build) and its area must be one the including area may use.
A header's guard is PMLIB_ and its path in capitals, with "src/" and "include/pmlib/" left out and
every "/" and "." an underscore, ending in an underscore: PMLIB_FRAME_PLAYLIST_API_CALL_H_.
"""

import os
import re
import sys
import tempfile

# The module's subsystems, lowest first: each may include those before it. Persistence and
# vibemap sit on everything up to generation, and on neither of each other.
LAYERS = ["src/core", "src/frame", "src/attributes", "src/collections", "src/pdl",
          "src/generation"]
SRC = LAYERS + ["src/persistence", "src/vibemap"]

ALLOWED = {area: set(LAYERS[:i + 1]) | {"pmlib"} for i, area in enumerate(LAYERS)}
ALLOWED["src/persistence"] = set(LAYERS) | {"src/persistence", "pmlib"}
ALLOWED["src/vibemap"] = set(LAYERS) | {"src/vibemap", "pmlib"}
ALLOWED.update({
    "pmlib": {"pmlib"},
    "manager": {"manager", "pmlib"},
    "tracks": {"tracks", "pmlib"},
    "cli": {"cli", "tracks", "pmlib"},
    "bench": {"bench", "tracks", "pmlib"},
    "examples": {"pmlib"},
    "fuzz": {"fuzz", "tracks", "pmlib"} | set(SRC),
    "tests": {"tests", "tracks", "pmlib", "manager", "cli"} | set(SRC),
})

# The library entry starts and stops every subsystem: it may include any of them, and no other
# unit of the module may include it.
ENTRY_SOURCE = "src/frame/pmlib_playlist.cpp"
ENTRY_HEADER = "src/frame/pmlib_playlist.h"

# Folders the build puts on some include path, in the order a quoted include is looked up.
INCLUDE_ROOTS = ["src", "include", "tests", "tracks", "cli", "bench", "fuzz", "manager"]
SCANNED = ["include", "src", "manager", "cli", "tracks", "bench", "fuzz", "examples", "tests"]
SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
GUARD = re.compile(r"^#ifndef (\w+)\n#define \1\n", re.M)


def guard_of(path):
    """The include guard a header at this tree path carries."""
    for prefix in ("include/pmlib/", "src/"):
        if path.startswith(prefix):
            path = path[len(prefix):]
            break
    return "PMLIB_" + re.sub(r"[/.]", "_", path).upper() + "_"


def area_of(path):
    """The area of a path relative to the tree's root, or None outside every area."""
    parts = path.split("/")
    if parts[0] == "include":
        return "pmlib" if len(parts) > 2 and parts[1] == "pmlib" else None
    if parts[0] == "src":
        return "src/" + parts[1] if len(parts) > 2 else None
    return parts[0] if parts[0] in ALLOWED else None


def resolve(root, including, name, angle):
    """The tree path an include names, or None for a system, third-party or generated header."""
    if angle:
        return "include/" + name if name.startswith("pmlib/") else None
    candidates = [os.path.join(os.path.dirname(including), name)]
    candidates += [os.path.join(folder, name) for folder in INCLUDE_ROOTS]
    for candidate in candidates:
        candidate = os.path.normpath(candidate)
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def violations(root):
    found = []
    for top in SCANNED:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for file_name in sorted(files):
                if not file_name.endswith(SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, file_name), root).replace(os.sep, "/")
                area = area_of(path)
                if area is None:
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                lines = text.splitlines()
                if path.endswith((".h", ".hpp")):
                    match = GUARD.search(text)
                    if match is None or match.group(1) != guard_of(path):
                        found.append(f"{path}: the include guard is not {guard_of(path)}")
                for number, line in enumerate(lines, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = resolve(root, path, match.group(2), match.group(1) == "<")
                    if target is None:
                        continue
                    target_area = area_of(target)
                    if target_area is None:
                        continue
                    where = f"{path}:{number}: {area} -> {target_area} ({match.group(2)})"
                    if target == ENTRY_HEADER and path not in (ENTRY_SOURCE, ENTRY_HEADER) and \
                            area != "tests":
                        found.append(where + ": only the library entry includes its header")
                    elif target_area not in ALLOWED[area] and path != ENTRY_SOURCE:
                        found.append(where)
    return found


def header(path, text=""):
    """A made-up header with its guard."""
    guard = guard_of(path)
    return f"#ifndef {guard}\n#define {guard}\n{text}#endif\n"


def self_test():
    # (case, files of a made-up tree (a header gets its guard unless it starts with one of its
    # own), the arrow or message of each expected violation)
    cases = [
        ("a clean tree", {
            "src/core/a.h": "",
            "src/frame/b.h": '#include "core/a.h"\n#include <pmlib/playlist.h>\n',
            "include/pmlib/playlist.h": '#include "pmlib/manager.h"\n',
            "include/pmlib/manager.h": "#include <stdint.h>\n",
            "cli/tool.cpp": '#include "track_mdo.h"\n#include <CLI/CLI.hpp>\n',
            "tracks/track_mdo.h": '#include "pmlib/manager.h"\n',
            "bench/b.cpp": '#include "track_mdo.h"\n#include "bench_host.h"\n',
            "bench/bench_host.h": "",
        }, []),
        ("the tool on a benchmark header by its bare name", {
            "cli/tool.cpp": '#include "track_mdo.h"\n',
            "bench/track_mdo.h": "",
        }, ["cli -> bench"]),
        ("evaluation on generation", {
            "src/pdl/actions.cpp": '#include "generation/results.h"\n',
            "src/generation/results.h": "",
        }, ["src/pdl -> src/generation"]),
        ("the frame on the attributes, and the entry allowed to", {
            "src/frame/api_call.cpp": '#include "attributes/registry.h"\n',
            "src/frame/pmlib_playlist.cpp": '#include "attributes/registry.h"\n',
            "src/attributes/registry.h": "",
        }, ["src/frame -> src/attributes"]),
        ("the attributes on the entry's header", {
            "src/attributes/common.cpp": '#include "frame/pmlib_playlist.h"\n',
            "src/frame/pmlib_playlist.h": "",
        }, ["src/attributes -> src/frame (frame/pmlib_playlist.h): only the library entry"]),
        ("the module on the manager's sources, one line commented out", {
            "src/collections/c.cpp": '// #include "manager/handles.h"\n#include "handles.h"\n',
            "manager/handles.h": "",
        }, ["src/collections -> manager"]),
        ("a fuzzer reaching into tests/", {
            "fuzz/f.cpp": '#include "support/small_library.h"\n',
            "tests/support/small_library.h": "",
        }, ["fuzz -> tests"]),
        ("persistence and vibemap beside each other", {
            "src/vibemap/v.cpp": '#include "persistence/p.h"\n#include "generation/g.h"\n',
            "src/persistence/p.h": "",
            "src/generation/g.h": "",
        }, ["src/vibemap -> src/persistence"]),
        ("a public header on an internal one", {
            "include/pmlib/playlist.h": '#include "../../src/core/a.h"\n',
            "src/core/a.h": "",
        }, ["pmlib -> src/core"]),
        ("include guards of another form, and none", {
            "src/core/a.h": "#ifndef PMCORE_A_H\n#define PMCORE_A_H\n#endif\n",
            "manager/lists/b.h": "#pragma once\n",
            "cli/c.h": "#ifndef PMLIB_CLI_C_H_\n#define PMLIB_CLI_C_H_\n#endif\n",
        }, ["src/core/a.h: the include guard is not PMLIB_CORE_A_H_",
            "manager/lists/b.h: the include guard is not PMLIB_MANAGER_LISTS_B_H_"]),
    ]
    failures = 0
    for name, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                if path.endswith(".h") and not text.startswith(("#ifndef", "#pragma")):
                    text = header(path, text)
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            got = violations(root)
        matched = len(got) == len(expected) and all(
            any(arrow in line for line in got) for arrow in expected)
        if not matched:
            failures += 1
            print(f"FAIL {name}: expected {expected}, got {got}")
    print(f"{len(cases) - failures} of {len(cases)} cases pass")
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = violations(argv[1])
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) or guard(s) against the rules of ARCHITECTURE.md")
        return 1
    print("every include points one way; every header has its guard")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
