// Reading a dump while the tool still writes it: every byte once, in order, and an end only for a
// whole file.
#include "internal/engine/dbutil/growing_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/engine/dbutil/printed.h"

namespace dbutil {
namespace {

namespace fs = std::filesystem;

TEST(GrowingFile, ReaderSeesEveryByteOnceAndAnEndOnlyForAWholeFile) {
  enum class End { kWhole, kFailed };
  struct Case {
    const char* what;
    End end;
    long last;  // what the read after the data returns
  };
  const std::vector<Case> cases = {
      {"whole", End::kWhole, 0},
      {"failed writer", End::kFailed, -1},
  };
  const fs::path dir = fs::temp_directory_path() / ("growing-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "dump.sql";
    // The reader's open below has no O_CREAT, so an empty file has to be there before Attach.
    std::ofstream(path, std::ios::trunc).close();
    GrowingFile file;
    file.Attach(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string written;
    std::thread writer([&] {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      for (int i = 0; i < 200; ++i) {
        // Lengths run from 1 to 4996 and wrap once: i = 135 gives 1 + 4995, i = 136 gives 1 + 32.
        // Pieces over 3000 bytes do not fit the reader's buffer, and the changing letters reveal
        // lost, repeated or swapped bytes.
        const std::string piece(1 + i * 37 % 5000, static_cast<char>('a' + i % 26));
        out << piece << std::flush;
        written += piece;
        // Ten pauses give the reader time to catch up with the writer and wait at the current end
        // of the file.
        if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      out.close();
      file.Finish(c.end != End::kFailed);
    });
    std::string read;
    char buf[3000];
    long n = 0;
    while ((n = file.Read(buf, sizeof buf)) > 0) read.append(buf, static_cast<size_t>(n));
    // The writer thread appends to written without a lock, so the comparison must wait for the
    // join.
    writer.join();
    EXPECT_EQ(n, c.last);
    if (c.end == End::kWhole) {
      EXPECT_EQ(read, written);
    } else {
      // After a failure the reader may have stopped at any point, so only a prefix is certain.
      EXPECT_EQ(read, written.substr(0, read.size()));
    }
    EXPECT_EQ(file.Read(buf, sizeof buf), c.last) << "the outcome stays";
  }
  fs::remove_all(dir);
}

TEST(GrowingFile, FileCutAfterItWasReadIsNotWhole) {
  const fs::path path = fs::temp_directory_path() / ("growing-cut-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
  GrowingFile file;
  file.Attach(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char buf[8192];
  size_t read = 0;
  // All 5000 bytes are written before the first read, so each read here must return data, though
  // not necessarily all of it at once.
  while (read < 5000) {
    const long n = file.Read(buf, sizeof buf);
    ASSERT_GT(n, 0);
    read += static_cast<size_t>(n);
  }
  // With 5000 bytes delivered and 4000 left, even Finish(true) must not lead to an ordinary end.
  fs::resize_file(path, 4000);
  file.Finish(true);
  EXPECT_EQ(file.Read(buf, sizeof buf), -1);
  fs::remove(path);
}

TEST(GrowingFile, WriterThatNeverStartedFailsTheReader) {
  GrowingFile file;
  // No Attach happens, so even Finish(true) has to give the reader a failure instead of leaving it
  // waiting.
  std::thread writer([&] { file.Finish(true); });
  char buf[16];
  EXPECT_EQ(file.Read(buf, sizeof buf), -1);
  writer.join();
}

TEST(OrderedLines, LinesComeOutInTheDatabasesOrderWhateverOrderTheyFinishIn) {
  testing::internal::CaptureStdout();
  {
    OrderedLines lines(4);
    auto backup = [&](size_t index, std::vector<std::string> printed) {
      OrderedLines::Scope scope(&lines, index);
      for (const auto& l : printed) PrintLine(l);
    };
    std::thread third([&] { backup(2, {"<c>备份成功！"}); });
    // Joining each thread before the next starts fixes the finishing order as 2, 1, 0, the reverse
    // of the printed one.
    third.join();
    std::thread second([&] { backup(1, {"备份<b>失败！", "more about b"}); });
    second.join();
    backup(0, {"<a>备份成功！"});
    // Database 3 was never started: the run's end prints nothing for it.
    lines.Flush();
  }
  PrintLine("after the run");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "<a>备份成功！\n备份<b>失败！\nmore about b\n<c>备份成功！\nafter the run\n");
}

}  // namespace
}  // namespace dbutil
