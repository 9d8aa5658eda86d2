// The collection: a named set of media items (idents with attribute values), the record behind a
// collection handle, and the operations the rest of the module uses on it (creation for
// deserialisation and load, attribute columns for the statement parser and evaluation, joined
// members, references for joins and result sets).
//
// Locking: every field of a Collection below `lock` is guarded by `lock` (a reader/writer lock).
// Callers of the read operations here hold it for reading, callers of the changing operations for
// writing; the operations themselves take no lock unless they say so. A caller that reads the
// members of `joined` holds its own collection's lock and takes each other member's lock for
// reading, one at a time (MemberReadLock below); element 0 is the collection itself and is never
// locked a second time.
#ifndef PMLIB_COLLECTIONS_PLAYLIST_COLLECTION_H_
#define PMLIB_COLLECTIONS_PLAYLIST_COLLECTION_H_

#include <cstdint>

#include "attributes/playlist_impl_attributes.h"
#include "core/pmcore_hashtable.h"
#include "core/pmcore_stringmap.h"
#include "core/pmcore_stringtable.h"
#include "core/pmcore_thread.h"
#include "core/pmcore_vector.h"
#include "core/pmcore_vector2.h"
#include "pmlib/playlist.h"
#include "pmlib/services.h"

namespace pmlib::collections {

// The handle magic of a collection.
inline constexpr uint32_t kCollectionMagic = 0xc011c011u;
// The handle magic of the extract context registered for the length of one add.
inline constexpr uint32_t kExtractContextMagic = 0xa1eea1eeu;

// The more-like-this options every collection starts with, in the order installed.
inline constexpr const char* kOptionDefaults[4][2] = {
    {PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS, "25"},
    {PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ARTIST, "2"},
    {PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ALBUM, "1"},
    {PMLIB_PLAYLIST_MORELIKETHIS_OPTION_RANDOM, "0"},
};

// One value of one item in an attribute column. item value: bit 31 clear a number (list element
// id, year, tempo); bit 31 set an id of the collection's `texts` in bits 0..30
// (attributes::kItemValueTextBit).
struct ValueEntry {
  uint32_t value;
  uint32_t ident_id;
};
static_assert(sizeof(ValueEntry) == 8, "value entries are 8-byte records of the column vector");

// Per attribute of a collection: the implementation (a record of the attribute registry) and the
// values of every item. `values` is a vector2 of ValueEntry kept sorted by ident id (from its
// creation on, see column_create), so the entries of one item are adjacent and found by binary
// search; the order of one item's entries among themselves is the order the sorted insertion
// produced.
struct ColumnIndex;
struct AttributeColumn {
  const attributes::AttributeImpl* implementation;
  pmcore_vector2_t values;
  // Evaluation's look-up derived from `values` (playlist_coll_index.h), or nullptr until first
  // used; every change of `values` drops it.
  ColumnIndex* index;
};

// The record behind a collection handle; fields in this order.
struct Collection {
  uint32_t magic;  // kCollectionMagic
  pmcore_rwlock_t lock;
  // Collection* values. Element 0 is the collection itself; then the members added by joins, in
  // the order added, each holding one handle reference.
  pmcore_vector_t joined;
  // More-like-this options: a locked string map (its own lock), keys ignoring ASCII case.
  pmcore_stringmap_t options;
  // Attribute name (ignoring ASCII case) -> AttributeColumn*, kept by reference; enumeration
  // order is insertion order. Dropping an entry releases its column.
  pmcore_hashtable_t attributes;
  pmcore_stringtable_t idents;       // the items' idents; an ident id is its id here
  pmcore_stringtable_t texts;        // the text item values
  char* name;                        // owned (manager memory)
  char* stored_name;                 // owned, or nullptr: the name stored under or loaded by
  pmcore_stringtable_t sync_absent;  // open synchronisation report, or nullptr
  pmcore_vector2_t sync_present;     // ident ids (u32) of the open report, or nullptr
  pmlib_registration_t vibemap_registration;  // 0 until the data-source provider registers
  // Columns inserted whose implementation is not one of the attribute registry's (only tests attach
  // such). A column replaced under its name is not taken off, which only ever errs on the side of
  // reading data objects call by call.
  uint32_t foreign_columns;
  // The columns in the enumeration order of `attributes`, for adds (each visits every column):
  // made again by the first add after a column went in (owned; under the write lock).
  AttributeColumn** column_list;
  uint32_t column_list_count;
  uint8_t column_list_fresh;
  // Even while `name` stands, odd while set_name replaces it: lets a reader that only hands the
  // name out see that it read the name in force, without the lock (name_in_force).
  uint32_t name_version;
};

inline Collection* from_handle(pmlib_playlist_collection_handle_t handle) {
  return reinterpret_cast<Collection*>(handle);
}
inline pmlib_playlist_collection_handle_t to_handle(Collection* record) {
  return reinterpret_cast<pmlib_playlist_collection_handle_t>(record);
}

// ---- Record lifecycle ----------------------------------------------------------------------

// Allocates an empty record: magic set; attributes, lock, idents, texts, options and joined made
// in this order, the record itself appended to joined; no columns, no name. PMLIB_PLAYLIST_E_MEMORY
// when memory runs out, else the failing container's code; nothing is handed out on failure.
pmlib_error_t new_record(Collection** out);
// One empty column per registered attribute, in registry order, under each implementation's name.
// A column that cannot be inserted is dropped and the loop goes on; answers the first failure (0
// when every column went in), so that create refuses a collection lacking an attribute.
pmlib_error_t attach_registered_attributes(Collection* record);
// Sets the four more-like-this options to their defaults (kOptionDefaults), in order.
pmlib_error_t install_option_defaults(Collection* record);
// Copies text into `name` (replacing the previous one only on success). PMLIB_PLAYLIST_E_MEMORY out
// of memory. Under the write lock, or before the record is handed out.
pmlib_error_t set_name(Collection* record, const char* text);
// The record's name, read without its lock, or nullptr where a rename was under way meanwhile
// (the caller then reads it under the lock). A name answered was the one in force, not yet freed,
// at a moment during the call, as one read under the lock is at its release.
inline const char* name_in_force(const Collection* record) {
  // Sequentially consistent, as set_name's stores are: the version is read again after the name.
  const uint32_t before = __atomic_load_n(&record->name_version, __ATOMIC_SEQ_CST);
  if (before % 2 != 0) return nullptr;
  const char* name = __atomic_load_n(&record->name, __ATOMIC_SEQ_CST);
  return __atomic_load_n(&record->name_version, __ATOMIC_SEQ_CST) == before ? name : nullptr;
}
// Copies text (or nullptr) into `stored_name`, replacing the previous one only on success.
pmlib_error_t set_stored_name(Collection* record, const char* text);
// Adds the record to the handle service under kCollectionMagic with destroy as its delete
// callback (the handle then holds the one reference the caller hands out), then registers the
// vibemap provider, whose failure is only logged. On failure nothing is registered and the record
// still belongs to the caller (destroy it).
pmlib_error_t register_record(Collection* record);
// Frees the record and everything it holds; releases the references of the joined members. The
// handle service's delete callback of a registered record; also the way to drop a record that was
// never registered. nullptr does nothing.
void destroy(void* record);

// Adds or releases one handle reference through the handle service; nullptr is
// PMLIB_PLAYLIST_E_ARGUMENT. The release that drops the last reference destroys the collection.
pmlib_error_t add_reference(const Collection* record);
pmlib_error_t release_reference(const Collection* record);

// ---- Attribute columns ---------------------------------------------------------------------

// A new column of implementation with an empty `values` (already in its sorted state).
// PMLIB_PLAYLIST_E_MEMORY out of memory.
pmlib_error_t column_create(const attributes::AttributeImpl* implementation, AttributeColumn** out);
// Frees the column and its values; nullptr does nothing.
void column_release(AttributeColumn* column);
// Inserts the column under name into `attributes` (write lock). The collection owns the column
// from then on; on failure the column is released and the failure answered.
pmlib_error_t insert_column(Collection* record, const char* name, AttributeColumn* column);
// The column stored under the attribute name, ignoring ASCII case (read lock). An absent name
// answers the hash table's not-found notice 0x100d0003 and leaves *out untouched.
pmlib_error_t find_attribute_column(const Collection* record, const char* name,
                                    AttributeColumn** out);
// The number of columns (read lock).
uint32_t column_count(const Collection* record);
// The column at index in enumeration order (insertion order) and, optionally, the key it is
// stored under. 0x100d0361 past the last column.
pmlib_error_t column_at(const Collection* record, uint32_t index, AttributeColumn** out,
                        const char** key_out = nullptr);
// The columns in enumeration order, kept in column_list (made when a column went in since);
// false when memory is short or the enumeration fails: enumerate with column_at then. Under the
// write lock.
bool columns_in_order(Collection* record, AttributeColumn* const** columns_out,
                      uint32_t* count_out);
// Sorts `values` by ident id (the vector2 sort: a no-op when already sorted). Write lock.
pmlib_error_t column_sort(AttributeColumn* column);
// Adds {value, ident_id} unless the item already holds that value in this column. Write lock.
pmlib_error_t column_add_value(AttributeColumn* column, uint32_t ident_id, uint32_t value);
// The contiguous value entries of the column (nullptr and 0 when empty). The pointer stays valid
// until the column next changes.
void column_entries(const AttributeColumn* column, const ValueEntry** entries_out,
                    uint32_t* count_out);
// The entries of one item: the first of them and their number, found by binary search. An item
// without entries answers 0x100d0003 with *first_out nullptr and *count_out 0.
pmlib_error_t column_item_entries(const AttributeColumn* column, uint32_t ident_id,
                                  const ValueEntry** first_out, uint32_t* count_out);
// Removes every entry of the item (write lock).
pmlib_error_t column_remove_item(AttributeColumn* column, uint32_t ident_id);

// The text of a text item value (bit 31 set) from `texts`; the text points into the table and stays
// valid until the collection changes. A number value answers PMLIB_PLAYLIST_E_ARGUMENT.
pmlib_error_t value_text(const Collection* record, uint32_t item_value, const char** out);

// ---- Adding items --------------------------------------------------------------------------

// Adds read every data object call by call through the MDO service and put each value in by sorted
// insertion (on), or, where the manager hands over a data object's whole tree in one pass and
// every column is a registered attribute's, read it from that tree, and append the first value of
// an item that sorts after every other (off, the default): both add the same values in the same
// order. For tests that compare the two; not while an add runs.
void set_plain_add(bool plain);
bool plain_add();

// ---- Joined members ------------------------------------------------------------------------

// The number of elements of `joined`, the collection itself included (at least 1).
uint32_t member_count(const Collection* record);
// Element index of `joined` (0: the collection itself), or nullptr past the end.
Collection* member_at(const Collection* record, uint32_t index);

// Read access to one member while the caller holds `owner`'s lock: takes the member's lock for
// reading unless the member is the owner itself, and gives it back when it goes out of scope.
class MemberReadLock {
 public:
  MemberReadLock(const Collection* owner, const Collection* member);
  ~MemberReadLock();
  MemberReadLock(const MemberReadLock&) = delete;
  MemberReadLock& operator=(const MemberReadLock&) = delete;
  bool ok() const { return result_ == 0; }
  pmlib_error_t result() const { return result_; }

 private:
  pmcore_rwlock_t taken_ = nullptr;
  pmlib_error_t result_ = 0;
};

// ---- Vibemap data-source provider hook -------------------------------------------------------

// Registers the collection as a vibemap data source (fills `vibemap_registration`); called by
// register_record. Unregisters it (clearing the field); called by destroy. Implemented by the
// vibemap subsystem (src/vibemap/).
pmlib_error_t register_provider(Collection* record);
pmlib_error_t unregister_provider(Collection* record);

}  // namespace pmlib::collections

#endif  // PMLIB_COLLECTIONS_PLAYLIST_COLLECTION_H_
