// Benchmarks' way of running a raw tool (or themselves as a child) to its end: standard output
// dropped, a text on standard input, the wall time, the processor time and the child's peak memory
// measured.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace benchproc {

struct ChildResult {
  bool started = false;
  int status = -1;  // the exit status; -1 when it did not start or was killed
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the child and every child it waited for
  long max_rss_kb = 0;
};

// Call before each timed side of a comparison: it then starts with nothing left to write back from
// the one before, which would otherwise be written back during its run and charged to it.
inline void SettleDisk() { ::sync(); }

// Runs a program to its end with the environment plus `extra_env` and `input` on standard input.
inline ChildResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
                              const std::string& input = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  ChildResult r;
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (err == 0 && !input.empty() && write(in[1], input.data(), input.size()) < 0) std::perror("stdin");
  close(in[1]);
  if (err != 0) return r;
  r.started = true;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.max_rss_kb = usage.ru_maxrss;
  return r;
}

}  // namespace benchproc
