#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "internal/base/logger/logger.h"
#include "kelvarctl/ctl.h"

int main(int argc, char** argv) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::cerr << "kelvarctl: cannot find its own folder: readlink /proc/self/exe: " << ec.message() << "\n";
    return kelvarctl::kExitUsage;
  }
  const std::string program_dir = exe.parent_path().string();
  // Standard output is for answers (JSON among them), so nothing is echoed there. The log goes to
  // the program folder's log/cron.log, beside the engine's, while file arguments stay relative to
  // the directory kelvarctl was started from.
  logger::SetRunMode("production");
  const int cwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cwd >= 0 && ::chdir(program_dir.c_str()) == 0) {
    logger::InitLogger();
    (void)!::fchdir(cwd);
  }
  if (cwd >= 0) ::close(cwd);
  return kelvarctl::Run(std::vector<std::string>(argv + 1, argv + argc), program_dir, std::cout, std::cerr);
}
