// The writes that open the library under failing I/O: each step of the key's storing, the
// conversion of an unencrypted library and the copy of the older one (markers, backup copy,
// staged copy, renames, deletions) is made to fail in turn, once or from then on. The opening
// may fail, but the next one must open the library with every row, and so must the one after
// (which settles the conversion's side files).
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "storage/database_open.h"
#include "storage/private_file_io.h"
#include "storage_test_env.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing_support::count_of;
using testing_support::write_plain_library;

constexpr int kClips = 30;

// The real calls, except that the chosen step fails with an I/O error.
class FaultyFileIo final : public PrivateFileIo {
 public:
  int fail_at = 0;  // 1-based step; 0 never fails
  bool onward = false;
  int steps = 0;
  std::string failed_step;

  // True when this step is to fail; the secure store's writes count as steps too.
  bool fails(const char* name) {
    ++steps;
    if (fail_at == 0 || steps < fail_at || (steps > fail_at && !onward)) return false;
    if (failed_step.empty()) failed_step = name;
    return true;
  }

  int open(const fs::path& path, int flags, mode_t mode) override {
    if (fails("open")) return refuse();
    return real().open(path, flags, mode);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (fails("read")) return refuse();
    return real().read(fd, buffer, size);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    if (fails("write")) return refuse();
    return real().write(fd, bytes, size);
  }
  int fsync(int fd) override {
    if (fails("fsync")) return refuse();
    return real().fsync(fd);
  }
  int rename(const fs::path& from, const fs::path& to) override {
    if (fails("rename")) return refuse();
    return real().rename(from, to);
  }
  int unlink(const fs::path& path) override {
    if (fails("unlink")) return refuse();
    return real().unlink(path);
  }

 private:
  static int refuse() {
    errno = EIO;
    return -1;
  }
  PrivateFileIo& real() { return real_; }
  PrivateFileIo& real_ = private_file_io();  // taken before the seam replaces it
};

struct Library {
  const char* name;
  bool older;  // at the older location, copied into place by the opening
};

class DataPathFaultTest : public testing_support::StorageTest,
                          public ::testing::WithParamInterface<bool> {
 protected:
  Outcome<Connection*> open(fake::FakeSecureStore& store) {
    writer_.reset();
    return open_database(writer_, store);
  }
  ConnectionSlot writer_;
};

TEST_P(DataPathFaultTest, AFailedStepNeverCostsARowAndTheNextOpeningSucceeds) {
  const bool onward = GetParam();
  const std::vector<Library> libraries = {
      {"an unencrypted library with rows in its log", false},
      {"the older library, unencrypted", true},
  };
  int home = 0;
  for (const Library& library : libraries) {
    SCOPED_TRACE(library.name);
    // Written once and copied for each step: the log must come along for the rows kept in it.
    const fs::path made = root_ / (std::string("made-") + (library.older ? "older" : "library"));
    write_plain_library(made / "clips.db", kClips, !library.older);
    int failures = 0;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 200) << "the opening never got through";
      SCOPED_TRACE("failing step " + std::to_string(n));
      writer_.reset();
      fake::FakeSecureStore store;
      use_home(root_ / ("home-" + std::to_string(++home)));
      const fs::path into = library.older ? older_database() : database();
      fs::create_directories(into.parent_path());
      for (const char* suffix : {"", "-wal"}) {
        const fs::path from = made.string() + "/clips.db" + suffix;
        if (fs::exists(from)) fs::copy_file(from, into.string() + suffix);
      }

      FaultyFileIo io;
      io.fail_at = n;
      io.onward = onward;
      store.set_fault([&io](fake::SecureOp op, std::string_view) -> std::optional<std::string> {
        if (op == fake::SecureOp::Set && io.fails("secure store")) return "the store failed";
        return std::nullopt;
      });
      Outcome<Connection*> faulty = fail("not run");
      {
        const ScopedPrivateFileIo seam(io);
        faulty = open(store);
      }
      store.set_fault(nullptr);
      if (io.failed_step.empty()) {
        ASSERT_TRUE(faulty.ok()) << faulty.error();
        EXPECT_EQ(count_of(**faulty, "SELECT count(*) FROM clips"), kClips);
        break;
      }
      ++failures;
      SCOPED_TRACE("failed: " + io.failed_step);
      for (int opening = 0; opening < 2; ++opening) {
        auto reopened = open(store);
        ASSERT_TRUE(reopened.ok()) << reopened.error();
        EXPECT_EQ(count_of(**reopened, "SELECT count(*) FROM clips"), kClips);
      }
    }
    // The key's two entries, the markers, the backup copy, renames and deletions.
    EXPECT_GE(failures, 10);
  }
}

INSTANTIATE_TEST_SUITE_P(OnceOrFromThenOn, DataPathFaultTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FromThenOn" : "Once"; });

}  // namespace
}  // namespace tarno
