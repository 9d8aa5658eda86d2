// Writes the serialised images of a few real collections into a directory, as the seed corpus of
// the deserialisation fuzzer: an empty collection, the small library, the library after removals
// (its idents renumbered), a collection whose name and texts are not ASCII, and a joined pair.
//
//   make_seed_corpus fuzz/corpus/deserialize_fuzzer
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pmlib/playlist.h"
#include "small_library.h"

namespace {

// Builds each sample collection in memory and writes its serialised bytes to a file of its own,
// for use as fuzzer input. main brings the module up first, since every later call depends on it,
// then passes handles to write, which also releases them. A failed check ends the process with
// status 1, so later files are not written.
void check(pmlib_error_t code, const char* what) {
  if (code != 0) {
    std::fprintf(stderr, "%s answered 0x%08x\n", what, code);
    std::exit(1);
  }
}

// Adds tracks first to first + count - 1, cut short at the end of the table; a count of 0 gives an
// empty collection. The caller owns the handle.
pmlib_playlist_collection_handle_t collection(const char* name, size_t first, size_t count) {
  pmlib_playlist_collection_handle_t handle = nullptr;
  check(pmlib_playlist_collection_create(name, &handle), "create");
  const auto& tracks = pmtracks::tracks();
  for (size_t i = first; i < first + count && i < tracks.size(); ++i) {
    pmlib_mdo_handle_t mdo = nullptr;
    check(pmlib_manager_mdo_from_json(pmtracks::track_json(tracks[i]).c_str(), &mdo), "mdo");
    check(pmlib_playlist_collection_add_mdo(handle, tracks[i].ident, mdo), "add");
    pmlib_manager_mdo_release(mdo);
  }
  return handle;
}

// Takes over the handle and releases it, so the caller must not use it afterwards.
void write(const std::string& directory, const char* file,
           pmlib_playlist_collection_handle_t handle) {
  size_t size = 0;
  check(pmlib_playlist_collection_serialize_size(handle, &size), "serialize size");
  std::vector<uint8_t> bytes(size);
  // size goes in as the room available, and the value it holds after this call is what gets
  // written to the file.
  check(pmlib_playlist_collection_serialize(handle, bytes.data(), &size), "serialize");
  std::string path = directory + "/" + file;
  FILE* out = std::fopen(path.c_str(), "wb");
  // fclose is checked too, because buffered bytes may fail to reach the disk only then.
  if (out == nullptr || std::fwrite(bytes.data(), 1, size, out) != size || std::fclose(out) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  pmlib_playlist_collection_release(handle);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  fuzzsupport::module_up();
  write(directory, "empty", collection("Empty", 0, 0));
  write(directory, "library", collection("Library", 0, 11));
  // Removals must come before write, which gives up the handle.
  pmlib_playlist_collection_handle_t removed = collection("After removals", 0, 8);
  check(pmlib_playlist_collection_ident_remove(removed, "t1"), "remove");
  check(pmlib_playlist_collection_ident_remove(removed, "t5"), "remove");
  write(directory, "removals", removed);
  pmlib_playlist_collection_handle_t foreign = nullptr;
  check(
      pmlib_playlist_collection_create("Sammlung \xc3\xa4\xc3\xb6\xc3\xbc \xe2\x99\xab", &foreign),
      "create");
  pmlib_mdo_handle_t mdo = nullptr;
  check(pmlib_manager_mdo_from_json(
            R"({"context": "pmlib_ctx_track", "values": {"_sdkmgr_val_list_genre_id": "130000"},
                "children": [{"context": "pmlib_ctx_album", "children": [{"context":
                "pmlib_ctx_title", "values": {"pmlib_val_display": "Caf\u00e9 Noir \u266b"}}]}]})",
            &mdo),
        "mdo");
  // The "-" ends the hex escape; a digit placed directly after \xb2 would be read as part of it.
  check(pmlib_playlist_collection_add_mdo(foreign, "\xe6\x9b\xb2-1", mdo), "add");
  pmlib_manager_mdo_release(mdo);
  write(directory, "not_ascii", foreign);
  pmlib_playlist_collection_handle_t host = collection("Host", 0, 3);
  // Host takes tracks 0 to 2 and Member 3 to 5, so the two share no table entry.
  pmlib_playlist_collection_handle_t member = collection("Member", 3, 3);
  check(pmlib_playlist_collection_join(host, member), "join");
  // write releases only host, so member is released here once joined.
  pmlib_playlist_collection_release(member);
  write(directory, "joined", host);
  return 0;
}
