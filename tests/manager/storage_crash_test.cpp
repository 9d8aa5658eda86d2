// A writer killed part way through a long series of writes leaves a store whose integrity check
// passes and whose records each hold one whole write: the old one or the new one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage_fixture.h"

namespace {

using storagetest::kStoreFile;
using storagetest::StorageTest;

constexpr int kRecords = 16;
constexpr size_t kPayloadSize = 48 * 1024;

// What generation g writes into record i: every byte depends on both, so a record mixing two
// writes cannot pass for either.
std::string payload(int generation, int index) {
  std::string bytes(kPayloadSize, '\0');
  const std::string stamp = "g" + std::to_string(generation) + "/r" + std::to_string(index) + ";";
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = stamp[i % stamp.size()];
  return bytes;
}

std::string key_of(int index) { return "rec" + std::to_string(index); }

class StorageCrash : public StorageTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool transactions() const { return GetParam(); }

  void write_generation_zero() {
    pmlib_storage_table_t table =
        create("pmlib_collection", {{"key", PMLIB_STORAGE_TYPE_TEXT, 3},
                                    {"gen", PMLIB_STORAGE_TYPE_TEXT, 0},
                                    {"payload", PMLIB_STORAGE_TYPE_BYTES, 0}});
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < kRecords; ++i) {
      pmlib_storage_record_t record = text_record({{"key", key_of(i)}, {"gen", "0"}});
      const std::string bytes = payload(0, i);
      ASSERT_EQ(svc_->set_bytes_field(record, "payload", bytes.data(), bytes.size()), 0u);
      ASSERT_EQ(svc_->write_record(table, record, nullptr), 0u);
      ASSERT_EQ(svc_->release_record(record), 0u);
    }
    // Closing the last table closes the file: the child must not share this process's connection.
    ASSERT_EQ(svc_->close_table(table), 0u);
  }

  // What the writer tells after each write that returned, and after each transaction ended
  // (index kRecords). committed: the write can no longer be undone.
  struct Progress {
    int32_t generation;
    int32_t index;
    int32_t committed;
  };

  // The child: rewrites every record, generation after generation, telling each step on the
  // pipe, until it is killed. Any failure ends it with exit status 1.
  [[noreturn]] void run_writer(int first_generation, int progress_fd) {
    pmlib_storage_table_t table = nullptr;
    if (svc_->open_table(svc_, kStoreFile, "pmlib_collection", dir_.c_str(), 2, &table) != 0) {
      _exit(1);
    }
    std::vector<pmlib_storage_record_t> records;
    pmlib_storage_cursor_t cursor = nullptr;
    if (svc_->find_records(table, nullptr, &cursor) != 0) _exit(1);
    pmlib_storage_record_t record = nullptr;
    while (svc_->next_record(cursor, &record) == 0) records.push_back(record);
    svc_->release_cursor(cursor);
    if (records.size() != kRecords) _exit(1);
    const auto tell = [&](Progress progress) {
      if (write(progress_fd, &progress, sizeof progress) != sizeof progress) _exit(1);
    };
    for (int generation = first_generation;; ++generation) {
      pmlib_storage_transaction_t transaction = nullptr;
      if (transactions() && svc_->begin_transaction(svc_, &transaction) != 0) _exit(1);
      const std::string gen = std::to_string(generation);
      for (int i = 0; i < kRecords; ++i) {
        const std::string bytes = payload(generation, i);
        if (svc_->set_text_field(records[i], "gen", gen.c_str()) != 0 ||
            svc_->set_bytes_field(records[i], "payload", bytes.data(), bytes.size()) != 0 ||
            svc_->write_record(table, records[i], transaction) != 0) {
          _exit(1);
        }
        tell({generation, i, transaction == nullptr ? 1 : 0});
      }
      if (transaction != nullptr) {
        if (svc_->end_transaction(transaction) != 0) _exit(1);
        tell({generation, kRecords, 1});
      }
    }
  }

  // Starts the writer, reads `steps` of its steps and kills it with SIGKILL while it goes on.
  // committed holds, per record, the newest generation the writer reported as committed.
  void kill_writer_after(int first_generation, int steps, std::vector<int>& committed) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      run_writer(first_generation, fds[1]);
    }
    close(fds[1]);
    for (int seen = 0; seen < steps; ++seen) {
      Progress progress{};
      if (read(fds[0], &progress, sizeof progress) != sizeof progress) {
        ADD_FAILURE() << "the writer stopped on its own";
        break;
      }
      if (progress.committed == 0) continue;
      for (int i = 0; i < kRecords; ++i) {
        if (progress.index == kRecords || progress.index == i) committed[i] = progress.generation;
      }
    }
    kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer failed before it was killed";
    close(fds[0]);
  }

  // Checks the file after a kill; answers the newest generation found.
  int check_survivors(const std::vector<int>& committed) {
    const pmlib_storage_report_t report = validate();
    EXPECT_EQ(report.values[0], 1u) << "integrity ok";
    EXPECT_EQ(report.values[5], 0u);
    EXPECT_EQ(sqlite3("PRAGMA integrity_check;"), "ok\n");

    pmlib_storage_table_t table = open("pmlib_collection", 1);
    auto records = fetch(table, nullptr);
    EXPECT_EQ(records.size(), static_cast<size_t>(kRecords)) << "no record lost or doubled";
    std::vector<int> generations;
    for (size_t i = 0; i < records.size() && i < committed.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(text_of(records[i], "key"), key_of(static_cast<int>(i)));
      const int generation = std::stoi(text_of(records[i], "gen"));
      EXPECT_TRUE(bytes_of(records[i], "payload") == payload(generation, static_cast<int>(i)))
          << "the payload belongs to the generation beside it";
      EXPECT_GE(generation, committed[i]) << "a committed write was lost";
      generations.push_back(generation);
    }
    release_all(records);
    EXPECT_EQ(svc_->close_table(table), 0u);
    if (generations.empty()) return 0;

    const auto [oldest, newest] = std::minmax_element(generations.begin(), generations.end());
    for (size_t i = 1; i < generations.size(); ++i) {
      // Records are rewritten in order, so a newer one never follows an older one.
      EXPECT_LE(generations[i], generations[i - 1]);
    }
    EXPECT_LE(*newest - *oldest, 1) << "records are each old or new";
    if (transactions()) {
      EXPECT_EQ(*newest, *oldest) << "a transaction lands whole or not at all";
    }
    return *newest;
  }
};

TEST_P(StorageCrash, KilledWriterLeavesOldOrNewRecords) {
  write_generation_zero();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<int> committed(kRecords, 0);
  int next = 1;
  // Several kills on the same file, each after a different number of steps so that it lands at
  // another point of a generation. Each round takes more steps than one whole generation, so the
  // mix of old and new that a kill leaves is overwritten before the next kill.
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    kill_writer_after(next, round * (kRecords + 1) + 5 * round - 3, committed);
    ASSERT_FALSE(HasFatalFailure());
    next = check_survivors(committed) + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, StorageCrash, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? std::string("InTransactions")
                                                   : std::string("OneByOne");
                         });

}  // namespace
