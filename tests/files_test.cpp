// The file calls against the real file system: a file opened beneath a
// folder, by the kernel's resolution (openat2) and step by step without
// following links (the fallback where openat2 is missing), what each lets
// through, and that a link swapped to point out while files are opened never
// yields a file outside the folder.
#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

using Opener = platform::OpenFile (*)(const std::string&, const std::string&);

std::string contentOf(const platform::OpenFile& file) {
  if (!file.isOpen()) return "";
  std::string bytes;
  EXPECT_TRUE(platform::readFileAt(file, 0, file.size(), bytes));
  return bytes;
}

// web/ is the folder; outside.js and out/ lie beside it.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.makeDirectory("web");
    dir_.makeDirectory("web/sub");
    dir_.makeDirectory("out");
    dir_.writeFile("web/inside.js", "inside");
    dir_.writeFile("web/sub/x.js", "sub");
    dir_.writeFile("outside.js", "outside");
    dir_.writeFile("out/x.js", "outside");
    std::filesystem::create_symlink("inside.js", dir_.pathOf("web/link-in.js"));
    std::filesystem::create_symlink("sub", dir_.pathOf("web/folder-in"));
    std::filesystem::create_symlink("../outside.js", dir_.pathOf("web/link-out.js"));
    std::filesystem::create_symlink("../out", dir_.pathOf("web/folder-out"));
    std::filesystem::create_symlink(dir_.pathOf("web/inside.js"), dir_.pathOf("web/absolute.js"));
    ASSERT_EQ(::mkfifo(dir_.pathOf("web/pipe.js").c_str(), 0600), 0);
  }

  std::string web() const { return dir_.pathOf("web"); }

  TempDir dir_;
};

TEST_F(FilesTest, OpensOnlyRegularFilesBeneathTheFolder) {
  struct Case {
    const char* path;
    const char* byKernel;  // "" when refused
    const char* stepwise;
  };
  const Case cases[] = {
      {"inside.js", "inside", "inside"},
      {"/inside.js", "inside", "inside"},  // leading and doubled "/" are no elements
      {"sub//x.js", "sub", "sub"},
      {"./sub/./x.js", "sub", "sub"},
      {"link-in.js", "inside", ""},  // a link that stays inside: only the kernel follows it
      {"folder-in/x.js", "sub", ""},
      {"link-out.js", "", ""},
      {"folder-out/x.js", "", ""},
      {"absolute.js", "", ""},  // an absolute link leaves, even to a file inside
      {"../outside.js", "", ""},
      {"sub/../inside.js", "", ""},
      {"sub", "", ""},
      {"pipe.js", "", ""},
      {"missing.js", "", ""},
      {"", "", ""},
      {"/", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(contentOf(platform::openFileBeneath(web(), c.path)), c.byKernel);
    EXPECT_EQ(contentOf(platform::openFileStepwise(web(), c.path)), c.stepwise);
  }
  EXPECT_FALSE(platform::openFileBeneath(dir_.pathOf("missing"), "inside.js").isOpen());
  EXPECT_FALSE(platform::openFileStepwise(dir_.pathOf("web/inside.js"), "x").isOpen());
}

TEST_F(FilesTest, SizeIsThatAtOpeningAndReadsStopAtTheEnd) {
  const platform::OpenFile file = platform::openFileBeneath(web(), "sub/x.js");
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(file.size(), 3u);
  std::string bytes;
  EXPECT_TRUE(platform::readFileAt(file, 1, 10, bytes));
  EXPECT_EQ(bytes, "ub");
}

// The identity is the file's as stat sees it, to the nanosecond, whichever
// way it was opened: a file rewritten in place, or replaced, shows as another.
TEST_F(FilesTest, IdentityIsTheInodeSizeAndNanosecondsOfTheLastChange) {
  const std::string path = dir_.pathOf("web/sub/x.js");
  const auto setModified = [&path](long nanoseconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  setModified(123456789);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  for (const Opener opener : {&platform::openFileBeneath, &platform::openFileStepwise}) {
    const platform::OpenFile file = opener(web(), "sub/x.js");
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.identity().inode, static_cast<std::uint64_t>(info.st_ino));
    EXPECT_EQ(file.identity().size, 3u);
    EXPECT_EQ(file.identity().modifiedNs, 1700000000123456789);
  }
  const platform::FileIdentity before = platform::openFileBeneath(web(), "sub/x.js").identity();
  setModified(123456790);
  EXPECT_EQ(platform::openFileBeneath(web(), "sub/x.js").identity().modifiedNs,
            before.modifiedNs + 1);
  dir_.writeFile("web/sub/y.js", "new");
  std::filesystem::rename(dir_.pathOf("web/sub/y.js"), path);
  EXPECT_NE(platform::openFileBeneath(web(), "sub/x.js").identity().inode, before.inode);
}

// A thread swaps a real file and a real folder with links that point out,
// each swap one atomic exchange of names, while files are opened through
// them for a bounded time: not one opened file may lie outside. (A name
// resolved first and opened later would be opened through the link.)
TEST_F(FilesTest, ALinkSwappedInToPointOutNeverYieldsAFileOutside) {
  dir_.makeDirectory("web/swapdir");
  dir_.writeFile("web/swapdir/x.js", "inside");
  dir_.writeFile("web/swap.js", "inside");
  std::filesystem::create_symlink("../outside.js", dir_.pathOf("web/swap.js.other"));
  std::filesystem::create_symlink("../out", dir_.pathOf("web/swapdir.other"));
  for (const Opener opener : {&platform::openFileBeneath, &platform::openFileStepwise}) {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      const std::string file = dir_.pathOf("web/swap.js");
      const std::string folder = dir_.pathOf("web/swapdir");
      while (!stop.load()) {
        for (const std::string& name : {file, folder}) {
          ASSERT_EQ(::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, (name + ".other").c_str(),
                                RENAME_EXCHANGE),
                    0);
        }
      }
    });
    std::size_t opened = 0;
    std::size_t outside = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(750);
    while (std::chrono::steady_clock::now() < end) {
      for (const char* path : {"swap.js", "swapdir/x.js"}) {
        const std::string content = contentOf(opener(web(), path));
        if (!content.empty()) ++opened;
        if (content == "outside") ++outside;
      }
    }
    stop.store(true);
    swapper.join();
    EXPECT_EQ(outside, 0u) << "of " << opened << " files opened";
  }
}

}  // namespace
