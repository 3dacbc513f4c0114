#include "internal/engine/dbutil/dump_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "internal/base/logger/logger.h"
#include "internal/base/proc/proc.h"
#include "internal/base/utils/format.h"

extern char** environ;

namespace dbutil {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMillis = 200;
// How often what the tool has written is handed to the disk while it still writes. The backup is
// synced before it takes its name; written back as it goes, that sync is left only the last part
// instead of the whole file (a third of a second per 250 MB on our machines).
constexpr auto kWritebackInterval = std::chrono::seconds(1);

// Starts the disk writes of what the file holds so far, without waiting for them.
void StartWriteback(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  ::close(fd);
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& prefixes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return entry.starts_with(p); })) {
      env.emplace_back(entry);
    }
  }
  return env;
}

DumpOutcome RunDumpTool(const utils::Context& ctx, std::vector<std::string> argv, std::vector<std::string> env,
                        const std::string& what, const std::string& file) {
  DumpOutcome out;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    out.error = utils::Sprintf("cannot create a pipe for the output of %s: %s", argv.front(), std::strerror(errno));
    return out;
  }
  const std::string tool = argv.front();
  auto pid = proc::Spawn({.argv = std::move(argv), .env = std::move(env), .stdout_fd = fds[1], .stderr_fd = fds[1]});
  close(fds[1]);
  if (!pid.ok()) {
    close(fds[0]);
    out.error = utils::Sprintf("dump tool %s cannot be started: %s", tool, pid.message());
    return out;
  }

  auto next_progress = Clock::now() + kDumpProgressInterval;
  auto next_writeback = Clock::now() + kWritebackInterval;
  std::optional<Clock::time_point> kill_at;
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, kPollMillis);
    if (ready > 0) {
      const ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n == 0) break;
      if (n > 0) {
        out.output.append(buf, std::min(static_cast<size_t>(n), kDumpOutputLimit - out.output.size()));
      } else if (errno != EINTR) {
        break;
      }
    }
    const auto now = Clock::now();
    if (!kill_at && ctx.Done()) {
      logger::Warnf("dump of %s stopped: the job ended (%s)", what, ctx.Err().message());
      proc::Signal(*pid, SIGTERM);
      kill_at = now + kDumpStopGrace;
    } else if (kill_at && now >= *kill_at) {
      proc::Signal(*pid, SIGKILL);
    }
    if (file.empty()) continue;
    if (now >= next_writeback) {
      StartWriteback(file);
      next_writeback = now + kWritebackInterval;
    }
    if (now >= next_progress) {
      logger::Infof("dump of %s in progress: %d bytes written to %s", what, FileSize(file), file);
      next_progress = now + kDumpProgressInterval;
    }
  }
  close(fds[0]);
  auto status = proc::Wait(*pid);
  if (kill_at) {
    out.stopped = true;
    out.error = "dump tool stopped because the job ended";
  } else if (!status.ok()) {
    out.error = status.message();
  } else if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
    out.ok = true;
  } else {
    out.error = "dump tool " + proc::DescribeExit(*status);
  }
  return out;
}

}  // namespace dbutil
