/*
 * Runs pipe reading and writing as chains of asynchronous steps, each completion starting the
 * next. The reader and the feeder are owned only by the handler waiting at the moment, so a chain
 * that starts no further step frees its object and closes the descriptor. The last two functions
 * signal a child's group and turn its exit status into one number.
 */
#include "platform/child_pipes.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "common/text.hpp"

namespace tolvane::platform {
namespace asio = boost::asio;

namespace {

struct LineReader : std::enable_shared_from_this<LineReader> {
  LineReader(asio::any_io_executor io, int fd) : pipe(io, fd) {}

  void next() {
    pipe.async_read_some(
        asio::buffer(buffer),
        [self = shared_from_this()](boost::system::error_code ec, size_t n) { self->take(ec, n); });
  }

  // Bytes after the last line feed wait in pending for the next read. With chunks "ab\r" and
  // "\ncd", the first yields no line; the second completes "ab", drops the carriage return and
  // keeps "cd".
  void take(boost::system::error_code ec, size_t n) {
    pending.append(buffer.data(), n);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      size_t end = nl;
      if (end > start && pending[end - 1] == '\r') --end;
      on_line(utf8_lossy(std::string_view(pending).substr(start, end - start)));
    }
    pending.erase(0, start);
    if (!ec) return next();
    // Text that ended in a line feed leaves nothing here, so no extra empty line is reported.
    if (!pending.empty()) {
      if (pending.back() == '\r') pending.pop_back();
      on_line(utf8_lossy(pending));
    }
    on_end();
  }

  asio::posix::stream_descriptor pipe;
  std::array<char, 8192> buffer{};
  std::string pending;
  std::function<void(std::string)> on_line;
  std::function<void()> on_end;
};

struct Feeder : std::enable_shared_from_this<Feeder> {
  Feeder(asio::any_io_executor io, int fd) : pipe(io, fd), timer(io) {}

  // With left at 2 the order is write, pause, write, pause, close; zero or less closes without
  // writing. The bytes live in the object because the write needs them until it completes.
  void next() {
    if (left-- <= 0) return;
    asio::async_write(pipe, asio::buffer(bytes),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (ec) return;  // dropping the last reference closes the pipe
                        self->timer.expires_after(self->pause);
                        self->timer.async_wait([self](boost::system::error_code) { self->next(); });
                      });
  }

  asio::posix::stream_descriptor pipe;
  asio::steady_timer timer;
  std::string bytes;
  int left = 0;
  std::chrono::milliseconds pause{0};
};

}  // namespace

void read_pipe_lines(asio::any_io_executor io, int fd, std::function<void(std::string)> on_line,
                     std::function<void()> on_end) {
  auto reader = std::make_shared<LineReader>(io, fd);
  reader->on_line = std::move(on_line);
  reader->on_end = std::move(on_end);
  // Both callbacks must be set before this starts the first read. Only one read is outstanding at
  // a time, which keeps the lines in order.
  reader->next();
}

void feed_pipe(asio::any_io_executor io, int fd, std::string bytes, int times,
               std::chrono::milliseconds pause) {
  auto feeder = std::make_shared<Feeder>(io, fd);
  feeder->bytes = std::move(bytes);
  feeder->left = times;
  feeder->pause = pause;
  feeder->next();
}

void end_child_group(ChildProcess& child, bool at_once) {
  child.signal_group(at_once ? SIGKILL : SIGTERM);
}

// A child ended by SIGKILL, signal 9, gives 137.
int exit_code_of(const ExitStatus& status) {
  if (status.code) return *status.code;
  return 128 + status.signal.value_or(0);
}

}  // namespace tolvane::platform
