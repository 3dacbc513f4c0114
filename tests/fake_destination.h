// A stand-in for the destinations of a backup's hand-off: each of a task's links the store still
// holds becomes its real destination (its label, the look-up of its record), with the operations
// the test gives replacing the real ones.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "internal/connections/destinations/stored.h"

namespace testsupport {

// What the test does instead of the real destination; an operation left empty is the real one.
struct FakeCalls {
  // Local file, folder, name.
  std::function<utils::Status(const std::string&, const std::string&, const std::string&)> upload;
  // Folder, name.
  std::function<utils::Result<destinations::StoredFile>(const std::string&, const std::string&)> stat;
  std::function<utils::Status(const std::string&, const std::string&)> remove;
};

class FakeDestination final : public destinations::Destination {
 public:
  FakeDestination(std::unique_ptr<destinations::Destination> real, FakeCalls calls)
      : real_(std::move(real)), calls_(std::move(calls)) {}
  const std::string& Label() const override { return real_->Label(); }
  utils::Status Test() override { return real_->Test(); }
  utils::Status Upload(const std::string& local_file, const std::string& folder, const std::string& name) override {
    return calls_.upload ? calls_.upload(local_file, folder, name) : real_->Upload(local_file, folder, name);
  }
  utils::Result<destinations::StoredFile> Stat(const std::string& folder, const std::string& name) override {
    return calls_.stat ? calls_.stat(folder, name) : real_->Stat(folder, name);
  }
  utils::Result<std::vector<std::string>> List(const std::string& folder, bool* missing) override {
    return real_->List(folder, missing);
  }
  utils::Status Download(const std::string& folder, const std::string& name, const std::string& local_file,
                         const destinations::Progress& progress) override {
    return real_->Download(folder, name, local_file, progress);
  }
  utils::Status Delete(const std::string& folder, const std::string& name) override {
    return calls_.remove ? calls_.remove(folder, name) : real_->Delete(folder, name);
  }
  utils::Status RemoveFolder(const std::string& folder) override { return real_->RemoveFolder(folder); }

 private:
  std::unique_ptr<destinations::Destination> real_;
  FakeCalls calls_;
};

// The seam's factory: `calls` decides per link (its kind and record id) what the test does, and
// may use the real destination it replaces.
inline std::function<utils::Result<std::unique_ptr<destinations::Destination>>(const models::ControlCenter&)>
FakeDestinations(std::function<FakeCalls(const models::ControlCenter& link, destinations::Destination& real)> calls) {
  return [calls](const models::ControlCenter& link) -> utils::Result<std::unique_ptr<destinations::Destination>> {
    auto real = destinations::FromLink(link);
    if (!real.ok() || *real == nullptr) return real;
    destinations::Destination& inner = **real;
    FakeCalls mine = calls(link, inner);
    return std::unique_ptr<destinations::Destination>(
        std::make_unique<FakeDestination>(std::move(*real), std::move(mine)));
  };
}

}  // namespace testsupport
