#include "gateway/install_lock.hpp"

namespace tolvane {

std::mutex& install_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace tolvane
