// The library entry's one internal call: the shutdown callback it gives the manager.
#ifndef PMLIB_FRAME_PMLIB_PLAYLIST_H_
#define PMLIB_FRAME_PMLIB_PLAYLIST_H_

#include "pmlib/manager.h"

namespace pmlib::frame {

// The callback the manager calls at its last shutdown: tears the module down whatever the init
// count (handles still live included). Answers 7 when the module is not initialised.
pmlib_error_t shutdown_callback();

}  // namespace pmlib::frame

#endif  // PMLIB_FRAME_PMLIB_PLAYLIST_H_
