/*
 * Puts another user's listener on a loopback port and checks that neither starting the gateway nor
 * opening a tunnel accepts it. The fixture forks a child that gives up root, listens and reports
 * over a pipe; the test begins once that byte arrives, and teardown kills the child.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gateway/gateway_start.hpp"
#include "gateway/gateway_tunnel.hpp"
#include "gateway/gateway_tunnel_fixture.hpp"
#include "platform/port_owner.hpp"
#include "support/fake_app.hpp"
#include "support/gateway_home.hpp"
#include "support/test_ports.hpp"

namespace tolvane {
namespace {

// Another user's program on the gateway port: a child that drops to `nobody` and listens.
class ForeignListener : public tolvane::testing::GatewayHomeTest {
 protected:
  void SetUp() override {
    GatewayHomeTest::SetUp();
    // On a skip no child has been forked, so teardown finds child_ still at -1.
    if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
    port_ = tolvane::testing::unused_port();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::close(ready[0]);
      // The group goes first, because after setuid the process may no longer change it. The child
      // leaves through _exit so that it does not run the test program's exit handlers.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(fd, 16) != 0) {
        ::_exit(3);
      }
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // The parent has closed its own writing end, so if the child dies early the read returns 0 and
    // the test fails instead of waiting forever.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's listener did not start";
    ::close(ready[0]);
  }
  void TearDown() override {
    // The check matters beyond skipping needless work: kill with -1 would signal every process the
    // caller may reach.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    GatewayHomeTest::TearDown();
  }

  uint16_t port_ = 0;
  pid_t child_ = -1;
};

TEST_F(ForeignListener, IsNeitherTakenForTheGatewayNorGivenTheToken) {
  const std::string url = "ws://127.0.0.1:" + std::to_string(port_);
  // Confirms the setup first, so the refusals below can be put down to the owner of the port.
  EXPECT_EQ(platform::loopback_listener_owner(port_), platform::PortOwner::OtherUser);

  auto ensured = ensure_gateway_running(url);
  ASSERT_FALSE(ensured.ok()) << ensured->dump();
  EXPECT_NE(ensured.message().find("其他用户"), std::string::npos) << ensured.message();

  tolvane::testing::FakeApp app;
  tunnel_test::IoThreads io;
  auto opened = gateway_tunnel_open(app, io.executor(), url, "gw-token");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.message().find("其他用户"), std::string::npos) << opened.message();
}

}  // namespace
}  // namespace tolvane
