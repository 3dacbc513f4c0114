/*
 * Sends a line out at once or, while a Scope is open on the calling thread, into that database's
 * slot; slots are printed in index order.
 */
#include "internal/engine/dbutil/printed.h"

#include "internal/base/logger/logger.h"

namespace dbutil {
namespace {

thread_local std::vector<std::string>* t_kept = nullptr;

}  // namespace

void PrintLine(const std::string& line) {
  if (t_kept != nullptr) {
    t_kept->push_back(line);
    return;
  }
  logger::Print(line);
}

OrderedLines::OrderedLines(size_t count) : kept_(count), done_(count, false) {}

OrderedLines::Scope::Scope(OrderedLines* lines, size_t index) : lines_(lines), index_(index), previous_(t_kept) {
  std::lock_guard lock(lines_->mu_);
  t_kept = &lines_->kept_[index];
}

OrderedLines::Scope::~Scope() {
  t_kept = previous_;
  lines_->Done(index_);
}

void OrderedLines::Done(size_t index) {
  std::lock_guard lock(mu_);
  done_[index] = true;
  PrintReady(false);
}

void OrderedLines::Flush() {
  std::lock_guard lock(mu_);
  PrintReady(true);
}

// Callers hold mu_. With slots 0 and 1, ending 1 first prints nothing; ending 0 then prints both.
// A slot passed over is not revisited, so Flush belongs after the last Scope has ended.
void OrderedLines::PrintReady(bool skip_missing) {
  for (; next_ < done_.size() && (done_[next_] || skip_missing); ++next_) {
    for (const auto& line : kept_[next_]) logger::Print(line);
    kept_[next_].clear();
  }
}

}  // namespace dbutil
