/*
 * A forked child takes another user's identity and listens on the port the tunnel is about to use,
 * while the parent tries to connect and then asks what the child received. Two pipes join the
 * processes: the parent closes one to say stop, and the child uses the other to say it is ready
 * and, at the end, to hand back its counts. Each test must call start() first and return if that
 * skipped or failed, then call finish() once for the counts. Creating and becoming the second user
 * needs root, so without it the tests are skipped.
 */
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>

#include "gateway/gateway_tunnel_fixture.hpp"
#include "gateway/gateway_url.hpp"

// A second user of the machine listening on the gateway port must never get the token: neither
// through the race between the listener check and the connect, nor when that check is skipped.
namespace tolvane {
namespace {

using namespace tunnel_test;

constexpr const char* kStranger = "tolvane-stranger";

struct Stranger {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Creates the account on first use and leaves it in place, so later runs find it. An empty result
// means it could not be made, and the caller skips. The ids are copied out because getpwnam
// returns a pointer to static storage.
std::optional<Stranger> stranger() {
  if (::getpwnam(kStranger) == nullptr) {
    std::string add = std::string("useradd -M -r -s /usr/sbin/nologin ") + kStranger;
    if (std::system(add.c_str()) != 0) return std::nullopt;
  }
  const passwd* entry = ::getpwnam(kStranger);
  if (entry == nullptr) return std::nullopt;
  return Stranger{entry->pw_uid, entry->pw_gid};
}

// What the stranger's listener got over all its connections.
struct Catch {
  int accepted = 0;
  long bytes = 0;
  // Counts reads that contain the header name, at most one per read; `bytes` covers whatever this
  // does not match.
  int authorizations = 0;
};

// The stranger's side, in the forked child: system calls only and no allocation, as after a fork
// of a threaded process. Listens on `port` (when `toggle`, for about 1 ms at a time with about
// 1 ms closed in between), accepts everything, reads everything, and once `stop` closes writes
// its Catch to `report`. A byte 'r' on `report` says the first listen is up.
[[noreturn]] void listen_as(Stranger who, uint16_t port, bool toggle, int stop, int report) {
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  // Any failure ends the child, so it never listens as root.
  if (::setgroups(0, nullptr) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0) {
    ::_exit(2);
  }
  Catch got;
  // A fixed array on the stack, because the child must not allocate. Connections beyond 1024 are
  // still counted as accepted but closed unread.
  int peers[1024];
  int count = 0;
  int listener = -1;
  bool announced = false;
  char buffer[4096];
  auto drain = [&] {
    for (int i = 0; i < count; ++i) {
      ssize_t n;
      // The peers are non-blocking, so read gives -1 when nothing is waiting and 0 at the end of
      // the stream; both move on to the next peer.
      while ((n = ::read(peers[i], buffer, sizeof buffer)) > 0) {
        got.bytes += n;
        if (::memmem(buffer, n, "Authorization", 13) != nullptr) ++got.authorizations;
      }
    }
  };
  for (bool stopping = false; !stopping;) {
    if (listener < 0) {
      listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // The port is bound again and again while accepted connections on it are still open or in
      // TIME_WAIT; without SO_REUSEADDR the second bind would fail.
      int one = 1;
      ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(listener, 64) != 0) {
        ::close(listener);
        // A failed bind or listen is tried again on the next round. If the first one never
        // succeeds, 'r' is never written.
        listener = -1;
      } else if (!announced) {
        announced = (::write(report, "r", 1) == 1);
      }
    }
    pollfd fds[] = {{stop, POLLIN, 0}, {listener, POLLIN, 0}};
    ::poll(fds, listener < 0 ? 1 : 2, 1);
    // The parent sends no data, it closes its end. poll reports that as POLLHUP even though it was
    // not asked for, so any event counts as the signal.
    stopping = fds[0].revents != 0;
    int peer;
    while (listener >= 0 && (peer = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
      ++got.accepted;
      if (count < 1024) {
        peers[count++] = peer;
      } else {
        ::close(peer);
      }
    }
    drain();
    if (toggle && listener >= 0) {
      ::close(listener);
      listener = -1;
      // The closed half of the cycle also watches `stop`, so a signal that comes now is not
      // missed.
      pollfd closed[] = {{stop, POLLIN, 0}};
      ::poll(closed, 1, 1);
      stopping = stopping || closed[0].revents != 0;
    }
  }
  // Picks up what arrived after the last round, so the report does not miss late bytes.
  drain();
  (void)!::write(report, &got, sizeof got);
  ::_exit(0);
}

class StrangerListener : public GatewayTunnelTest {
 protected:
  // GTEST_SKIP and the fatal assertions return from this function alone, which is why each test
  // checks for both afterwards.
  void start(bool toggle) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a listener as a second user needs root";
    auto who = stranger();
    if (!who) GTEST_SKIP() << "could not create the user " << kStranger << " (useradd failed)";
    port_ = tolvane::testing::unused_port();
    int stop[2];
    int report[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(report), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    // The child must drop its copy of the write end of `stop`. While it held one, the parent's
    // close would not end the pipe, and the child would never see the signal.
    if (child_ == 0) {
      ::close(stop[1]);
      ::close(report[0]);
      listen_as(*who, port_, toggle, stop[0], report[1]);
    }
    ::close(stop[0]);
    ::close(report[1]);
    stop_ = stop[1];
    report_ = report[0];
    // Blocks until the child's first listen is up. With the parent's copy of the write end closed,
    // a child that exits early makes this read return 0 instead of hanging.
    char ready = 0;
    ASSERT_EQ(::read(report_, &ready, 1), 1) << "the stranger's listener did not start";
  }

  // Closing `stop_` is the signal, and the read then blocks until the child reports. Both members
  // go back to -1 so that TearDown does not close the descriptor or kill the process a second
  // time.
  Catch finish() {
    ::close(std::exchange(stop_, -1));
    Catch got;
    EXPECT_EQ(::read(report_, &got, sizeof got), static_cast<ssize_t>(sizeof got));
    ::waitpid(std::exchange(child_, -1), nullptr, 0);
    return got;
  }

  void TearDown() override {
    // Reached with a live child when a test ends before finish(). The check also matters after a
    // failed fork: kill with -1 would signal every process it is allowed to.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (stop_ >= 0) ::close(stop_);
    if (report_ >= 0) ::close(report_);
    GatewayTunnelTest::TearDown();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

  uint16_t port_ = 0;
  pid_t child_ = -1;
  int stop_ = -1;
  int report_ = -1;
};

TEST_F(StrangerListener, TogglingOnTheGatewayPortNeverGetsTheToken) {
  start(true);
  if (IsSkipped() || HasFatalFailure()) return;
  std::map<std::string, int> outcomes;
  for (int i = 0; i < 200; ++i) {
    // Depending on the moment, the stranger is listening, gone, or appears between the listener
    // check and the connect. All 200 attempts must fail, whichever it is.
    Status opened = gateway_tunnel_open(app_, io_.executor(), url(), "GW-TOKEN-race");
    ASSERT_FALSE(opened.ok()) << "attempt " << i << " opened a tunnel to the stranger";
    const std::string& text = opened.message();
    if (text.find("被其他用户的程序占用") != std::string::npos) {
      ++outcomes["refused by the listener check"];
    } else if (text.find("上接受连接的不是本用户的程序") != std::string::npos) {
      ++outcomes["refused on the connection"];
    } else {
      // Other failures, such as a refused connection while the listener is down, are tallied under
      // their own text. The tally is printed and not asserted, because it depends on timing.
      ++outcomes[text];
    }
  }
  Catch got = finish();
  std::cout << "200 opens against a toggling stranger: " << got.accepted << " accepted";
  for (const auto& [what, count] : outcomes) std::cout << "; " << what << ": " << count;
  std::cout << "\n";
  EXPECT_EQ(got.authorizations, 0);
  EXPECT_EQ(got.bytes, 0) << "the stranger read bytes of the upgrade request";
}

TEST_F(StrangerListener, AListenerThatStaysUpGetsNoByteEvenWithoutTheListenerCheck) {
  start(false);
  if (IsSkipped() || HasFatalFailure()) return;
  TunnelConnectRequest request;
  request.host = "127.0.0.1";
  request.port = port_;
  request.host_header = "127.0.0.1:" + std::to_string(port_);
  request.target = "/";
  request.headers = {{"Authorization", "Bearer GW-TOKEN-direct"}};
  // Goes straight to the connection class and not through gateway_tunnel_open, so the check made
  // on the connected peer has to refuse alone.
  auto connection = TunnelConnection::connect(io_.executor(), request);
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.message(), foreign_peer_error(port_));
  Catch got = finish();
  // Without this the test could pass because nothing was reached. One accept shows that the TCP
  // connection stood and was given up before the request was written.
  EXPECT_EQ(got.accepted, 1) << "the connection reached the stranger's listener";
  EXPECT_EQ(got.bytes, 0);
}

}  // namespace
}  // namespace tolvane
