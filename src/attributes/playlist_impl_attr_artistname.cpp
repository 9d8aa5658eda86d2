// The artist name attribute ("PM_ArtistName"): items store the names of their artist's
// contributors as texts (a collaboration holds its members' names and its own); conditions hold a
// set of names compared ignoring ASCII case, or by similarity.
#include "attributes/playlist_attr_common.h"
#include "attributes/playlist_impl_attributes.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "core/pmcore_stringmap.h"

namespace pmlib::attributes {

namespace {

// One walk, collect_names, finds the names in a data object and offers them to a NameSink, which
// either adds them to an item or puts them into a criterion's name set. extract_values uses the
// first kind of sink and criterion_set_seed the second, so items and seeds are read by the same
// rules. Both setters add to the set made by criterion_create and do not empty it first.
// score_text then looks for an item's text in that set, or for the name most similar to it.
constexpr char kName[] = "PM_ArtistName";
constexpr uint32_t kMarker = 0xccddeeffu;

struct ArtistNameCriterion {
  uint32_t marker;
  uint32_t op;
  pmcore_stringmap_t names;   // default flags: lookups ignore ASCII case
  pmcore_stringmap_t values;  // texts handed out by value_text
};

// Returns nullptr for a null handle and for a record whose marker is not this attribute's, so
// callers need a single test before using the fields.
ArtistNameCriterion* cast(Criterion criterion) {
  auto* record = reinterpret_cast<ArtistNameCriterion*>(criterion);
  if (record == nullptr || record->marker != kMarker) return nullptr;
  return record;
}

// Where the names of a data object go: an item through add_text, or a criterion's name set.
class NameSink {
 public:
  virtual pmlib_error_t add(const char* name) = 0;

  // Records the outcome of one step: a name added, or the last failure met.
  void met(pmlib_error_t result) {
    if (result == 0) {
      added_ = true;
    } else {
      last_failure_ = result;
    }
  }
  // A null name is recorded as a failure and never reaches add, so the sinks can count on a real
  // text.
  void offer(const char* name) { met(name == nullptr ? kNoticeNotFound : add(name)); }
  // One added name outweighs every failure, before or after it: if a member is named but the
  // contributor itself is not, the answer is still 0. A sink that was offered nothing answers
  // kNoticeNotFound.
  pmlib_error_t answer() const { return added_ ? 0 : last_failure_; }

 protected:
  // Protected and not virtual: sinks are local objects, and this keeps them from being deleted
  // through a NameSink pointer.
  ~NameSink() = default;

 private:
  bool added_ = false;
  pmlib_error_t last_failure_ = kNoticeNotFound;
};

class ItemSink final : public NameSink {
 public:
  ItemSink(ExtractContext context, const ExtractCallbacks* callbacks)
      : context_(context), callbacks_(callbacks) {}
  pmlib_error_t add(const char* name) override { return callbacks_->add_text(context_, name); }

 private:
  ExtractContext context_;
  const ExtractCallbacks* callbacks_;
};

class SetSink final : public NameSink {
 public:
  explicit SetSink(pmcore_stringmap_t names) : names_(names) {}
  pmlib_error_t add(const char* name) override {
    // The map serves as a set: only the keys matter, so no value is stored with them.
    return pmcore_stringmap_set(names_, name, nullptr);
  }

 private:
  // Borrowed from the criterion, which deletes it in criterion_release.
  pmcore_stringmap_t names_;
};

// The display text of the first name child of a data object, offered while the child is held.
void offer_name_child(const MdoReader& reader, pmlib_mdo_handle_t mdo, NameSink& sink) {
  MdoRef name(reader);
  // A missing name child is noted in the sink instead of being returned, so a nameless member does
  // not stop the caller's loop over the others.
  pmlib_error_t result = mdo_child(mdo, kChildName, 1, &name);
  if (result != 0) {
    sink.met(result);
    return;
  }
  sink.offer(mdo_value(name.get(), kKeyDisplay, reader));
}

// A contributor offers its members' names (its own contributor children), then its own name.
void collect_contributor(const MdoReader& reader, pmlib_mdo_handle_t contributor, NameSink& sink) {
  MdoRef member(reader);
  // Goes one level down only: members of a member are not visited. A duo with two member
  // contributors offers three names in all, a contributor without members just its own.
  for (uint32_t index = 1; mdo_child(contributor, kChildContributor, index, &member) == 0;
       ++index) {
    offer_name_child(reader, member.get(), sink);
  }
  offer_name_child(reader, contributor, sink);
}

// The names of a data object; 0 when at least one was added, else the last failure met.
pmlib_error_t collect_names(const MdoReader& reader, pmlib_mdo_handle_t mdo, NameSink& sink) {
  // Both references stand before the switch because a case label may not jump over their
  // initialisation. They also keep the handles held until the walk below them is done.
  MdoRef artist(reader);
  MdoRef contributor(reader);
  pmlib_error_t result = 0;
  switch (mdo_kind(mdo, reader)) {
    case MdoKind::kPldata:
      for (uint32_t index = 1;; ++index) {
        const char* name = nullptr;
        result = reader.get_value(mdo, kName, index, &name);
        // The failed read that ends the list is recorded too, which does no harm once a name was
        // added: with two names, index 3 fails and the answer is still 0. If index 1 already
        // fails, that failure becomes the answer.
        if (result != 0) {
          sink.met(result);
          break;
        }
        sink.offer(name);
      }
      break;
    case MdoKind::kAlbum:
    case MdoKind::kTrack:
      result = mdo_child(mdo, kChildArtist, 1, &artist);
      // Runs only if the artist was found, so result holds the first failure on the way down and
      // that is what the sink records.
      if (result == 0) result = mdo_child(artist.get(), kChildContributor, 1, &contributor);
      if (result == 0) {
        collect_contributor(reader, contributor.get(), sink);
      } else {
        sink.met(result);
      }
      break;
    case MdoKind::kArtist:
      result = mdo_child(mdo, kChildContributor, 1, &contributor);
      if (result == 0) {
        collect_contributor(reader, contributor.get(), sink);
      } else {
        sink.met(result);
      }
      break;
    case MdoKind::kContributor:
      collect_contributor(reader, mdo, sink);
      break;
    case MdoKind::kName:
      sink.offer(mdo_value(mdo, kKeyDisplay, reader));
      break;
    // Other kinds offer nothing, so a new sink answers kNoticeNotFound.
    default:
      break;
  }
  return sink.answer();
}

pmlib_error_t get_name(const char** out) { return answer_name(kName, out); }

pmlib_error_t enum_operator(uint32_t index, uint32_t* out) {
  return name_enum_operator(index, out);
}

pmlib_error_t extract_values(ExtractContext context, const ExtractCallbacks* callbacks) {
  if (callbacks == nullptr) return PMATTR_FAIL(kErrArgument);
  pmlib_mdo_handle_t given = nullptr;
  if (callbacks->get_mdo(context, &given) != 0 || given == nullptr) return 0;
  const MdoReader& reader = item_reader(context, callbacks);
  MdoRef mdo(reader, given);
  if (mdo_kind(mdo.get(), reader) == MdoKind::kAlbum) {
    // The item's own track names its artist; the album's artist stands in when it names none.
    const char* ident = item_ident(context, callbacks);
    MdoRef track(reader);
    if (matching_track(mdo.get(), ident, &track) == 0) {
      ItemSink track_sink(context, callbacks);
      // One name from the track is enough to finish, so the album artist's names are not mixed in.
      // When the walk goes on to the album, the track has added nothing.
      if (collect_names(reader, track.get(), track_sink) == 0) return 0;
    }
  }
  ItemSink sink(context, callbacks);
  collect_names(reader, mdo.get(), sink);
  return 0;
}

pmlib_error_t criterion_create(Criterion* out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  auto* record = pmcore::mem_new<ArtistNameCriterion>();
  if (record == nullptr) return PMATTR_FAIL(kErrMemory);
  record->marker = kMarker;
  pmlib_error_t result = pmcore_stringmap_create(&record->names, 0);
  if (result != 0) {
    // The handle has not been given out yet, so nobody else could free the record.
    pmcore::mem_delete(record);
    return PMATTR_FAIL(result);
  }
  *out = reinterpret_cast<Criterion>(record);
  return 0;
}

pmlib_error_t criterion_set_value(Criterion criterion, uint32_t op, const char* text,
                                  int32_t* threshold) {
  ArtistNameCriterion* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  // Each call adds a name to the set, so repeated calls build a condition of several names. The
  // operator is stored only after the name went in; a failure leaves the earlier one in place.
  pmlib_error_t result = pmcore_stringmap_set(record->names, text, nullptr);
  if (result != 0) return PMATTR_FAIL(result);
  record->op = op;
  if (op == kOpLike && threshold != nullptr) *threshold = kThresholdLike;
  return 0;
}

pmlib_error_t criterion_set_seed(Criterion criterion, uint32_t op, pmlib_mdo_handle_t seed,
                                 int32_t* threshold) {
  ArtistNameCriterion* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  // Operator and threshold are set before any name is looked for, so they are changed even when
  // the answer is kErrNoValue.
  record->op = op;
  if (op == kOpLike && threshold != nullptr) *threshold = kThresholdLike;
  bool named = false;
  if (mdo_kind(seed) == MdoKind::kAlbum) {
    // A seed album speaks through its first track, whichever item it stands for.
    MdoRef track;
    if (mdo_child(seed, kChildTrackMatching, 1, &track) == 0) {
      SetSink track_sink(record->names);
      named = collect_names(service_reader(), track.get(), track_sink) == 0;
    }
  }
  // Reached by every seed that is not an album, and by an album whose first track is missing or
  // gave no name; the album is then walked through its own artist.
  if (!named) {
    SetSink sink(record->names);
    collect_names(service_reader(), seed, sink);
  }
  // Success is judged by what the set holds, not by the last walk, so names added by earlier calls
  // count as well.
  uint32_t count = 0;
  if (pmcore_stringmap_count(record->names, &count) != 0 || count == 0) return kErrNoValue;
  return 0;
}

pmlib_error_t score_text(Criterion criterion, const char* text, int32_t* out) {
  ArtistNameCriterion* record = cast(criterion);
  if (record == nullptr || out == nullptr) return PMATTR_FAIL(kErrArgument);
  switch (record->op) {
    case kOpEqual:
    case kOpNotEqual: {
      // A null text counts as absent, which makes it a full match for kOpNotEqual. With several
      // names in the set, kOpEqual needs one of them to fit and kOpNotEqual needs none to.
      const bool present =
          text != nullptr && pmcore_stringmap_get(record->names, text, 0, nullptr) == 0;
      *out = (present == (record->op == kOpEqual)) ? kScoreFullMatch : kScoreNoMatch;
      return 0;
    }
    case kOpLike: {
      // Starting from 0 means an empty set scores 0 and a score below 0 would not be reported.
      int32_t best = 0;
      const char* name = nullptr;
      // Similarities of 40, 90 and 70 give 400, 900 and 700, so 900 is answered. The walk stops
      // early at a full match, which no later name could improve on.
      for (uint32_t index = 0; best < kScoreFullMatch &&
                               pmcore_stringmap_enum(record->names, index, &name, nullptr) == 0;
           ++index) {
        const auto score =
            static_cast<int32_t>(pmcore_string_similarity(text, name, false, nullptr, nullptr)) *
            10;
        if (score > best) best = score;
      }
      *out = best;
      return 0;
    }
    default:
      return PMATTR_FAIL(kErrOperator);
  }
}

pmlib_error_t value_text(Criterion criterion, const char* text, const char* key,
                         pmlib_locale_handle_t, const char** out) {
  auto* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  return name_value_text(&record->values, kName, text, key, out);
}

pmlib_error_t criterion_release(Criterion criterion) {
  ArtistNameCriterion* record = cast(criterion);
  // Releasing a null handle succeeds, while a handle with a foreign marker is refused and left
  // untouched.
  if (record == nullptr) return criterion == nullptr ? 0 : PMATTR_FAIL(kErrArgument);
  pmcore_stringmap_delete(record->names);
  pmcore_stringmap_delete(record->values);
  pmcore::mem_delete(record);
  return 0;
}

}  // namespace

const AttributeImpl kArtistNameAttribute = {
    .init = nullptr,
    .shutdown = nullptr,
    .get_name = get_name,
    .enum_operator = enum_operator,
    .extract_values = extract_values,
    .criterion_create = criterion_create,
    .criterion_set_value = criterion_set_value,
    .criterion_set_seed = criterion_set_seed,
    .score_number = nullptr,
    .score_text = score_text,
    .value_number = nullptr,
    .value_text = value_text,
    .criterion_release = criterion_release,
    .full_match_numbers = nullptr,
};

}  // namespace pmlib::attributes
