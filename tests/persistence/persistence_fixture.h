// What the persistence tests share: a hand encoder of the MessagePack objects the serialised form
// uses (independent of msgpack-c), a readable dump of a collection record (idents, texts, every
// column's entries), and a playlist fixture that serialises and deserialises collections through
// the public calls.
#ifndef PMLIB_TESTS_PERSISTENCE_PERSISTENCE_FIXTURE_H_
#define PMLIB_TESTS_PERSISTENCE_PERSISTENCE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "collections/playlist_collection.h"
#include "core/pmcore_stringtable.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/playlist_fixture.h"

namespace perstest {

namespace c = pmlib::collections;

using Bytes = std::vector<uint8_t>;

inline constexpr pmlib_error_t kArgument = 0x90890001u;
inline constexpr pmlib_error_t kShortBuffer = 0x90890008u;
inline constexpr pmlib_error_t kVersion = 0x9089000bu;
inline constexpr pmlib_error_t kBadData = 0x9089000cu;
inline constexpr pmlib_error_t kTruncated = 0x90890122u;

inline constexpr uint32_t kHeader = 0x11111111u;
inline constexpr uint32_t kAttribute = 0x22222222u;
inline constexpr uint32_t kIdents = 0x33333333u;
inline constexpr uint32_t kTexts = 0x44444444u;

// The registered attributes in registry order, as a new collection carries them.
inline const std::vector<std::string> kRegisteredAttributes = {
    "PM_AlbumName", "PM_ArtistName", "PM_ArtistType", "PM_Era",
    "PM_Genre",     "PM_Origin",     "PM_Mood",       "PM_Tempo"};

// Writes the format's objects byte by byte, as the format describes them.
class Encoder {
 public:
  Encoder& uint(uint64_t value) {
    if (value < 0x80) {
      put(value, 1);
    } else if (value <= 0xff) {
      bytes_.push_back(0xcc);
      put(value, 1);
    } else if (value <= 0xffff) {
      bytes_.push_back(0xcd);
      put(value, 2);
    } else if (value <= 0xffffffffu) {
      bytes_.push_back(0xce);
      put(value, 4);
    } else {
      bytes_.push_back(0xcf);
      put(value, 8);
    }
    return *this;
  }
  Encoder& boolean(bool value) {
    bytes_.push_back(value ? 0xc3 : 0xc2);
    return *this;
  }
  // A raw holding the bytes as given.
  Encoder& raw(const std::string& data) {
    if (data.size() < 32) {
      bytes_.push_back(static_cast<uint8_t>(0xa0 + data.size()));
    } else if (data.size() <= 0xffff) {
      bytes_.push_back(0xda);
      put(data.size(), 2);
    } else {
      bytes_.push_back(0xdb);
      put(data.size(), 4);
    }
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  // A text and its terminating zero byte.
  Encoder& text(const std::string& value) { return raw(value + std::string(1, '\0')); }
  Encoder& bytes(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  // Marker, version, the reserved field from version 2 on, length.
  Encoder& block(uint32_t marker, uint32_t length, uint32_t version = 2) {
    uint(marker).uint(version);
    if (version >= 2) uint(0);
    return uint(length);
  }
  Encoder& header(const std::string& name, uint32_t attributes, uint32_t version = 2) {
    return block(kHeader, static_cast<uint32_t>(name.size() + 1), version)
        .uint(attributes)
        .text(name);
  }
  // A table block of the texts in id order (none: length 0 and no image).
  Encoder& table(uint32_t marker, const std::vector<std::string>& texts, uint32_t version = 2) {
    std::string image;
    if (!texts.empty()) {
      image.push_back('\0');
      for (const std::string& text : texts) image += text + std::string(1, '\0');
    }
    block(marker, static_cast<uint32_t>(image.size()), version);
    if (!image.empty()) raw(image);
    return *this;
  }
  struct Entry {
    bool is_text;
    uint64_t ident;
    uint64_t value;
  };
  Encoder& attribute(const std::string& name, const std::vector<Entry>& entries,
                     uint32_t version = 2) {
    block(kAttribute, static_cast<uint32_t>(name.size() + 1), version)
        .uint(entries.size())
        .text(name);
    for (const Entry& entry : entries) boolean(entry.is_text).uint(entry.ident).uint(entry.value);
    return *this;
  }
  const Bytes& get() const { return bytes_; }

 private:
  void put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  Bytes bytes_;
};

// A collection record as plain data: its name, idents and texts in id order, and each column
// (name it is stored under, the implementation's name, its entries in stored order).
struct ColumnDump {
  std::string key;
  std::string implementation;
  std::vector<std::pair<uint32_t, uint32_t>> entries;  // {item value, ident id}
  bool operator==(const ColumnDump& other) const {
    return key == other.key && implementation == other.implementation && entries == other.entries;
  }
};

struct CollectionDump {
  std::string name;
  std::vector<std::pair<uint32_t, std::string>> idents;  // {id, text}
  std::vector<std::pair<uint32_t, std::string>> texts;
  std::vector<ColumnDump> columns;
};

inline std::vector<std::pair<uint32_t, std::string>> table_dump(pmcore_stringtable_t table) {
  std::vector<std::pair<uint32_t, std::string>> out;
  uint32_t count = 0;
  EXPECT_EQ(pmcore_stringtable_count(table, &count), 0u);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    const char* text = nullptr;
    EXPECT_EQ(pmcore_stringtable_enum(table, i, &id, &text), 0u);
    out.emplace_back(id, text != nullptr ? text : "<null>");
  }
  return out;
}

inline CollectionDump dump(pmlib_playlist_collection_handle_t handle) {
  CollectionDump out;
  const c::Collection* record = c::from_handle(handle);
  out.name = record->name != nullptr ? record->name : "<null>";
  out.idents = table_dump(record->idents);
  out.texts = table_dump(record->texts);
  for (uint32_t i = 0; i < c::column_count(record); ++i) {
    c::AttributeColumn* column = nullptr;
    const char* key = nullptr;
    EXPECT_EQ(c::column_at(record, i, &column, &key), 0u);
    ColumnDump column_dump;
    column_dump.key = key;
    const char* name = nullptr;
    EXPECT_EQ(column->implementation->get_name(&name), 0u);
    column_dump.implementation = name;
    const c::ValueEntry* entries = nullptr;
    uint32_t count = 0;
    c::column_entries(column, &entries, &count);
    for (uint32_t k = 0; k < count; ++k) {
      column_dump.entries.emplace_back(entries[k].value, entries[k].ident_id);
    }
    out.columns.push_back(column_dump);
  }
  return out;
}

// The values of each item by ident text, column by column: what survives a renumbering.
inline std::vector<std::vector<std::pair<std::string, uint32_t>>> values_by_ident(
    pmlib_playlist_collection_handle_t handle) {
  std::vector<std::vector<std::pair<std::string, uint32_t>>> out;
  const c::Collection* record = c::from_handle(handle);
  for (uint32_t i = 0; i < c::column_count(record); ++i) {
    c::AttributeColumn* column = nullptr;
    EXPECT_EQ(c::column_at(record, i, &column), 0u);
    const c::ValueEntry* entries = nullptr;
    uint32_t count = 0;
    c::column_entries(column, &entries, &count);
    std::vector<std::pair<std::string, uint32_t>> values;
    for (uint32_t k = 0; k < count; ++k) {
      const char* ident = nullptr;
      EXPECT_EQ(pmcore_stringtable_get(record->idents, entries[k].ident_id, &ident), 0u);
      values.emplace_back(ident != nullptr ? ident : "<null>", entries[k].value);
    }
    out.push_back(values);
  }
  return out;
}

class PersistenceTest : public pmtest::PlaylistFixture {
 protected:
  // The serialised bytes of a collection, through the size call and the serialise call.
  static Bytes serialize(pmlib_playlist_collection_handle_t collection) {
    size_t size = 0;
    EXPECT_EQ(pmlib_playlist_collection_serialize_size(collection, &size), 0u);
    Bytes bytes(size);
    EXPECT_EQ(pmlib_playlist_collection_serialize(collection, bytes.data(), &size), 0u);
    EXPECT_LE(size, bytes.size());
    bytes.resize(size);
    return bytes;
  }

  // Deserialises bytes; the collection (on success) is released at the end of the test.
  pmlib_error_t deserialize(const Bytes& bytes, pmlib_playlist_collection_handle_t* out) {
    *out = nullptr;
    const pmlib_error_t code =
        pmlib_playlist_collection_deserialize(bytes.data(), bytes.size(), out);
    return adopt(code, *out);
  }

  // Keeps the collection a call handed out with its success; a failed call must hand out none.
  pmlib_error_t adopt(pmlib_error_t code, pmlib_playlist_collection_handle_t handed_out) {
    if (code == 0) {
      keep(handed_out);
    } else {
      EXPECT_EQ(handed_out, nullptr) << "a failed call handed out a collection";
    }
    return code;
  }

  pmlib_playlist_collection_handle_t deserialized(const Bytes& bytes) {
    pmlib_playlist_collection_handle_t handle = nullptr;
    EXPECT_EQ(deserialize(bytes, &handle), 0u);
    return handle;
  }

  // A collection the test owns from now on (released at the end).
  void keep(pmlib_playlist_collection_handle_t handle) { kept_.push_back(handle); }

  void TearDown() override {
    for (pmlib_playlist_collection_handle_t handle : kept_) {
      pmlib_playlist_collection_release(handle);
    }
    kept_.clear();
    pmtest::PlaylistFixture::TearDown();
  }

 private:
  std::vector<pmlib_playlist_collection_handle_t> kept_;
};

}  // namespace perstest

#endif  // PMLIB_TESTS_PERSISTENCE_PERSISTENCE_FIXTURE_H_
