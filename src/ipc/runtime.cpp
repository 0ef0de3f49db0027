#include "ipc/runtime.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <thread>
#include <vector>

#include "platform/crash_signals.hpp"

namespace tolvane {

namespace asio = boost::asio;

struct Runtime::Impl {
  asio::io_context io;
  // Async bodies start in call order: one at a time on this strand of the I/O runtime. They
  // never block, so sharing one costs nothing, and a body that posts to a connection's strand
  // queues there in call order too.
  asio::strand<asio::io_context::executor_type> async = asio::make_strand(io);
  asio::io_context serial;
  // Installs, gateway starts and tunnel opens wait here for minutes at a time.
  asio::io_context blocking;
  asio::executor_work_guard<asio::io_context::executor_type> io_guard = asio::make_work_guard(io);
  asio::executor_work_guard<asio::io_context::executor_type> serial_guard =
      asio::make_work_guard(serial);
  asio::executor_work_guard<asio::io_context::executor_type> blocking_guard =
      asio::make_work_guard(blocking);
  std::vector<std::thread> threads;
  bool stopped = false;

  Impl() {
    // Nothing on the I/O runtime blocks, so two threads keep it responsive.
    constexpr unsigned n = 2;
    for (unsigned i = 0; i < n; ++i) start(io);
    start(serial);
    constexpr unsigned kBlockingThreads = 8;
    for (unsigned i = 0; i < kBlockingThreads; ++i) start(blocking);
  }

  // Every worker gets a spare signal stack, so a stack overflow in a command still logs its
  // PANIC line.
  void start(asio::io_context& context) {
    threads.emplace_back([&context] {
      platform::use_alternate_signal_stack();
      context.run();
    });
  }

  void stop() {
    if (stopped) return;
    stopped = true;
    io_guard.reset();
    serial_guard.reset();
    blocking_guard.reset();
    io.stop();
    serial.stop();
    blocking.stop();
    for (auto& t : threads) t.join();
  }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}

Runtime::~Runtime() {
  impl_->stop();
}

void Runtime::stop() {
  impl_->stop();
}

Executors Runtime::executors() {
  Impl* impl = impl_.get();
  return Executors{
      [impl](Job job) { asio::post(impl->serial, std::move(job)); },
      [impl](Job job) { asio::post(impl->blocking, std::move(job)); },
      [impl](Job job) { asio::post(impl->async, std::move(job)); },
      impl->io.get_executor(),
  };
}

}  // namespace tolvane
