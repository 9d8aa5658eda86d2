// The track details of stored collections, kept per collection version through the manager's
// storage service, and the import's sequence that keeps them and the collection in step.
#include "track_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace pmcli {
namespace {

constexpr const char* kFile = "pmplaylist-tracks.qdb";
constexpr const char* kTable = "pmplaylist_tracks";
constexpr const char* kNameField = "coll_name";
constexpr const char* kVersionField = "version";
constexpr const char* kDetailsField = "details";
constexpr uint32_t kModeRead = 1;
constexpr uint32_t kModeReadWrite = 2;

bool is_not_found(pmlib_error_t code) { return (code & 0xFFFFu) == 3; }

// Owns one object of the storage service, given back through `release` when the holder goes.
template <typename T>
class Held {
 public:
  using Release = pmlib_error_t (*)(T);
  explicit Held(Release release) : release_(release) {}
  ~Held() { reset(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& other) noexcept
      : release_(other.release_), object_(std::exchange(other.object_, nullptr)) {}

  T get() const { return object_; }
  T* out() {
    reset();
    return &object_;
  }
  void reset() {
    if (object_ != nullptr) release_(object_);
    object_ = nullptr;
  }

 private:
  Release release_;
  T object_ = nullptr;
};

const pmlib_storage_service_t& service_of(const Engine& engine) {
  if (engine.storage() == nullptr) {
    throw Failure(kExitFailure, "the manager offers no store: track details cannot be kept");
  }
  return *engine.storage();
}

const char* location_of(const Engine& engine) {
  return engine.store_dir().empty() ? nullptr : engine.store_dir().c_str();
}

// The details table, opened for reading or writing; a table that is not there is made when
// `create` is set, else the holder stays empty.
Held<pmlib_storage_table_t> open_table(const Engine& engine, bool write, bool create) {
  const pmlib_storage_service_t& s = service_of(engine);
  Held<pmlib_storage_table_t> table(s.close_table);
  pmlib_error_t code = s.open_table(&s, kFile, kTable, location_of(engine),
                                    write ? kModeReadWrite : kModeRead, table.out());
  if (code == 0) return table;
  table.reset();
  if (!is_not_found(code) || !create) {
    if (is_not_found(code)) return table;
    throw Failure(kExitFailure, "cannot open the track details: " + describe_error(code));
  }
  Held<pmlib_storage_schema_t> schema(s.release_schema);
  code = s.new_schema(&s, schema.out());
  // The name and the version are looked up; neither is unique on its own.
  if (code == 0) code = s.add_field(schema.get(), kNameField, PMLIB_STORAGE_TYPE_TEXT, 1);
  if (code == 0) code = s.add_field(schema.get(), kVersionField, PMLIB_STORAGE_TYPE_TEXT, 1);
  if (code == 0) code = s.add_field(schema.get(), kDetailsField, PMLIB_STORAGE_TYPE_BYTES, 0);
  if (code == 0)
    code = s.create_table(&s, kFile, kTable, location_of(engine), schema.get(), table.out());
  if (code != 0) {
    table.reset();
    throw Failure(kExitFailure, "cannot make the track details: " +
                                    describe_store_failure(code, engine.store_dir()));
  }
  return table;
}

// The records of a collection (and of one version of it when `version` is set).
Held<pmlib_storage_cursor_t> find(const pmlib_storage_service_t& s, pmlib_storage_table_t table,
                                  const std::string& collection, const std::string* version) {
  Held<pmlib_storage_record_t> criteria(s.release_record);
  pmlib_error_t code = s.new_record(&s, criteria.out());
  if (code == 0) code = s.set_text_field(criteria.get(), kNameField, collection.c_str());
  if (code == 0 && version != nullptr) {
    code = s.set_text_field(criteria.get(), kVersionField, version->c_str());
  }
  Held<pmlib_storage_cursor_t> cursor(s.release_cursor);
  if (code == 0) code = s.find_records(table, criteria.get(), cursor.out());
  if (code != 0) {
    throw Failure(kExitFailure, "cannot read the track details: " + describe_error(code));
  }
  return cursor;
}

// The next record of a cursor; an empty holder at the end.
Held<pmlib_storage_record_t> next(const pmlib_storage_service_t& s, pmlib_storage_cursor_t cursor) {
  Held<pmlib_storage_record_t> record(s.release_record);
  const pmlib_error_t code = s.next_record(cursor, record.out());
  if (code != 0 && !is_not_found(code)) {
    throw Failure(kExitFailure, "cannot read the track details: " + describe_error(code));
  }
  return record;
}

// One line per track, the ident first, so that a reader that wants a few idents parses only
// their lines.
std::string details_text(const Catalogue& details) {
  std::string text;
  for (const auto& [ident, shown] : details) {
    nlohmann::ordered_json line;
    line["ident"] = ident;
    if (!shown.title.empty()) line["title"] = shown.title;
    if (!shown.artist.empty()) line["artist"] = shown.artist;
    if (!shown.path.empty()) line["path"] = shown.path;
    if (shown.duration_ms != 0) line["duration_ms"] = shown.duration_ms;
    if (shown.play_count != 0) line["play_count"] = shown.play_count;
    if (!shown.rating.empty()) line["rating"] = shown.rating;
    if (shown.stamp.size != 0 || shown.stamp.mtime_ns != 0) {
      line["size"] = shown.stamp.size;
      line["mtime_ns"] = shown.stamp.mtime_ns;
    }
    text += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
  }
  return text;
}

void read_details_text(std::string_view text, const std::set<std::string>* wanted, Catalogue* out) {
  const std::string_view lead = "{\"ident\":\"";
  while (!text.empty()) {
    const size_t end_of_line = text.find('\n');
    const std::string_view line = text.substr(0, end_of_line);
    text =
        end_of_line == std::string_view::npos ? std::string_view() : text.substr(end_of_line + 1);
    // An ident without escapes is compared as it stands, before any parsing.
    if (wanted != nullptr && line.substr(0, lead.size()) == lead) {
      const size_t end = line.find_first_of("\"\\", lead.size());
      if (end != std::string_view::npos && line[end] == '"' &&
          wanted->count(std::string(line.substr(lead.size(), end - lead.size()))) == 0) {
        continue;
      }
    }
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object() || !object.contains("ident") || !object["ident"].is_string()) continue;
    const std::string ident = object["ident"].get<std::string>();
    if (wanted != nullptr && wanted->count(ident) == 0) continue;
    TrackDisplay& shown = (*out)[ident];
    shown.title = object.value("title", std::string());
    shown.artist = object.value("artist", std::string());
    shown.path = object.value("path", std::string());
    shown.duration_ms = object.value("duration_ms", 0u);
    shown.play_count = object.value("play_count", 0u);
    shown.rating = object.value("rating", std::string());
    shown.stamp.size = object.value("size", uint64_t{0});
    shown.stamp.mtime_ns = object.value("mtime_ns", int64_t{0});
  }
}

std::string serialized(pmlib_playlist_collection_handle_t collection) {
  size_t size = 0;
  check(pmlib_playlist_collection_serialize_size(collection, &size), "reading the collection");
  std::string bytes(size, '\0');
  check(pmlib_playlist_collection_serialize(collection, reinterpret_cast<uint8_t*>(bytes.data()),
                                            &size),
        "reading the collection");
  bytes.resize(size);
  return bytes;
}

std::string digest_of(const std::string& bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

}  // namespace

std::string collection_version(pmlib_playlist_collection_handle_t collection) {
  return digest_of(serialized(collection));
}

std::string stored_version(pmlib_playlist_collection_handle_t collection) {
  // A load reads the stored bytes into a new collection; reading them here the same way gives
  // the bytes that collection serialises to, whatever order the reading puts its values in.
  const std::string bytes = serialized(collection);
  CollectionRef read_back;
  check(pmlib_playlist_collection_deserialize(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size(), read_back.out()),
        "reading the collection");
  return collection_version(read_back.get());
}

void TrackStore::put(const std::string& collection, const std::string& version,
                     const Catalogue& details) {
  const pmlib_storage_service_t& s = service_of(engine_);
  Held<pmlib_storage_table_t> table = open_table(engine_, true, true);
  // A record kept for this version is updated in place, so that there is never a moment
  // without one.
  Held<pmlib_storage_cursor_t> cursor = find(s, table.get(), collection, &version);
  Held<pmlib_storage_record_t> record = next(s, cursor.get());
  cursor.reset();
  pmlib_error_t code = 0;
  if (record.get() == nullptr) {
    code = s.new_record(&s, record.out());
    if (code == 0) code = s.set_text_field(record.get(), kNameField, collection.c_str());
    if (code == 0) code = s.set_text_field(record.get(), kVersionField, version.c_str());
  }
  const std::string text = details_text(details);
  if (code == 0) code = s.set_bytes_field(record.get(), kDetailsField, text.data(), text.size());
  if (code == 0) code = s.write_record(table.get(), record.get(), nullptr);
  if (code != 0) {
    throw Failure(kExitFailure, "cannot write the track details: " +
                                    describe_store_failure(code, engine_.store_dir()));
  }
}

Catalogue TrackStore::read(const std::string& collection, const std::string& version,
                           const std::set<std::string>* wanted) const {
  Catalogue details;
  if (engine_.storage() == nullptr) return details;
  const pmlib_storage_service_t& s = *engine_.storage();
  Held<pmlib_storage_table_t> table = open_table(engine_, false, false);
  if (table.get() == nullptr) return details;
  Held<pmlib_storage_cursor_t> cursor = find(s, table.get(), collection, &version);
  Held<pmlib_storage_record_t> record = next(s, cursor.get());
  if (record.get() == nullptr) return details;
  const void* bytes = nullptr;
  size_t count = 0;
  if (s.get_bytes_field(record.get(), kDetailsField, &bytes, &count) == 0 && bytes != nullptr) {
    read_details_text(std::string_view(static_cast<const char*>(bytes), count), wanted, &details);
  }
  return details;
}

void TrackStore::remove(const std::string& collection, const std::string& keep) {
  const pmlib_storage_service_t& s = service_of(engine_);
  Held<pmlib_storage_table_t> table = open_table(engine_, true, false);
  if (table.get() == nullptr) return;
  // Fetched first and deleted once the cursor is done: a cursor is not read while its table
  // changes under it.
  std::vector<Held<pmlib_storage_record_t>> doomed;
  {
    Held<pmlib_storage_cursor_t> cursor = find(s, table.get(), collection, nullptr);
    for (;;) {
      Held<pmlib_storage_record_t> record = next(s, cursor.get());
      if (record.get() == nullptr) break;
      const char* version = nullptr;
      if (!keep.empty() && s.get_text_field(record.get(), kVersionField, &version) == 0 &&
          version != nullptr && keep == version) {
        continue;
      }
      doomed.push_back(std::move(record));
    }
  }
  for (const Held<pmlib_storage_record_t>& record : doomed) {
    const pmlib_error_t code = s.delete_record(table.get(), record.get(), 0);
    if (code != 0) {
      throw Failure(kExitFailure, "cannot remove old track details: " +
                                      describe_store_failure(code, engine_.store_dir()));
    }
  }
}

StoreWriterLock::StoreWriterLock(const std::string& store_dir) {
  const std::string path =
      (std::filesystem::path(store_dir.empty() ? "." : store_dir) / "pmplaylist.lock").string();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw Failure(kExitFailure, "cannot change the store at " + store_dir + ": " +
                                    describe_store_errno(errno, store_dir));
  }
  // Waits for another import or removal to finish; the kernel drops the lock of a killed process.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int error = errno;
      ::close(fd_);
      throw Failure(kExitFailure,
                    "cannot lock the store at " + store_dir + ": " + std::strerror(error));
    }
  }
}

StoreWriterLock::~StoreWriterLock() {
  if (fd_ >= 0) ::close(fd_);
}

void store_with_details(Engine& engine, pmlib_playlist_collection_handle_t collection,
                        const std::string& name, const Catalogue& details) {
  TrackStore tracks(engine);
  const std::string version = stored_version(collection);
  try {
    tracks.put(name, version, details);
  } catch (const Failure& failure) {
    throw Failure(kExitFailure, "collection '" + name + "' not stored: " + failure.what());
  }
  const pmlib_error_t code = pmlib_playlist_storage_store_collection(collection);
  if (code != 0) {
    // What the store holds now decides which details stay.
    std::string held;
    CollectionRef loaded;
    if (pmlib_playlist_storage_load_collection(name.c_str(), loaded.out()) == 0) {
      held = collection_version(loaded.get());
    }
    try {
      tracks.remove(name, held);
    } catch (const Failure&) {
      // The details of the version held stay either way; the rest is only unused.
    }
    const std::string state = held.empty() ? "no collection '" + name + "' is stored"
                              : held == version
                                  ? "the store holds the new version nonetheless"
                                  : "the store keeps the collection '" + name + "' stored before";
    throw Failure(kExitFailure, "collection '" + name + "' not stored: " +
                                    describe_store_failure(code, engine.store_dir()) + "; " +
                                    state);
  }
  try {
    tracks.remove(name, version);
  } catch (const Failure& failure) {
    // The collection and its details are stored; details of older versions are only unused.
    std::fprintf(stderr, "pmplaylist: warning: %s\n", failure.what());
  }
}

}  // namespace pmcli
