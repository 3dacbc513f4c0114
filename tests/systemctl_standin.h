// The systemctl stand-in (tests/fake-systemctl) first on PATH for the life of the object, with a
// private state folder and unit folder, so service control runs without touching the machine.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

class SystemctlStandIn {
 public:
  explicit SystemctlStandIn(const std::string& tag) {
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() / ("standin_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "state");
    fs::create_directories(root_ / "units");
    fs::copy_file(fs::path(MORVIK_SOURCE_DIR) / "tests" / "fake-systemctl", root_ / "bin" / "systemctl");
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", ((root_ / "bin").string() + ":" + old_path_).c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_STATE", (root_ / "state").c_str(), 1);
  }
  ~SystemctlStandIn() {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(root_);
  }
  SystemctlStandIn(const SystemctlStandIn&) = delete;
  SystemctlStandIn& operator=(const SystemctlStandIn&) = delete;

  std::string UnitDir() const { return (root_ / "units").string(); }
  // Its private folder, for what a test lays out beside the units.
  const std::filesystem::path& Root() const { return root_; }
  // Every call made so far, one line each.
  std::string Calls() const { return Read("calls"); }
  void ClearCalls() const { std::filesystem::remove(root_ / "state" / "calls"); }
  // Writes a state file: "fail-<verb>", "stuck", or "<unit>.state" with an ActiveState.
  void Put(const std::string& name, const std::string& text = "") const {
    std::ofstream(root_ / "state" / name) << text;
  }

 private:
  std::string Read(const std::string& name) const {
    std::ifstream in(root_ / "state" / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path root_;
  std::string old_path_;
};

}  // namespace testsupport
