// Error codes of the playlist module: the code layout and the one mapping that turns the codes of
// other packages (core library, manager services) into the module's own before a call answers.
#ifndef PMLIB_FRAME_PLAYLIST_ERROR_MAP_H_
#define PMLIB_FRAME_PLAYLIST_ERROR_MAP_H_

#include <cstdint>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace pmlib::frame {

// The module's package id: its failures read 0x9089xxxx.
inline constexpr uint32_t kPackageId = 0x89;
// Base of every failure of the module (bit 31 and the package id).
inline constexpr pmlib_error_t kModuleFailure = 0x90890000u;
// The package part of a code without any level bit, as the log masks are selected by it.
inline constexpr pmlib_error_t kModuleLogCode = 0x890000u;
// The manager's package, which also receives the module's start-up and shutdown messages.
inline constexpr pmlib_error_t kManagerLogCode = 0x310000u;

// Bits 16 to 23 of a code.
constexpr uint32_t package_of(pmlib_error_t code) { return (code >> 16) & 0xffu; }
// Bits 0 to 15 of a code.
constexpr uint32_t low_bits_of(pmlib_error_t code) { return code & 0xffffu; }
// True for a code whose low 16 bits are those of "not found", in any package.
constexpr bool is_not_found(pmlib_error_t code) {
  return low_bits_of(code) == low_bits_of(PMLIB_PLAYLIST_E_NOT_FOUND);
}
// A failure of the module with the given low 16 bits.
constexpr pmlib_error_t module_failure(uint32_t low_bits) {
  return kModuleFailure | (low_bits & 0xffffu);
}

// Maps the raw answer of a call's body into the module's package. 0 and the module's own codes
// pass unchanged; "memory ran out" (low bits 2), "not found" (low bits 3, which becomes the notice
// PMLIB_PLAYLIST_NOTICE_NOT_FOUND) and low bits 0x84 keep their meaning whatever the package; the
// manager's data-object (4, 20), package 7, 14 and 16 failures get a code of their own; anything
// else keeps its low 16 bits under 0x9089. Plain numbers such as the core packages' 7 and 10
// therefore become failures.
pmlib_error_t map_foreign_code(pmlib_error_t raw);

}  // namespace pmlib::frame

#endif  // PMLIB_FRAME_PLAYLIST_ERROR_MAP_H_
