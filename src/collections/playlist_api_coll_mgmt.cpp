// The contents of a collection: adding items from data objects and list elements (the extract
// context and the callbacks through which the attribute implementations store values), the ident
// queries over the collection and its joined members, removal of an item, and the joins.
#include <cstdint>

#include "attributes/playlist_mdo_reader.h"
#include "collections/playlist_coll_call.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_format.h"
#include "core/pmcore_log.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_lock_guard.h"
#include "frame/playlist_module_state.h"
#include "pmlib/playlist.h"

namespace pmlib::collections {
namespace {

// Built on the stack for one add. On the plain road it is registered with the handle service
// (kExtractContextMagic) for the add's length, so the callbacks can tell a live context from a
// stray pointer; the data object is read through the MDO service.
struct ExtractContextRecord {
  uint32_t magic;
  Collection* collection;
  AttributeColumn* column;
  uint32_t ident_id;
  const char* ident;
  pmlib_mdo_handle_t mdo;
  pmlib_list_element_handle_t list_element;
  const attributes::MdoReader* reader;
};

pmlib_error_t validate_context(attributes::ExtractContext context) {
  const pmlib_handle_service_t* handles = frame::services().handles;
  if (handles == nullptr) return PMLIB_PLAYLIST_E_NOT_INITIALIZED;
  return handles->validate(context, kExtractContextMagic);
}

ExtractContextRecord* as_record(attributes::ExtractContext context) {
  return static_cast<ExtractContextRecord*>(context);
}

// The callbacks, each after `Validate` (the plain road validates the context; the tree road's
// context lives on the add's own stack, seen only by the module's attributes during the add).
template <pmlib_error_t (*Validate)(attributes::ExtractContext)>
struct Callbacks {
  static pmlib_error_t get_ident(attributes::ExtractContext context, const char** out) {
    pmlib_error_t result = Validate(context);
    if (result != 0) return result;
    if (out == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
    *out = as_record(context)->ident;
    return 0;
  }

  static pmlib_error_t get_mdo(attributes::ExtractContext context, pmlib_mdo_handle_t* out) {
    pmlib_error_t result = Validate(context);
    if (result != 0) return result;
    if (out == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
    ExtractContextRecord* record = as_record(context);
    pmlib_mdo_handle_t mdo = record->mdo;
    if (mdo == nullptr) return PMLIB_PLAYLIST_NOTICE_NOT_FOUND;
    // The attribute gives this reference back through the reader's release (which for a tree
    // gives back nothing: the tree holds the object).
    if (record->reader == &attributes::service_reader()) {
      result = frame::services().mdo->addref(mdo);
      if (result != 0) return result;
    }
    *out = mdo;
    return 0;
  }

  static pmlib_error_t get_list_element(attributes::ExtractContext context,
                                        pmlib_list_element_handle_t* out) {
    pmlib_error_t result = Validate(context);
    if (result != 0) return result;
    if (out == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
    pmlib_list_element_handle_t element = as_record(context)->list_element;
    if (element == nullptr) return PMLIB_PLAYLIST_NOTICE_NOT_FOUND;
    *out = element;
    return 0;
  }

  static pmlib_error_t add_number(attributes::ExtractContext context, uint32_t number) {
    pmlib_error_t result = Validate(context);
    if (result != 0) return result;
    // Bit 31 marks text values; a number carrying it would read as a text id.
    if ((number & attributes::kItemValueTextBit) != 0) return PMLIB_PLAYLIST_E_BAD_DATA;
    ExtractContextRecord* record = as_record(context);
    return column_add_value(record->column, record->ident_id, number);
  }

  static pmlib_error_t add_text(attributes::ExtractContext context, const char* text) {
    pmlib_error_t result = Validate(context);
    if (result != 0) return result;
    ExtractContextRecord* record = as_record(context);
    uint32_t text_id = 0;
    result = pmcore_stringtable_add(record->collection->texts, text, &text_id);
    if (result != 0) return result;
    return column_add_value(record->column, record->ident_id,
                            text_id | attributes::kItemValueTextBit);
  }

  static pmlib_error_t get_reader(attributes::ExtractContext context,
                                  const attributes::MdoReader** out) {
    pmlib_error_t result = Validate(context);
    if (result != 0) return result;
    if (out == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
    *out = as_record(context)->reader;
    return 0;
  }

  static constexpr attributes::ExtractCallbacks table() {
    return {get_ident, get_mdo, get_list_element, add_number, add_text, get_reader};
  }
};

pmlib_error_t context_held(attributes::ExtractContext) { return 0; }

const attributes::ExtractCallbacks kExtractCallbacks = Callbacks<validate_context>::table();
const attributes::ExtractCallbacks kTreeCallbacks = Callbacks<context_held>::table();

// Whether every column belongs to a registered attribute: those read the data object only
// through the reader the callbacks give and keep nothing of the context past their extract.
bool columns_take_a_tree(const Collection* record) { return record->foreign_columns == 0; }

// Asks every column's implementation for its values, in the enumeration order of `attributes`
// (from the collection's list of its columns), each column sorted after its extract. Under the
// write lock.
void extract_columns(Collection* record, ExtractContextRecord* context,
                     const attributes::ExtractCallbacks* callbacks) {
  auto extract = [&](AttributeColumn* column) {
    context->column = column;
    // An attribute that fails or finds nothing simply adds no value.
    (void)column->implementation->extract_values(context, callbacks);
    column_sort(column);
  };
  AttributeColumn* const* listed = nullptr;
  uint32_t count = 0;
  // The plain road enumerates the attribute map on every add.
  if (!plain_add() && columns_in_order(record, &listed, &count)) {
    for (uint32_t i = 0; i < count; ++i) extract(listed[i]);
    return;
  }
  const uint32_t columns = column_count(record);
  for (uint32_t i = 0; i < columns; ++i) {
    AttributeColumn* column = nullptr;
    if (column_at(record, i, &column) != 0) break;
    extract(column);
  }
}

// The body of both add calls. A data object whose whole tree the manager hands over in one pass
// is read from that tree, without a call to the manager per value and without registering the
// context; the values, their order and the texts' ids come out as on the plain road.
pmlib_error_t add_item(Collection* record, const char* ident, pmlib_mdo_handle_t mdo,
                       pmlib_list_element_handle_t element) {
  ExtractContextRecord context = {
      kExtractContextMagic, record, nullptr, 0, ident, mdo, element, &attributes::service_reader(),
  };
  if (mdo != nullptr && !plain_add()) {
    attributes::MdoTreeReader tree;
    if (tree.read(mdo)) {
      frame::WriteGuard guard(record->lock);
      if (!guard.ok()) return guard.result();
      if (columns_take_a_tree(record)) {
        pmlib_error_t result = pmcore_stringtable_add(record->idents, ident, &context.ident_id);
        if (result != 0) return result;
        context.reader = &tree;
        extract_columns(record, &context, &kTreeCallbacks);
        return 0;
      }
    }
  }
  const pmlib_handle_service_t* handles = frame::services().handles;
  {
    frame::WriteGuard guard(record->lock);
    if (!guard.ok()) return guard.result();
    pmlib_error_t result = pmcore_stringtable_add(record->idents, ident, &context.ident_id);
    if (result != 0) return result;
    result = handles->add(frame::client(), &context, kExtractContextMagic, nullptr);
    if (result != 0) return result;
    extract_columns(record, &context, &kExtractCallbacks);
  }
  return handles->release_handle(&context);
}

}  // namespace

}  // namespace pmlib::collections

using pmlib::collections::Collection;
using pmlib::collections::from_handle;
using pmlib::collections::kCollectionMagic;
using pmlib::collections::MemberReadLock;
using pmlib::frame::ApiCall;
using pmlib::frame::ReadGuard;
using pmlib::frame::WriteGuard;

namespace {

namespace c = pmlib::collections;

constexpr char kJoinedOutMessage[] = "'p_joined_collection' cannot be null";
constexpr char kNameMessage[] = "'collection_name' cannot be null or empty";
constexpr char kJoinConflictFormat[] = "Destination collection already has collection named '%s'";

bool same_name(const char* a, const char* b) { return pmcore_string_compare(a, b) == 0; }

// The first member of `joined` from index `from` on whose name is `name`, under the caller's read
// or write hold of record; its index, or the member count when none has it.
uint32_t find_member_by_name(const Collection* record, uint32_t from, const char* name) {
  uint32_t members = c::member_count(record);
  for (uint32_t i = from; i < members; ++i) {
    const Collection* member = c::member_at(record, i);
    MemberReadLock lock(record, member);
    if (lock.ok() && same_name(member->name, name)) return i;
  }
  return members;
}

// A copy of a collection's membership taken under its read lock: each member with a reference
// of its own and a copy of its name, so that join can compare and append them without holding
// the source's lock while it holds the destination's.
struct MembershipCopy {
  Collection** members = nullptr;
  char** names = nullptr;
  uint32_t count = 0;  // members referenced (and names slots filled)

  MembershipCopy() = default;
  MembershipCopy(const MembershipCopy&) = delete;
  MembershipCopy& operator=(const MembershipCopy&) = delete;
  ~MembershipCopy() {
    for (uint32_t i = 0; i < count; ++i) {
      if (members[i] != nullptr) c::release_reference(members[i]);
      pmcore::mem_free(names[i]);
    }
    pmcore::mem_free(members);
    pmcore::mem_free(names);
  }

  pmlib_error_t take(const Collection* source) {
    ReadGuard guard(source->lock);
    if (!guard.ok()) return guard.result();
    uint32_t total = c::member_count(source);
    members = static_cast<Collection**>(pmcore::mem_alloc_zeroed(total, sizeof(Collection*)));
    names = static_cast<char**>(pmcore::mem_alloc_zeroed(total, sizeof(char*)));
    if (members == nullptr || names == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
    for (uint32_t i = 0; i < total; ++i) {
      Collection* member = c::member_at(source, i);
      pmlib_error_t result = c::add_reference(member);
      if (result != 0) return result;
      members[i] = member;
      ++count;
      MemberReadLock lock(source, member);
      if (!lock.ok()) return lock.result();
      names[i] = pmcore_string_dup(member->name);
      if (names[i] == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
    }
    return 0;
  }
};

// Joins run one at a time. Two joins in opposite directions would otherwise both pass their
// checks and each collection would end up among the other's members: a reference cycle that is
// never freed, and two collections whose locks are taken in both orders (a deadlock). Only join
// takes this lock, and before any collection lock.
uint32_t g_join_lock = 0;

class JoinLock {
 public:
  JoinLock() { pmcore_spinlock_acquire(&g_join_lock); }
  ~JoinLock() { pmcore_spinlock_release(&g_join_lock); }
  JoinLock(const JoinLock&) = delete;
  JoinLock& operator=(const JoinLock&) = delete;
};

// Memberships nest deeper than any real use long before this; past it a join is refused.
constexpr uint32_t kMaxJoinDepth = 64;

// With the join lock held: whether `target` is among the members, at any depth, of the members
// of `copy` (a join copies a membership once, so a member may have gained members of its own
// since). Joining would then make a cycle. Each member looked at is held by its copy's reference.
pmlib_error_t reaches(const MembershipCopy& copy, const Collection* target, uint32_t depth,
                      bool* out) {
  for (uint32_t i = 1; i < copy.count && !*out; ++i) {
    if (depth >= kMaxJoinDepth) {
      *out = true;
      break;
    }
    MembershipCopy inner;
    pmlib_error_t result = inner.take(copy.members[i]);
    if (result != 0) return result;
    for (uint32_t k = 1; k < inner.count; ++k) {
      if (inner.members[k] == target) *out = true;
    }
    if (!*out) {
      result = reaches(inner, target, depth + 1, out);
      if (result != 0) return result;
    }
  }
  return 0;
}

// Under the destination's write lock: does any member of the destination (itself included) carry
// the name of, or is it, any member of the copy (the source included)?
bool membership_conflicts(const Collection* destination, const MembershipCopy& copy) {
  uint32_t members = c::member_count(destination);
  for (uint32_t i = 0; i < members; ++i) {
    const Collection* member = c::member_at(destination, i);
    MemberReadLock lock(destination, member);
    for (uint32_t k = 0; k < copy.count; ++k) {
      // Identity as well as the name: a member renamed meanwhile must still not come in twice,
      // and no collection may end up among its own members.
      if (member == copy.members[k]) return true;
      if (lock.ok() && same_name(member->name, copy.names[k])) return true;
    }
  }
  return false;
}

// A member handed to the host carries a reference of its own; nothing is handed out without it.
pmlib_error_t hand_out(Collection* member, pmlib_playlist_collection_handle_t* out) {
  pmlib_error_t result = c::add_reference(member);
  if (result == 0) *out = c::to_handle(member);
  return result;
}

pmlib_error_t add_item_call(const char* name, pmlib_playlist_collection_handle_t collection,
                            const char* ident, const void* object, bool is_mdo) {
  ApiCall call(name);
  call.require_initialized();
  call.require_text(ident);
  // Find refuses an ident that is not UTF-8 throughout; such an item could be added but never
  // found again, so it is refused here as well.
  call.require_argument(pmcore_string_isvalid_utf8(ident));
  c::check_collection(call, collection);
  call.require_handle_present(object);
  if (is_mdo) {
    call.validate_mdo(object);
  } else {
    call.validate_list_element(object);
  }
  return call.run([&]() -> pmlib_error_t {
    pmlib_mdo_handle_t mdo = nullptr;
    pmlib_list_element_handle_t element = nullptr;
    if (is_mdo) {
      mdo = static_cast<pmlib_mdo_handle_t>(const_cast<void*>(object));
    } else {
      element = static_cast<pmlib_list_element_handle_t>(const_cast<void*>(object));
    }
    return c::add_item(from_handle(collection), ident, mdo, element);
  });
}

}  // namespace

extern "C" {

// ---- Contents --------------------------------------------------------------------------------

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_add_mdo(
    pmlib_playlist_collection_handle_t collection, const char* ident, pmlib_mdo_handle_t mdo) {
  return add_item_call("pmlib_playlist_collection_add_mdo", collection, ident, mdo, true);
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_add_list_element(
    pmlib_playlist_collection_handle_t collection, const char* ident,
    pmlib_list_element_handle_t list_element) {
  return add_item_call("pmlib_playlist_collection_add_list_element", collection, ident,
                       list_element, false);
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_ident_remove(
    pmlib_playlist_collection_handle_t collection, const char* ident) {
  ApiCall call("pmlib_playlist_collection_ident_remove");
  call.require_initialized();
  call.require_text(ident);
  c::check_collection(call, collection);
  return c::run_writing(call, collection, [&](Collection* record) -> pmlib_error_t {
    uint32_t id = 0;
    pmlib_error_t result = pmcore_stringtable_find(record->idents, ident, &id);
    if (result != 0) return result;  // absent: the not-found notice
    result = pmcore_stringtable_remove(record->idents, id);
    if (result != 0) return result;
    // Text values only this item used stay in `texts`: their ids must stay stable.
    uint32_t columns = c::column_count(record);
    for (uint32_t i = 0; i < columns; ++i) {
      c::AttributeColumn* column = nullptr;
      if (c::column_at(record, i, &column) != 0) break;
      result = c::column_remove_item(column, id);
      if (result != 0) return result;
    }
    return 0;
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_ident_count(
    pmlib_playlist_collection_handle_t collection, uint32_t* p_count) {
  ApiCall call("pmlib_playlist_collection_ident_count");
  call.require_initialized();
  call.require_out(p_count);
  c::check_collection(call, collection);
  return c::run_reading(call, collection, [&](Collection* record) -> pmlib_error_t {
    uint32_t total = 0;
    pmlib_error_t result =
        c::walk_members(record, 0, [&](const Collection*, uint32_t count, bool*) {
          total += count;
          return pmlib_error_t{0};
        });
    if (result == 0) *p_count = total;
    return result;
  });
}

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_ident_enum(pmlib_playlist_collection_handle_t collection, uint32_t index,
                                     const char** p_ident, const char** p_collection_name) {
  ApiCall call("pmlib_playlist_collection_ident_enum");
  call.require_initialized();
  call.require_out(p_ident);
  c::check_collection(call, collection);
  return c::run_reading(call, collection, [&](Collection* record) -> pmlib_error_t {
    uint32_t passed = 0;
    return c::walk_members(
        record, PMLIB_PLAYLIST_E_INDEX,
        [&](const Collection* member, uint32_t count, bool* done) -> pmlib_error_t {
          if (index - passed >= count) {
            passed += count;
            return 0;
          }
          uint32_t id = 0;
          const char* text = nullptr;
          pmlib_error_t result =
              pmcore_stringtable_enum(member->idents, index - passed, &id, &text);
          if (result != 0) return result;
          *p_ident = text;
          if (p_collection_name != nullptr) *p_collection_name = member->name;
          *done = true;
          return 0;
        });
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_ident_find(
    pmlib_playlist_collection_handle_t collection, const char* ident, uint32_t start,
    uint32_t* p_position, const char** p_collection_name) {
  ApiCall call("pmlib_playlist_collection_ident_find");
  call.require_initialized();
  call.require_text(ident);
  call.require_argument(pmcore_string_isvalid_utf8(ident));
  c::check_collection(call, collection);
  return c::run_reading(call, collection, [&](Collection* record) -> pmlib_error_t {
    uint32_t base = 0;
    uint32_t remaining = start;
    return c::walk_members(
        record, PMLIB_PLAYLIST_E_NOT_FOUND,
        [&](const Collection* member, uint32_t count, bool* done) -> pmlib_error_t {
          uint32_t id = 0;
          uint32_t position = 0;
          if (count > remaining && pmcore_stringtable_find(member->idents, ident, &id) == 0 &&
              pmcore_stringtable_position(member->idents, id, &position) == 0 &&
              position > remaining) {
            if (p_position != nullptr) *p_position = base + position;
            if (p_collection_name != nullptr) *p_collection_name = member->name;
            *done = true;
            return 0;
          }
          remaining = remaining > count ? remaining - count : 0;
          base += count;
          return 0;
        });
  });
}

// ---- Joins -----------------------------------------------------------------------------------

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_join(pmlib_playlist_collection_handle_t collection,
                               pmlib_playlist_collection_handle_t collection_to_join) {
  ApiCall call("pmlib_playlist_collection_join");
  call.require_initialized();
  call.require_collection_present(collection);
  call.require_collection_present(collection_to_join);
  call.validate(collection, kCollectionMagic);
  call.validate(collection_to_join, kCollectionMagic);
  if (!call.ok()) return call.result();

  Collection* destination = from_handle(collection);
  JoinLock join_lock;
  MembershipCopy copy;
  pmlib_error_t result = copy.take(from_handle(collection_to_join));
  if (result != 0) return call.finish(result);
  bool cycle = false;
  result = reaches(copy, destination, 0, &cycle);
  if (result != 0) return call.finish(result);
  char* message = nullptr;
  {
    WriteGuard guard(destination->lock);
    if (!guard.ok()) return call.finish(guard.result());
    // A join that would close a cycle is refused like one whose member is already there.
    if (cycle || membership_conflicts(destination, copy)) {
      // The ending records the code once more; it carries the message so that it is not lost.
      message = pmcore_string_mprintf(kJoinConflictFormat, copy.names[0]);
      if (message == nullptr) {
        pmlib::frame::set_error_info_formatted(PMLIB_PLAYLIST_E_ARGUMENT, PMLIB_PLAYLIST_E_ARGUMENT,
                                               call.name(), kJoinConflictFormat, copy.names[0]);
        call.no_error_info_at_finish();
      }
      result = PMLIB_PLAYLIST_E_ARGUMENT;
    } else {
      for (uint32_t i = 0; i < copy.count && result == 0; ++i) {
        result =
            pmcore_vector_add(destination->joined, reinterpret_cast<uintptr_t>(copy.members[i]));
        // The destination's element now holds the reference the copy took.
        if (result == 0) copy.members[i] = nullptr;
      }
    }
  }
  pmlib_error_t answer = call.finish(result, message);
  pmcore::mem_free(message);
  return answer;
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_join_count(
    pmlib_playlist_collection_handle_t collection, uint32_t* p_count) {
  ApiCall call("pmlib_playlist_collection_join_count");
  call.require_initialized();
  call.require_out(p_count, "'p_count' cannot be null");
  c::check_collection(call, collection);
  return c::run_reading(call, collection, [&](Collection* record) -> pmlib_error_t {
    *p_count = c::member_count(record) - 1;  // the collection itself does not count
    return 0;
  });
}

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_join_enum(pmlib_playlist_collection_handle_t collection, uint32_t index,
                                    pmlib_playlist_collection_handle_t* p_joined_collection) {
  ApiCall call("pmlib_playlist_collection_join_enum");
  call.require_initialized();
  call.require_out(p_joined_collection, kJoinedOutMessage);
  c::check_collection(call, collection);
  return c::run_reading(call, collection, [&](Collection* record) -> pmlib_error_t {
    if (index >= c::member_count(record) - 1) return PMLIB_PLAYLIST_E_INDEX;
    Collection* member = c::member_at(record, index + 1);
    return hand_out(member, p_joined_collection);
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_join_get(
    pmlib_playlist_collection_handle_t collection, const char* collection_name,
    pmlib_playlist_collection_handle_t* p_joined_collection) {
  ApiCall call("pmlib_playlist_collection_join_get");
  call.require_initialized();
  call.require_out(p_joined_collection, kJoinedOutMessage);
  call.require_text(collection_name, kNameMessage);
  c::check_collection(call, collection);
  return c::run_reading(call, collection, [&](Collection* record) -> pmlib_error_t {
    // From element 0: the collection's own name finds the collection itself.
    uint32_t index = find_member_by_name(record, 0, collection_name);
    if (index >= c::member_count(record)) return PMLIB_PLAYLIST_E_NOT_FOUND;
    Collection* member = c::member_at(record, index);
    return hand_out(member, p_joined_collection);
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_join_remove(
    pmlib_playlist_collection_handle_t collection, const char* collection_name) {
  ApiCall call("pmlib_playlist_collection_join_remove");
  call.require_initialized();
  call.require_text(collection_name, kNameMessage);
  c::check_collection(call, collection);
  return call.run([&]() -> pmlib_error_t {
    Collection* record = from_handle(collection);
    uintptr_t removed = 0;
    {
      WriteGuard guard(record->lock);
      if (!guard.ok()) return guard.result();
      uint32_t index = find_member_by_name(record, 1, collection_name);
      if (index >= c::member_count(record)) return PMLIB_PLAYLIST_E_NOT_FOUND;
      pmlib_error_t result = pmcore_vector_remove(record->joined, index, &removed);
      if (result != 0) return result;
    }
    // Outside the lock: the last reference destroys the member, which releases its own members.
    return c::release_reference(reinterpret_cast<Collection*>(removed));
  });
}

}  // extern "C"
