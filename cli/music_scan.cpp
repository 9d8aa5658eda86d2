// Walking music folders and reading the files found.
#include "music_scan.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "progress_bar.h"

namespace pmcli {

namespace fs = std::filesystem;

// Walks each folder in turn, gathering files from all of them into one list that is sorted and
// stripped of duplicates at the end. The reader below then shares such a list among threads
// through an atomic counter, each result landing at its path's index.
std::vector<fs::path> find_music_files(const std::vector<std::string>& folders,
                                       std::vector<std::string>* problems) {
  std::vector<fs::path> found;
  for (const std::string& folder : folders) {
    std::error_code error;
    const fs::path root = fs::absolute(folder, error).lexically_normal();
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied,
                                          error);
    if (error) {
      problems->push_back(folder + ": " + error.message());
      continue;
    }
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
      if (error) {
        problems->push_back(walk->path().string() + ": " + error.message());
        error.clear();
        continue;
      }
      // A separate error code keeps a file whose type cannot be read from looking like a failure
      // of the walk; that file is just passed over.
      std::error_code type_error;
      if (walk->is_regular_file(type_error) && is_music_file(walk->path())) {
        found.push_back(walk->path().lexically_normal());
      }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops with the
    // error still set. Files found before it are kept.
    if (error) problems->push_back(folder + ": " + error.message());
  }
  std::sort(found.begin(), found.end());
  // unique drops only neighbouring duplicates, hence the sort first. Folders "/m" and "/m/jazz"
  // both yield "/m/jazz/a.mp3", which stays once.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::vector<ScannedFile> read_music_files(const std::vector<fs::path>& paths, unsigned jobs,
                                          bool progress) {
  // Sized in full before any thread starts, so the slots never move while threads write to them.
  std::vector<ScannedFile> scanned(paths.size());
  // hardware_concurrency may answer 0 when it cannot tell.
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  // 8 jobs for 3 files become 3; an empty list still gives 1.
  jobs = static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(paths.size(), 1)));
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  // Each file is read by one thread into its own slot; nothing else is shared.
  auto work = [&] {
    for (size_t i = next++; i < paths.size(); i = next++) {
      scanned[i] = read_music_file(paths[i]);
      ++done;
    }
  };
  std::vector<std::thread> workers;
  // Counts from 1 because the calling thread is itself one of the `jobs` readers.
  for (unsigned k = 1; k < jobs; ++k) workers.emplace_back(work);
  {
    ProgressBar bar("reading files", "files", paths.size(), progress);
    // This thread reads too, and draws the bar between its files.
    for (size_t i = next++; i < paths.size(); i = next++) {
      scanned[i] = read_music_file(paths[i]);
      bar.update(++done);
    }
    // No index is left to take, but other threads may still be reading their last files.
    while (done.load() < paths.size()) {
      bar.update(done.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bar.update(done.load());
  }
  for (std::thread& worker : workers) worker.join();
  return scanned;
}

}  // namespace pmcli
