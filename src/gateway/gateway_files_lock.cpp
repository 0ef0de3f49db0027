/*
 * Tracks who holds the gateway's JSON files in one process-wide record guarded by a mutex. Each
 * acquiring function waits on the shared condition variable until its own predicate is true, marks
 * its kind in the record and returns a move-only guard of that kind. Releasing the guard undoes
 * the mark and wakes the waiters. The mutex is held only while the record is checked or changed;
 * the marks, not the mutex, keep others out during a hold.
 */
#include "gateway/gateway_files_lock.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tolvane {
namespace {

struct FilesState {
  std::mutex mu;
  std::condition_variable changed;
  bool writer = false;
  int readers = 0;
  bool tool = false;
  std::string tool_name;
};

FilesState GATEWAY_FILES;

}  // namespace

GatewayFilesLock::GatewayFilesLock(GatewayFilesLock&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::None)) {}

GatewayFilesLock& GatewayFilesLock::operator=(GatewayFilesLock&& other) noexcept {
  // Without this test a self-move would release the hold it is meant to keep.
  if (this != &other) {
    release();
    kind_ = std::exchange(other.kind_, Kind::None);
  }
  return *this;
}

GatewayFilesLock::~GatewayFilesLock() {
  release();
}

void GatewayFilesLock::release() {
  // Clearing kind_ first makes a repeated release return at once, so each read hold lowers the
  // count exactly once.
  const Kind kind = std::exchange(kind_, Kind::None);
  if (kind == Kind::None) return;
  {
    std::lock_guard guard(GATEWAY_FILES.mu);
    switch (kind) {
      case Kind::Write:
        GATEWAY_FILES.writer = false;
        break;
      case Kind::Read:
        --GATEWAY_FILES.readers;
        break;
      case Kind::Tool:
        GATEWAY_FILES.tool = false;
        GATEWAY_FILES.tool_name.clear();
        break;
      case Kind::None:
        break;
    }
  }
  // Waiters with different predicates share one condition variable, so waking just one could pick
  // a thread that still has to wait.
  GATEWAY_FILES.changed.notify_all();
}

GatewayFilesLock lock_gateway_files() {
  std::unique_lock guard(GATEWAY_FILES.mu);
  GATEWAY_FILES.changed.wait(guard, [] {
    // With two readers in, the count goes 2, 1, 0, and a writer passes only after the second
    // release.
    return !GATEWAY_FILES.writer && GATEWAY_FILES.readers == 0 && !GATEWAY_FILES.tool;
  });
  GATEWAY_FILES.writer = true;
  return GatewayFilesLock(GatewayFilesLock::Kind::Write);
}

Result<GatewayFilesLock> lock_gateway_files_unless_tool_runs() {
  std::unique_lock guard(GATEWAY_FILES.mu);
  GATEWAY_FILES.changed.wait(guard, [] {
    // A tool run ends the wait as well, which leads to the busy error below.
    return GATEWAY_FILES.tool || (!GATEWAY_FILES.writer && GATEWAY_FILES.readers == 0);
  });
  // The name is read under the mutex, so it belongs to the run that holds the files now.
  if (GATEWAY_FILES.tool) return make_error(gateway_files_busy_text(GATEWAY_FILES.tool_name));
  GATEWAY_FILES.writer = true;
  return GatewayFilesLock(GatewayFilesLock::Kind::Write);
}

GatewayFilesLock read_lock_gateway_files() {
  std::unique_lock guard(GATEWAY_FILES.mu);
  GATEWAY_FILES.changed.wait(guard, [] { return !GATEWAY_FILES.writer; });
  ++GATEWAY_FILES.readers;
  return GatewayFilesLock(GatewayFilesLock::Kind::Read);
}

GatewayFilesLock hold_gateway_files_for_tool(std::string_view what) {
  std::unique_lock guard(GATEWAY_FILES.mu);
  GATEWAY_FILES.changed.wait(guard, [] { return !GATEWAY_FILES.writer && !GATEWAY_FILES.tool; });
  GATEWAY_FILES.tool = true;
  GATEWAY_FILES.tool_name = std::string(what);
  return GatewayFilesLock(GatewayFilesLock::Kind::Tool);
}

std::string gateway_files_busy_text(std::string_view what) {
  return fmt::format("{} 正在修改 openclaw.json，请等它结束后再试", what);
}

}  // namespace tolvane
