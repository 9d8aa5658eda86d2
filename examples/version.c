/* Initialises the manager and the playlist module, prints the module's version and build date,
 * and shuts both down. */
#include <pmlib/manager.h>
#include <pmlib/playlist.h>
#include <stdio.h>

int main(void) {
  pmlib_manager_handle_t manager = NULL;
  pmlib_error_t err = pmlib_manager_initialize(NULL, &manager);
  if (err != 0) {
    fprintf(stderr, "manager initialise failed: 0x%08x\n", err);
    return 1;
  }
  err = pmlib_playlist_initialize(manager);
  if (err != 0) {
    fprintf(stderr, "playlist initialise failed: 0x%08x\n", err);
    pmlib_manager_shutdown(manager);
    return 1;
  }
  printf("pmlib playlist module %s, built %s\n", pmlib_playlist_get_version(),
         pmlib_playlist_get_build_date());
  err = pmlib_playlist_shutdown();
  pmlib_error_t manager_err = pmlib_manager_shutdown(manager);
  if (err != 0 || manager_err != 0) {
    fprintf(stderr, "shutdown failed: 0x%08x 0x%08x\n", err, manager_err);
    return 1;
  }
  return 0;
}
