// Registration of a collection as a vibemap data source. The vibemap subsystem replaces this file
// with the real provider; until then a collection registers nothing and its
// `vibemap_registration` stays 0.
#include "collections/playlist_collection.h"

namespace pmlib::collections {

pmlib_error_t register_provider(Collection* /*record*/) { return 0; }

pmlib_error_t unregister_provider(Collection* /*record*/) { return 0; }

}  // namespace pmlib::collections
