// The foreign-code mapping applied to the result of every exported call's body.
#include "frame/playlist_error_map.h"

#include "pmlib/playlist.h"

namespace pmlib::frame {

pmlib_error_t map_foreign_code(pmlib_error_t raw) {
  // The rows are tried in this order: the low-16-bit rows come before the package rows, so a
  // "not found" of any package stays a notice and an out-of-memory stays out-of-memory.
  if (raw == 0) return 0;
  if (package_of(raw) == kPackageId) return raw;
  switch (low_bits_of(raw)) {
    case 2:
      return PMLIB_PLAYLIST_E_MEMORY;
    case 3:
      return PMLIB_PLAYLIST_NOTICE_NOT_FOUND;
    case 0x84:
      return PMLIB_PLAYLIST_E_FOREIGN_84;
    default:
      break;
  }
  switch (package_of(raw)) {
    case 4:
    case 20:
      return PMLIB_PLAYLIST_E_FOREIGN_400;
    case 7:
      return PMLIB_PLAYLIST_E_FOREIGN_404;
    case 14:
      return PMLIB_PLAYLIST_E_FOREIGN_405;
    case 16:
      return PMLIB_PLAYLIST_E_FOREIGN_403;
    default:
      return module_failure(low_bits_of(raw));
  }
}

}  // namespace pmlib::frame
