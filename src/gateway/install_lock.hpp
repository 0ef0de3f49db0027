#pragma once

#include <memory>
#include <semaphore>

namespace tolvane {

// One plugin install at a time, whoever starts it (the plugin manager, the Feishu/Lark set-up):
// two installs at once would both rewrite openclaw.json and race in the extensions folder. A
// semaphore rather than a mutex: an install that runs on the I/O runtime ends on another thread
// than the one it started on.
class InstallLock {
 public:
  void lock() { free_.acquire(); }
  bool try_lock() { return free_.try_acquire(); }
  void unlock() { free_.release(); }

 private:
  std::binary_semaphore free_{1};
};

InstallLock& install_mutex();

// The lock taken without waiting, held until the last copy of what it gives is dropped, on any
// thread; nothing when another install holds it.
std::shared_ptr<void> try_hold_install();

}  // namespace tolvane
