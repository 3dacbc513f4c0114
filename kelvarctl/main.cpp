#include <filesystem>
#include <iostream>

#include "kelvarctl/ctl.h"

int main(int argc, char** argv) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::cerr << "kelvarctl: cannot find its own folder: readlink /proc/self/exe: " << ec.message() << "\n";
    return kelvarctl::kExitUsage;
  }
  return kelvarctl::Run(std::vector<std::string>(argv + 1, argv + argc), exe.parent_path().string(), std::cout,
                        std::cerr);
}
