// The failure codes of the manager's storage service (package 0x31), beside the manager's own
// (argument 0x90310001, memory 0x90310002, not found 0x90310003, bad handle 0x90310320, I/O
// 0x90310008). The range 0x510.. keeps clear of the low 16 bits that the playlist module gives a
// meaning of its own when it maps foreign codes.
#ifndef PMLIB_MANAGER_STORAGE_STORAGE_CODES_H_
#define PMLIB_MANAGER_STORAGE_STORAGE_CODES_H_

#include "pmlib/manager.h"

namespace pmmgr::storage {

// A file, table or field name that is not a plain identifier, or one the service reserves.
inline constexpr pmlib_error_t kErrName = 0x90310510u;
// A field the table does not have, or a value of the other kind (text for bytes or back).
inline constexpr pmlib_error_t kErrField = 0x90310511u;
// A write would give a unique field a value another record already holds.
inline constexpr pmlib_error_t kErrConstraint = 0x90310512u;
// The file stayed locked by another writer for the whole busy timeout.
inline constexpr pmlib_error_t kErrBusy = 0x90310513u;
// The file is not a store or is damaged beyond reading.
inline constexpr pmlib_error_t kErrCorrupt = 0x90310514u;
// A table or field that already exists.
inline constexpr pmlib_error_t kErrExists = 0x90310515u;
// A write or delete through a table opened for reading only, or a file the process may not write.
inline constexpr pmlib_error_t kErrReadOnly = 0x90310516u;
// The disk is full.
inline constexpr pmlib_error_t kErrFull = 0x90310517u;

}  // namespace pmmgr::storage

#endif  // PMLIB_MANAGER_STORAGE_STORAGE_CODES_H_
