#pragma once

#include <memory>

#include "ipc/dispatcher.hpp"

namespace tolvane {

// The asynchronous runtime (a multi-threaded io_context), its blocking pool and the serial
// worker for synchronous commands. Stopped and joined on destruction; work still queued then is
// dropped.
class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executors executors();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane
