// The built-in list data: the JSON documents of data/lists, embedded into the manager library at
// build time (cmake/embed_files.cmake writes their definition).
#ifndef PMLIB_MANAGER_LISTS_BUILTIN_LISTS_H_
#define PMLIB_MANAGER_LISTS_BUILTIN_LISTS_H_

#include <cstddef>

namespace pmmgr::lists {

struct BuiltinDocument {
  const char* name;  // the file name in data/lists
  const unsigned char* bytes;
  size_t size;
};

extern const BuiltinDocument kBuiltinDocuments[];
extern const size_t kBuiltinDocumentCount;

}  // namespace pmmgr::lists

#endif  // PMLIB_MANAGER_LISTS_BUILTIN_LISTS_H_
