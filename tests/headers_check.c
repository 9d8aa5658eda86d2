/* Every public header, included from plain C99. */
#include <pmlib/manager.h>
#include <pmlib/playlist.h>
#include <pmlib/services.h>
#include <pmlib/vibemap_provider.h>

int pmlib_headers_check(void);
int pmlib_headers_check(void) { return (int)sizeof(pmlib_playlist_storage_report_t); }
