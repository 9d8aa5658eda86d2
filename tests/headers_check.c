/* Every public header, included from plain C99. */
#include <pmlib/manager.h>
#include <pmlib/playlist.h>
#include <pmlib/services.h>
#include <pmlib/vibemap_provider.h>

int pmlib_headers_check(void);
int pmlib_headers_check(void) { return (int)sizeof(pmlib_playlist_storage_report_t); }

/* PMLIB_FAILED is a constant expression in C and tells a failure from success and a notice. */
typedef char pmlib_failed_check[(PMLIB_FAILED(PMLIB_PLAYLIST_E_ARGUMENT) &&
                                 !PMLIB_FAILED(PMLIB_PLAYLIST_NOTICE_NOT_FOUND) &&
                                 !PMLIB_FAILED(PMLIB_PLAYLIST_OK))
                                    ? 1
                                    : -1];
