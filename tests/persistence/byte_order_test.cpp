// Collections serialised and stored on a little-endian machine (x86-64) and on a big-endian one
// (s390x), kept as fixtures in tests/persistence/fixtures/, read on this machine: the same idents,
// texts, values and playlists, and the same bytes when written again, whichever byte order wrote
// them. PMLIB_UPDATE_FIXTURES=1 rewrites the fixtures of this machine's byte order and the
// playlists file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "persistence/persistence_fixture.h"
#include "small_library.h"

namespace perstest {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(PMLIB_SOURCE_DIR) / "tests/persistence/fixtures";
constexpr char kName[] = "Small Library";
constexpr char kStoreFile[] = "pm_colls.qdb";

struct ByteOrder {
  const char* name;
  bool native;
};
const ByteOrder kByteOrders[] = {
    {"little-endian", std::endian::native == std::endian::little},
    {"big-endian", std::endian::native == std::endian::big},
};

// Playlists over the whole small library: every attribute, seeds, a cap per group and a seeded
// random order, whose results depend on every stored value and on nothing of the machine.
const char* const kStatements[] = {
    "GENPL WHERE PM_Genre == 'Rock'",
    "GENPL WHERE PM_Genre LIKE SEED ORDER PM_Era LIKE SEED",
    "GENPL WHERE PM_Mood LIKE SEED ORDER PM_Tempo LIKE SEED LIMIT 1 PER PM_ArtistName, 5 RESULTS",
    "GENPL WHERE PM_Era >= 1960 AND PM_Era <= 1990 ORDER RAND(100, 7)",
    "GENPL WHERE PM_ArtistName LIKE SEED OR PM_AlbumName == 'Embers'",
    "GENPL WHERE PM_Origin LIKE SEED AND PM_ArtistType LIKE SEED",
    "GENPL WHERE PM_Tempo > 100 ORDER RAND(100, 42) LIMIT 2 PER PM_AlbumName, 6 RESULTS",
};

bool updating() {
  const char* update = std::getenv("PMLIB_UPDATE_FIXTURES");
  return update != nullptr && *update == '1';
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class ByteOrderTest : public PersistenceTest {
 protected:
  void SetUp() override {
    PersistenceTest::SetUp();
    if (HasFatalFailure()) return;
    // Built here from the tracks, with one ident removed so that the written ident ids are
    // renumbered.
    local_ = create(kName);
    for (const pmtracks::Track& track : pmtracks::tracks()) {
      add(local_, track.ident, pmtracks::track_json(track));
    }
    ASSERT_EQ(pmlib_playlist_collection_ident_remove(local_, "t4"), 0u);
    seed_ = mdo(pmtracks::track_json(pmtracks::tracks()[0]));
  }
  void TearDown() override {
    PersistenceTest::TearDown();
    if (!store_dir_.empty()) fs::remove_all(store_dir_);
  }

  static fs::path image_path(const ByteOrder& order) {
    return kFixtures / (std::string("small_library.") + order.name + ".bin");
  }
  static fs::path store_path(const ByteOrder& order) {
    return kFixtures / (std::string("store.") + order.name + ".qdb");
  }

  // A fresh store location of the test, with the store file copied from `from` when given.
  void use_store(const fs::path& from) {
    store_dir_ = fs::temp_directory_path() / ("pmlib_byte_order_" + std::to_string(getpid()));
    fs::remove_all(store_dir_);
    fs::create_directories(store_dir_);
    if (!from.empty()) fs::copy_file(from, store_dir_ / kStoreFile);
    ASSERT_EQ(pmlib_playlist_storage_location_set(store_dir_.c_str()), 0u);
  }

  // Each statement and its playlist as one line: statement, tab, the idents in order.
  std::string playlists(pmlib_playlist_collection_handle_t collection) {
    std::ostringstream out;
    for (const char* statement : kStatements) {
      out << statement << "\t";
      for (const std::string& ident : idents(playlist(statement, collection, seed_))) {
        out << " " << ident;
      }
      out << "\n";
    }
    return out.str();
  }

  // The collection read from a fixture is the one built here, written with the fixture's bytes.
  void expect_same_as_local(pmlib_playlist_collection_handle_t loaded, const Bytes& image) {
    const CollectionDump got = dump(loaded);
    const CollectionDump want = dump(local_);
    EXPECT_EQ(got.name, want.name);
    ASSERT_EQ(got.idents.size(), want.idents.size());
    for (size_t i = 0; i < got.idents.size(); ++i) {
      EXPECT_EQ(got.idents[i].first, i + 1);
      EXPECT_EQ(got.idents[i].second, want.idents[i].second);
    }
    EXPECT_EQ(got.texts, want.texts);
    ASSERT_EQ(got.columns.size(), want.columns.size());
    for (size_t i = 0; i < got.columns.size(); ++i) {
      EXPECT_EQ(got.columns[i].key, want.columns[i].key);
      EXPECT_EQ(got.columns[i].implementation, want.columns[i].implementation);
    }
    EXPECT_EQ(values_by_ident(loaded), values_by_ident(local_));
    EXPECT_EQ(serialize(loaded), image) << "written again, the bytes are the fixture's";
    EXPECT_EQ(playlists(loaded), playlists(local_));
  }

  pmlib_playlist_collection_handle_t local_ = nullptr;
  pmlib_mdo_handle_t seed_ = nullptr;
  fs::path store_dir_;
};

TEST_F(ByteOrderTest, ImagesOfBothByteOrdersReadAsTheCollectionBuiltHere) {
  const Bytes here = serialize(local_);
  for (const ByteOrder& order : kByteOrders) {
    SCOPED_TRACE(order.name);
    if (order.native && updating()) write_file(image_path(order), here);
    const Bytes image = read_file(image_path(order));
    ASSERT_FALSE(image.empty()) << "no fixture " << image_path(order)
                                << "; write it with PMLIB_UPDATE_FIXTURES=1 on a " << order.name
                                << " machine";
    EXPECT_EQ(here, image) << "the bytes written here are those written on the other byte order";
    pmlib_playlist_collection_handle_t loaded = deserialized(image);
    ASSERT_NE(loaded, nullptr);
    expect_same_as_local(loaded, image);
  }
}

TEST_F(ByteOrderTest, StoreFilesOfBothByteOrdersLoadTheCollectionBuiltHere) {
  const Bytes image = serialize(local_);
  for (const ByteOrder& order : kByteOrders) {
    SCOPED_TRACE(order.name);
    if (order.native && updating()) {
      use_store({});
      ASSERT_EQ(pmlib_playlist_storage_store_collection(local_), 0u);
      fs::copy_file(store_dir_ / kStoreFile, store_path(order),
                    fs::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(fs::exists(store_path(order)))
        << "no fixture " << store_path(order) << "; write it with PMLIB_UPDATE_FIXTURES=1 on a "
        << order.name << " machine";
    use_store(store_path(order));
    uint32_t count = 0;
    EXPECT_EQ(pmlib_playlist_storage_count_collections(&count), 0u);
    EXPECT_EQ(count, 1u);
    pmlib_playlist_collection_handle_t loaded = nullptr;
    const pmlib_error_t code = pmlib_playlist_storage_load_collection(kName, &loaded);
    ASSERT_EQ(adopt(code, loaded), 0u);
    expect_same_as_local(loaded, image);
  }
}

// The playlists themselves are those of the file, on every machine.
TEST_F(ByteOrderTest, PlaylistsAreTheSameOnEveryMachine) {
  const fs::path path = kFixtures / "small_library.playlists.txt";
  const std::string here = playlists(local_);
  if (updating()) std::ofstream(path, std::ios::binary) << here;
  std::ifstream in(path, std::ios::binary);
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(here, want) << "playlists file " << path;
}

}  // namespace
}  // namespace perstest
