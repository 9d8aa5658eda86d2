// The foreign-code mapping, row by row, including the order in which the rows are tried.
#include <gtest/gtest.h>

#include <cstdio>

#include "frame/playlist_error_map.h"
#include "pmlib/playlist.h"

namespace {

using pmlib::frame::map_foreign_code;

// Feeds raw codes to map_foreign_code and compares the answers, with rows chosen so that a change
// in the order of the rules shows up. Codes of package 0x89 pass unchanged, then the low 16 bits
// 2, 3 and 0x84 decide, then certain packages get fixed codes, and whatever is left becomes
// 0x90890000 with its low bits kept.
struct MapCase {
  pmlib_error_t raw;
  pmlib_error_t mapped;
  const char* why;
};

TEST(ForeignCodeMapping, EveryRowInOrder) {
  // The package is the byte above the low 16 bits, so 0x90140009 is package 20. Take 0x90040003:
  // its low bits 3 are tried first and give the notice 0x10890003, whereas trying package 4 first
  // would give 0x90890400.
  const MapCase kCases[] = {
      {0x00000000u, 0x00000000u, "success stays success"},
      {0x90890001u, 0x90890001u, "module failure unchanged"},
      {0x10890003u, 0x10890003u, "module notice unchanged"},
      {0x00890005u, 0x00890005u, "module code without the failure bit unchanged"},
      {0x90890002u, 0x90890002u, "module code is not re-read by the low-bits rows"},
      {0x90310002u, 0x90890002u, "out of memory of the manager"},
      {0x900d0002u, 0x90890002u, "out of memory of the containers"},
      {0x90050002u, 0x90890002u, "out of memory of the string buffer"},
      {0x100d0003u, 0x10890003u, "container not-found notice"},
      {0x900d0003u, 0x10890003u, "a not-found failure becomes the notice"},
      {0x90310003u, 0x10890003u, "manager not found"},
      {0x90040003u, 0x10890003u, "low bits 3 win over package 4"},
      {0x90070002u, 0x90890002u, "low bits 2 win over package 7"},
      {0x90310084u, 0x90890084u, "low bits 0x84 of the manager"},
      {0x90100084u, 0x90890084u, "low bits 0x84 win over package 16"},
      {0x90040005u, 0x90890400u, "package 4"},
      {0x90140009u, 0x90890400u, "package 20"},
      {0x00040001u, 0x90890400u, "package 4 without the failure bit still fails"},
      {0x90070005u, 0x90890404u, "package 7"},
      {0x900e0001u, 0x90890405u, "package 14"},
      {0x90100006u, 0x90890403u, "package 16"},
      {0x90050007u, 0x90890007u, "other package keeps its low bits"},
      {0x90310320u, 0x90890320u, "refused handle of the manager"},
      {0x90200005u, 0x90890005u, "package 0x20 is not package 20"},
      {0x900a0005u, 0x90890005u, "package 10 is not package 16"},
      {0x00000007u, 0x90890007u, "the core packages' plain 7"},
      {0x0000000au, 0x9089000au, "the core packages' plain 10"},
      {0x00310006u, 0x90890006u, "a code without the failure bit becomes a failure"},
      {0x9031ffffu, 0x9089ffffu, "all low bits are kept"},
  };
  for (const MapCase& c : kCases) {
    char label[96];
    // The raw code and the reason name the failing row, and snprintf cuts a reason too long for
    // the buffer.
    std::snprintf(label, sizeof label, "0x%08x (%s)", c.raw, c.why);
    SCOPED_TRACE(label);
    EXPECT_EQ(map_foreign_code(c.raw), c.mapped);
  }
}

}  // namespace
