/*
 * Provides one install lock for the process and a shared handle that unlocks it when dropped.
 */
#include "gateway/install_lock.hpp"

namespace tolvane {

InstallLock& install_mutex() {
  static InstallLock lock;
  return lock;
}

std::shared_ptr<void> try_hold_install() {
  if (!install_mutex().try_lock()) return nullptr;
  return std::shared_ptr<void>(&install_mutex(), [](void*) { install_mutex().unlock(); });
}

}  // namespace tolvane
