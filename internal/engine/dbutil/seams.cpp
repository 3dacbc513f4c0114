/*
 * Keeps one process-wide set of replaceable collaborators and hands out copies of it, or a freshly
 * built real set while none is installed.
 */
#include "internal/engine/dbutil/seams.h"

#include <mutex>

#include "internal/clients/zip7/zip7.h"
#include "internal/engine/dbutil/pg_dump.h"
#include "internal/engine/dbutil/space.h"
#include "internal/connections/destinations/stored.h"

namespace dbutil {
namespace {

class SystemClock : public Clock {
 public:
  bool WaitFor(const utils::Context& ctx, Duration d) override { return ctx.WaitFor(d); }
};

std::mutex g_mu;
std::unique_ptr<Seams> g_seams;  // guarded by g_mu; null = DefaultSeams()

}  // namespace

Seams DefaultSeams() {
  Seams s;
  s.clock = std::make_shared<SystemClock>();
  s.compress = zip7::CompressFile;
  s.compress_stream = zip7::CompressStream;
  s.free_space = FreeSpace;
  s.test_archive = zip7::TestArchive;
  s.destination = destinations::FromLink;
  s.pg_client_root = kPgClientRoot;
  return s;
}

Seams CurrentSeams() {
  std::lock_guard lock(g_mu);
  return g_seams ? *g_seams : DefaultSeams();
}

ScopedSeams::ScopedSeams(Seams seams) {
  std::lock_guard lock(g_mu);
  // Repeats the choice in CurrentSeams instead of calling it, because g_mu is already held and one
  // thread cannot lock a std::mutex twice.
  previous_ = g_seams ? *g_seams : DefaultSeams();
  g_seams = std::make_unique<Seams>(std::move(seams));
}

ScopedSeams::~ScopedSeams() {
  std::lock_guard lock(g_mu);
  // Nested scopes must end in reverse order, or a set whose scope is over comes back into force.
  g_seams = std::make_unique<Seams>(std::move(previous_));
}

}  // namespace dbutil
