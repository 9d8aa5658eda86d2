// The serialised form of a collection: a plain sequence of MessagePack objects grouped into blocks
// (header, ident table, text table, one block per attribute column). The exported serialisation
// calls and the collection store both read and write exactly these bytes.
#ifndef PMLIB_PERSISTENCE_PLAYLIST_COLL_FORMAT_H_
#define PMLIB_PERSISTENCE_PLAYLIST_COLL_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "collections/playlist_collection.h"
#include "pmlib/manager.h"

namespace pmlib::persistence {

// Block markers: the first object of every block.
inline constexpr uint32_t kHeaderMarker = 0x11111111u;
inline constexpr uint32_t kAttributeMarker = 0x22222222u;
inline constexpr uint32_t kIdentTableMarker = 0x33333333u;
inline constexpr uint32_t kTextTableMarker = 0x44444444u;
// The block version written; versions 1 and 2 are read.
inline constexpr uint32_t kFormatVersion = 2;

// An upper bound of the bytes write_collection produces for the record. The caller holds the
// record's lock (reading at least).
pmlib_error_t serialized_size(const collections::Collection* record, size_t* out);

// Writes the record into a new block of manager memory handed out in *bytes_out (the caller frees
// it with pmcore::mem_free) with its length in *count_out. The caller holds the record's lock
// (reading at least). On failure nothing is handed out.
pmlib_error_t write_collection(const collections::Collection* record, uint8_t** bytes_out,
                               size_t* count_out);

// Writes the record straight into the caller's buffer of `capacity` bytes, its length in
// *count_out; PMLIB_PLAYLIST_E_BUFFER_TOO_SMALL when it does not fit (the buffer may then hold
// part of the bytes). The caller holds the record's lock (reading at least).
pmlib_error_t write_collection_to(const collections::Collection* record, uint8_t* buffer,
                                  size_t capacity, size_t* count_out);

// Packs and reads every object through msgpack-c alone, appends read value entries one by one and
// checks every ident of a read ident table by look-up (on), or the value entries, integers and
// booleans in place, entries appended a run at a time and idents looked up only when the table
// holds a text twice (off, the default): both give the same bytes and the same reading. For tests
// that compare the two; not while a serialisation runs.
void set_plain_format(bool plain);

// Reads bytes into a new collection record (not registered, no option defaults, no stored name)
// handed out in *out; the caller registers or destroys it. Answers PMLIB_PLAYLIST_E_BAD_DATA for
// bytes that do not parse, do not add up or refer to idents or texts they do not hold,
// PMLIB_PLAYLIST_E_UNSUPPORTED for a block of an unknown version, PMLIB_PLAYLIST_E_TRUNCATED for
// most failures met within 5 bytes of the end, and the failures of the containers. On failure
// nothing is handed out.
pmlib_error_t read_collection(const uint8_t* bytes, size_t count, collections::Collection** out);

}  // namespace pmlib::persistence

#endif  // PMLIB_PERSISTENCE_PLAYLIST_COLL_FORMAT_H_
