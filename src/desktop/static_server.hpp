#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The loopback mode of the web UI: a copy of the web UI shipped beside the executable, served
// over plain HTTP on 127.0.0.1 by a small static-file server on the I/O runtime.
namespace tolvane {

inline constexpr uint16_t kDefaultStaticPort = 34127;

// TOLVANE_STATIC_PORT's rule: an optional "+" and decimal digits up to 65535; anything else,
// an absent value and 0 give 34127.
uint16_t static_port_from(std::optional<std::string_view> value);

// Reads TOLVANE_STATIC_PORT.
uint16_t static_port();

// The server's one report: the port it listens on, or why it did not start. A promise destroyed
// unset means the server ended without reporting.
using StaticPortReport = std::promise<Result<uint16_t>>;

// Ends a server early. The application never stops its server (it lives as long as the
// process); tests do, so that no server outlives its test.
class StaticServerStop {
 public:
  void request();
  // True once the server has stopped listening, within `limit`.
  bool wait_ended(std::chrono::milliseconds limit);

  // Used by the server.
  bool attach(std::function<void()> stop);
  void mark_ended();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;
  bool ended_ = false;
  std::function<void()> stop_;
};

// Starts the server on the I/O runtime `io`, without waiting: binds 127.0.0.1 at
// `static_port()` only, reports, then serves until it is stopped or cannot start; a failed accept
// only pauses it. Never answers a path outside `root`, nor a request whose Host is not
// 127.0.0.1:<port> (421); closes at once a connection from another user's program, holds at most
// 64 connections at a time and lets go one that sends no request soon. `ended` runs once the
// server has stopped listening.
void start_static_server(boost::asio::any_io_executor io, std::filesystem::path root,
                         StaticPortReport report, std::shared_ptr<StaticServerStop> stop = nullptr,
                         std::function<void()> ended = nullptr);

// Finds the folder holding the shipped web UI's `index.html`, beside the executable
// `executable`: `dist` there, then `../share/tolvane/dist` (an installed tree), then `web-dist`
// (the build tree). Every step goes to the launch log.
Result<std::filesystem::path> resolve_bundle_dist(
    const std::optional<std::filesystem::path>& executable);

// What the loopback branch needs of the main window.
struct LoopbackWindow {
  std::function<bool()> exists;
  // Admits the origin to navigation and the page API before the window goes there.
  std::function<void(const std::string& origin)> allow_origin;
  std::function<Status(const std::string& url)> navigate;
  // Where the executable is; nullopt when unknown.
  std::optional<std::filesystem::path> executable;
  // Runs on the I/O runtime once the server has ended: the loopback origin must stop counting.
  std::function<void()> ended;
  // The I/O runtime the server lives on.
  boost::asio::any_io_executor io;
  // Tests only.
  std::shared_ptr<StaticServerStop> stop;
};

// The application's own main window (GUI thread), its server on `io`.
LoopbackWindow main_loopback_window(boost::asio::any_io_executor io);

// The loopback branch of set-up: finds the web UI copy, starts the server, waits for its
// report and navigates the window to the served root. Gives the port it serves on, or none when
// the server could not start (the embedded web UI then stays); an error ends start-up.
Result<std::optional<uint16_t>> prod_static_server_and_navigate(const LoopbackWindow& window);

}  // namespace tolvane
