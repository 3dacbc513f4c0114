// The lines a backup run prints for each database (its dump's success or failure), in the task's
// order even when several databases are backed up at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace dbutil {

// Prints a line on standard output, or keeps it for the database the calling thread backs up.
void PrintLine(const std::string& line);

// The printed lines of one run whose databases may finish in any order. Thread-safe.
class OrderedLines {
 public:
  explicit OrderedLines(size_t count);

  // For its lifetime, PrintLine on the constructing thread keeps its lines for database `index`;
  // at its end they are printed as soon as those of every earlier database are (a database that is
  // never started counts as done without lines once the run is over).
  class Scope {
   public:
    Scope(OrderedLines* lines, size_t index);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    OrderedLines* lines_;
    size_t index_;
    std::vector<std::string>* previous_;
  };

  // Prints what was kept for databases that are done, past any that never started.
  void Flush();

 private:
  void Done(size_t index);
  void PrintReady(bool skip_missing);

  std::mutex mu_;
  std::vector<std::vector<std::string>> kept_;  // guarded by mu_
  std::vector<bool> done_;                      // guarded by mu_
  size_t next_ = 0;                             // guarded by mu_: the first database not yet printed
};

}  // namespace dbutil
