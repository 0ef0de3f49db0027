/*
 * Checks that the static server keeps answering its own user while other connections pile up. The
 * fixture forks a child that runs the server under a chosen descriptor limit, and the test process
 * acts as the client, so a shortage of descriptors hits the server alone. The child sends no ready
 * signal, so the fixture's cases first poll with get_with_retries. The last test needs no child:
 * it runs the server on its own thread to see the end callback.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/static_server.hpp"
#include "support/env.hpp"
#include "support/stranger.hpp"
#include "support/test_files.hpp"
#include "support/test_ports.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kIndex = "<html>served</html>";

// A connection attempt that never waits: with the accept queue full it stays half-open.
int open_connection(uint16_t port) {
  // With SOCK_NONBLOCK, connect can return before the handshake is done, so its result is not
  // looked at. The caller owns the descriptor and has to close it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// Only a missing HTTP answer is retried; a response with any status, 421 included, returns at
// once. The pauses alone give a starting server 50 times 100 ms, about 5 s. An empty optional
// means that no try was answered.
std::optional<httplib::Result> get_with_retries(uint16_t port, const std::string& host) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  // The connection closes after the answer, so a finished request does not go on using one of the
  // server's few descriptors.
  client.set_keep_alive(false);
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto response = client.Get("/", {{"Host", host}});
    if (response) return response;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// The server runs in a child process with few descriptors, as a desktop session's soft limit
// would leave it after other work; the flood comes from this process, as another user's would.
class StaticServerFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir_.path() / "dist" / "index.html", kIndex);
    // Chosen before the fork, so that parent and child agree on it.
    port_ = testing::unused_port();
  }
  void TearDown() override {
    // The guard matters because kill with -1 would signal every process this user may signal.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }

  void start_server(rlim_t descriptors) {
    // The child keeps its own copy of these overrides from the fork; the parent's end when this
    // function returns.
    testing::ScopedAppPaths paths([&](platform::AppPaths& p) {
      p.temp_dir = dir_.path();
      p.runtime_dir = dir_.path();
      p.overrides.insert_or_assign("TOLVANE_STATIC_PORT", std::to_string(port_));
    });
    child_ = ::fork();
    // A failure here returns from start_server only, so the calling test goes on.
    ASSERT_GE(child_, 0);
    // The child first drops the descriptors it inherited beyond the three standard ones, so the
    // limit measures what the server opens. A limit of 48 leaves it the numbers 3 to 47.
    if (child_ == 0) {
      ::closefrom(3);
      // Soft and hard limit are equal, so there is no room to raise the soft one again.
      rlimit limit{descriptors, descriptors};
      ::setrlimit(RLIMIT_NOFILE, &limit);
      boost::asio::io_context io;
      start_static_server(io.get_executor(), dir_.path() / "dist", StaticPortReport());
      // Returns only when the server has no work left. The child then leaves through _exit, so it
      // does not run the parent's destructors, which belong to the test process.
      io.run();
      ::_exit(3);
    }
  }

  testing::TempFolder dir_{"tolvane-flood"};
  uint16_t port_ = 0;
  pid_t child_ = -1;
};

TEST_F(StaticServerFlood, ServesAfterAFloodThatRanOutOfDescriptors) {
  start_server(48);
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  auto first = get_with_retries(port_, host);
  ASSERT_TRUE(first && *first) << "the server did not come up";
  EXPECT_EQ((*first)->body, kIndex);

  std::vector<int> flood;
  for (int i = 0; i < 3000; ++i) {
    int fd = open_connection(port_);
    if (fd >= 0) flood.push_back(fd);
  }
  // All the sockets are open at once, so this process needs a higher limit than the server's. A
  // smaller flood would show less.
  EXPECT_EQ(flood.size(), 3000u);
  // Long enough for the server to take what it can and meet the descriptor limit.
  std::this_thread::sleep_for(1s);
  for (int fd : flood) ::close(fd);

  auto after = get_with_retries(port_, host);
  ASSERT_TRUE(after && *after) << "the server stopped listening after the flood";
  EXPECT_EQ((*after)->status, 200);
  EXPECT_EQ((*after)->body, kIndex);
  int status = 0;
  // With WNOHANG, 0 means that the child is still running; its process id would mean that it has
  // ended.
  EXPECT_EQ(::waitpid(child_, &status, WNOHANG), 0) << "the server process ended";
}

TEST_F(StaticServerFlood, AnswersOnlyItsOwnHostName) {
  start_server(256);
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  auto own = get_with_retries(port_, host);
  ASSERT_TRUE(own && *own);
  EXPECT_EQ((*own)->status, 200);
  for (const std::string& other : {"attacker.example:" + std::to_string(port_),
                                   std::string("localhost:") + std::to_string(port_),
                                   std::string("127.0.0.1"), std::string("127.0.0.1:1")}) {
    auto answer = get_with_retries(port_, other);
    ASSERT_TRUE(answer && *answer) << other;
    EXPECT_EQ((*answer)->status, 421) << other;
    EXPECT_EQ((*answer)->body.find(kIndex), std::string::npos) << other;
  }
}

TEST_F(StaticServerFlood, AnotherUsersConnectionsAreClosedUnansweredAndHoldNoSlot) {
  std::string why;
  auto stranger = testing::stranger_user(why);
  if (!stranger) GTEST_SKIP() << why;
  // A high limit keeps descriptors from running out, so the 100 idle connections test the server's
  // connection slots instead.
  start_server(1024);
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  auto first = get_with_retries(port_, host);
  ASSERT_TRUE(first && *first) << "the server did not come up";
  const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  // More idle connections than the server holds at a time, then one that asks.
  testing::StrangerProcess child(*stranger, [&](int channel) {
    // The comparison is made before the addition, so each successful connect adds 1. The
    // descriptors are left open on purpose.
    long opened = 0;
    for (int i = 0; i < 100; ++i) opened += testing::stranger_connect(AF_INET, port_) >= 0;
    testing::stranger_say(channel, opened);
    testing::stranger_say(channel,
                          testing::stranger_request(AF_INET, port_, request.c_str(), 10000));
    testing::stranger_hear(channel);  // keeps its connections until the test ends
    return 0;
  });
  // Replies arrive in the order the child sends them: first the number of connections, then the
  // outcome of its request.
  ASSERT_EQ(child.hear(), 100);
  EXPECT_EQ(child.hear(), 0) << "another user's request was not closed unanswered";
  // Asks without the retrying helper, which would hide a stalled request behind a later try that
  // worked.
  httplib::Client ours("127.0.0.1", port_);
  ours.set_keep_alive(false);
  for (int i = 0; i < 3; ++i) {
    auto answer = ours.Get("/", {{"Host", host}});
    ASSERT_TRUE(answer) << "our request stalled behind another user's connections";
    EXPECT_EQ(answer->status, 200);
  }
}

TEST(StaticServerEnd, TellsTheAppWhenItHasEnded) {
  testing::TempFolder dir("tolvane-end");
  testing::ScopedAppPaths paths(&platform::AppPaths::runtime_dir, dir.path());
  // No index.html: the server cannot start and ends at once.
  bool ended = false;
  // Runs on this thread, so run returns only once the server has left no work, and the callback
  // must have set the flag by then.
  boost::asio::io_context io;
  start_static_server(io.get_executor(), dir.path() / "missing", StaticPortReport(), nullptr,
                      [&] { ended = true; });
  io.run();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tolvane
