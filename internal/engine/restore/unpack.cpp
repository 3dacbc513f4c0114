/*
 * Runs 7-Zip as a child process to unpack an archive into a folder and hands back the path of the
 * single file found there. Three pipes join the two processes: the password goes in before the
 * child starts, progress figures come back on its output and complaints on its error stream. One
 * poll loop reads both streams, reports percentages and watches for cancellation. After the loop
 * the child is waited for, its exit is judged and the entries of the folder are counted.
 */
#include "internal/engine/restore/unpack.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "internal/base/proc/proc.h"
#include "internal/base/utils/format.h"
#include "internal/base/utils/utils.h"
#include "internal/engine/restore/pipe.h"

namespace restore {
namespace {

namespace fs = std::filesystem;

constexpr int kPollMillis = 200;
constexpr size_t kKeptMessages = 4096;
// The password goes into the pipe before 7-Zip starts, so it must fit the pipe's buffer.
constexpr size_t kLongestPassword = 4096;

// 7-Zip's progress lines are "NN%" redrawn with backspaces; the last whole figure counts.
int LastPercent(const std::string& text, int known) {
  // Each figure found replaces the one before, so "12%" followed by "13%" gives 13. A "%" with no
  // digit in front changes nothing, and text without a figure gives back `known`.
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    if (begin < at) known = std::stoi(text.substr(begin, at - begin));
  }
  return known;
}

}  // namespace

utils::Result<std::string> UnpackOnlyFile(const utils::Context& ctx, const std::string& archive,
                                          const std::string& password, const std::string& folder,
                                          const UnpackProgress& progress) {
  if (password.size() > kLongestPassword) {
    return utils::Status::Invalid(utils::Sprintf("the password of %s is longer than %d bytes", archive, kLongestPassword));
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return utils::Status::Io(utils::Sprintf("the folder %s cannot be made: %s", folder, ec.message()));

  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!Pipe(&in_read, &in_write) || !Pipe(&out_read, &out_write) || !Pipe(&err_read, &err_write)) {
    return utils::Status::Io(std::string("pipes for 7-Zip: ") + std::strerror(errno));
  }
  // 7-Zip asks for the password on its input when the archive has one: a line of its own, written
  // while nobody can have closed the other end yet.
  std::string line = password + "\n";
  // A short write counts as a failure too, since part of a password would be a wrong password.
  const bool written = ::write(in_write.fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  explicit_bzero(line.data(), line.size());
  // Closing the write end gives 7-Zip an end of input after the one line, so a further question
  // cannot leave it waiting.
  in_write.Reset();
  if (!written) return utils::Status::Io(std::string("the password cannot be handed to 7-Zip: ") + std::strerror(errno));

  // `e` unpacks without the stored folders, so the file lands directly in `folder`. `--` ends the
  // switches, so an archive name that starts with a dash is still read as a name.
  auto pid = proc::Spawn({.argv = {"7zz", "e", "-bso0", "-bsp1", "-sccUTF-8", "-o" + folder, "--", archive},
                          .env = std::vector<std::string>{"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"},
                          .stdin_fd = in_read.fd,
                          .stdout_fd = out_write.fd,
                          .stderr_fd = err_write.fd});
  // The child works with its own copies of these ends. If the write ends stayed open here, the
  // reads below would never come to an end of file.
  in_read.Reset();
  out_write.Reset();
  err_write.Reset();
  if (!pid.ok()) return utils::Status::Io("7-Zip cannot be started: " + pid.message());

  // Progress on its output, its complaints on its error stream; both read until 7-Zip closes them.
  std::string said, shown;
  int percent = -1;
  bool stopped = false;
  char buf[4096];
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    // The kill is sent once; the loop then goes on until the streams close, and the wait below
    // collects the process.
    if (ctx.Done() && !stopped) {
      proc::Signal(*pid, SIGKILL);
      stopped = true;
    }
    // poll ignores a negative descriptor, so a stream that is already closed takes no part. The
    // timeout brings the loop back to the cancellation check while 7-Zip is silent.
    pollfd p[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    const int ready = ::poll(p, 2, kPollMillis);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      Fd& from = i == 0 ? out_read : err_read;
      if (n <= 0) {
        from.Reset();
        continue;
      }
      if (i == 1) {
        said.append(buf, static_cast<size_t>(n));
        // Past 8192 bytes the text is cut to its last 4096, so memory stays bounded and the latest
        // complaints survive.
        if (said.size() > 2 * kKeptMessages) said.erase(0, said.size() - kKeptMessages);
        continue;
      }
      // A figure may be cut between two reads: the end of the previous read goes in front.
      shown = shown.substr(shown.size() > 3 ? shown.size() - 3 : 0) + std::string(buf, static_cast<size_t>(n));
      const int now = LastPercent(shown, percent);
      // `percent` starts at -1, so a first figure of 0 is reported as well; a repeated figure is
      // not.
      if (now != percent && progress) progress(now);
      percent = now;
    }
  }
  auto status = proc::Wait(*pid);
  // This comes before the exit status is judged, because the kill would otherwise be reported as
  // an archive that cannot be unpacked.
  if (stopped) return utils::Status::Cancelled(utils::Sprintf("解压 %s 已按要求停止", archive));
  if (!status.ok()) return status.status();
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    std::string why = "7-Zip " + proc::DescribeExit(*status);
    if (const auto text = utils::TrimSpace(said); !text.empty()) why += ": " + std::string(text);
    return utils::Status::Invalid(utils::Sprintf("%s cannot be unpacked: %s", archive, why));
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path().string());
  if (ec) return utils::Status::Io(utils::Sprintf("the folder %s cannot be read: %s", folder, ec.message()));
  // Entries that lay in the folder beforehand count as well, so leftovers make this fail even for
  // a good archive.
  if (files.size() != 1 || !fs::is_regular_file(files.front())) {
    return utils::Status::Invalid(
        utils::Sprintf("%s holds %d entries; a backup archive holds the one backup file", archive, files.size()));
  }
  return files.front();
}

}  // namespace restore
