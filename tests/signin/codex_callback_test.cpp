/*
 * Tests the browser callback of a sign-in at two levels. The fixture's cases pass requests
 * straight to route_codex_request with a state object whose sender counts and keeps what the flow
 * is given. The last case runs wait_for_codex_callback in a forked child and steers it over two
 * pipes, to see it recover from failing accepts.
 */
#include "signin/codex_callback.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <thread>

#include "support/test_ports.hpp"

namespace tolvane::signin {
namespace {

class CodexCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These values recur in the tests' targets and Host headers and have to match them.
    state_.expected_state = "s1";
    state_.start_path = "/start/t0k";
    state_.authorize_url = "https://auth.example/oauth/authorize?state=s1";
    state_.port = 1455;
    state_.sender = [this](Result<std::string> value) {
      ++sent_;
      // Errors get a prefix so that one string can hold either outcome of the flow.
      last_ = value.ok() ? *value : "error: " + value.message();
    };
  }
  CodexCallbackState state_;
  int sent_ = 0;
  std::string last_;
};

TEST_F(CodexCallbackTest, RouterAnswers) {
  struct Case {
    const char* method;
    const char* target;
    const char* host;
    unsigned status;
    // Null means the reply's text is not compared, only its status.
    const char* body;
  };
  // "%zz" is not a valid escape and "%C3" decodes to an incomplete UTF-8 sequence, so both are 400
  // even with the right state. The last four rows have a good path but a Host with a foreign name,
  // no port, a wrong port or nothing.
  const Case cases[] = {
      {"GET", "/other?state=s1&code=c", "localhost:1455", 404, "Not Found"},
      {"GET", "/start/other", "localhost:1455", 404, "Not Found"},
      {"GET", "/start/t0k/", "localhost:1455", 404, "Not Found"},
      {"HEAD", "/start/t0k", "localhost:1455", 405, "Method Not Allowed"},
      {"POST", "/auth/callback?state=s1&code=c", "localhost:1455", 405, "Method Not Allowed"},
      {"GET", "/auth/callback", "localhost:1455", 400, "State mismatch"},
      {"GET", "/auth/callback?state=s2&code=c", "127.0.0.1:1455", 400, "State mismatch"},
      {"GET", "/auth/callback?state=s1&code=%zz", "[::1]:1455", 400, nullptr},
      {"GET", "/auth/callback?state=s1&code=%C3", "LOCALHOST:1455", 400, nullptr},
      // A page whose own name was made to resolve to loopback names itself in Host.
      {"GET", "/start/t0k", "attacker.example:1455", 421, "Misdirected Request"},
      {"GET", "/auth/callback?state=s1&code=c", "localhost", 421, "Misdirected Request"},
      {"GET", "/auth/callback?state=s1&code=c", "localhost:1456", 421, "Misdirected Request"},
      {"GET", "/auth/callback?state=s1&code=c", "", 421, "Misdirected Request"},
  };
  for (const Case& c : cases) {
    CallbackReply reply = route_codex_request(c.method, c.target, c.host, state_);
    EXPECT_EQ(reply.status, c.status) << c.target << " " << c.host;
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body) << c.target << " " << c.host;
    }
  }
  // The state is shared by all rows, so this shows that none of them ended the flow or used up the
  // start address.
  EXPECT_EQ(sent_, 0);
  EXPECT_FALSE(state_.started);
}

TEST_F(CodexCallbackTest, TheStartAddressRedirectsOnceAndASecondUseEndsTheFlow) {
  CallbackReply first = route_codex_request("GET", "/start/t0k", "localhost:1455", state_);
  EXPECT_EQ(first.status, 302u);
  EXPECT_EQ(first.location, "https://auth.example/oauth/authorize?state=s1");
  EXPECT_EQ(sent_, 0);
  // An added query and another loopback name still count as the same start address.
  CallbackReply second = route_codex_request("GET", "/start/t0k?x=1", "127.0.0.1:1455", state_);
  EXPECT_EQ(second.status, 410u);
  EXPECT_TRUE(second.location.empty());
  EXPECT_EQ(sent_, 1);
  EXPECT_EQ(last_, "error: " + std::string(kCodexStartReused));
  // The slot is spent: a redirect that comes later changes nothing.
  route_codex_request("GET", "/auth/callback?state=s1&code=c", "localhost:1455", state_);
  EXPECT_EQ(sent_, 1);
}

TEST_F(CodexCallbackTest, OnlyTheFirstUsableRedirectIsHandedOver) {
  // "+" becomes a space and "%2F" a slash, so "a+b%2Fc" is handed over as "a b/c". HEAD is
  // accepted here, unlike on the start address, and counts as the first use.
  CallbackReply first =
      route_codex_request("HEAD", "/auth/callback?state=s1&code=a+b%2Fc", "localhost:1455", state_);
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.content_type, "text/html; charset=utf-8");
  EXPECT_NE(first.body.find("<title>Authentication successful</title>"), std::string::npos);
  CallbackReply second =
      route_codex_request("GET", "/auth/callback?code=z&state=s1", "localhost:1455", state_);
  // The later redirect also gets a 200, but its code "z" is not passed on.
  EXPECT_EQ(second.status, 200u);
  EXPECT_EQ(sent_, 1);
  EXPECT_EQ(last_, "a b/c");
}

TEST_F(CodexCallbackTest, MissingCodeIsSentAsTheFlowsError) {
  // The state matches, so the missing code ends the flow with an error; a wrong state would leave
  // the flow waiting.
  CallbackReply reply =
      route_codex_request("GET", "/auth/callback?state=s1", "localhost:1455", state_);
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, "Missing authorization code");
  EXPECT_EQ(last_, "error: Missing code");
}

// The server runs in a child process that has used up its descriptors once it listens, so that
// every accept fails until this process lets it have more; the browser's request must then still
// be served and end the flow.
TEST(CodexCallbackServer, AFailedAcceptOnlyPauses) {
  const uint16_t port = testing::unused_port();
  // `listening` carries the child's word that it is listening; `more` carries this process's
  // permission to raise the limit again.
  int listening[2], more[2];
  ASSERT_EQ(::pipe(listening), 0);
  ASSERT_EQ(::pipe(more), 0);
  // Read before the fork, so the child has its own copy to go back to.
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    boost::asio::io_context io;
    // Keeps io.run() from returning before the server has given it work.
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    // Started before the limit drops. It waits on a descriptor that is already open, and raising
    // the limit needs no new one.
    std::thread raiser([&] {
      char byte = 0;
      (void)!::read(more[0], &byte, 1);
      ::setrlimit(RLIMIT_NOFILE, &now);
    });
    auto state = std::make_shared<CodexCallbackState>();
    state->expected_state = "s1";
    auto code =
        wait_for_codex_callback(io.get_executor(), port, state, std::chrono::seconds(30), [&] {
          // The lowest free descriptor, and none from it on.
          int lowest = ::dup(0);
          ::close(lowest);
          // The limit is one above the highest number allowed: if dup returned 9, a limit of 9
          // permits 0 to 8, all in use. The hard limit stays as it was, so the soft one can be
          // raised again.
          rlimit none_left{static_cast<rlim_t>(lowest), now.rlim_max};
          ::setrlimit(RLIMIT_NOFILE, &none_left);
          (void)!::write(listening[1], "l", 1);
        });
    // The answer is written on the runtime after the flow has its code.
    guard.reset();
    // Leaving through _exit before the runner has finished could cut off the answer.
    runner.join();
    raiser.join();
    ::_exit(code && *code == "the-code" ? 0 : 1);
  }
  char byte = 0;
  // Blocks until the server listens, so the browser's connection is not refused.
  ASSERT_EQ(::read(listening[0], &byte, 1), 1) << "the server did not start";
  std::optional<httplib::Result> answer;
  std::thread browser([&] {
    httplib::Client client("127.0.0.1", port);
    // Long enough to span the time in which the connection is queued but not yet accepted.
    client.set_read_timeout(30);
    answer.emplace(client.Get("/auth/callback?state=s1&code=the-code",
                              {{"Host", "localhost:" + std::to_string(port)}}));
  });
  // Time for the queued connection to meet a few failed accepts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::write(more[1], "m", 1), 1);
  // `answer` is written by the browser's thread, so it is read only after this join.
  browser.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child exits with 0 only when the flow returned exactly the code the browser sent.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the flow did not get the code";
  ASSERT_TRUE(answer && *answer) << "the browser got no answer";
  EXPECT_EQ((*answer)->status, 200);
  for (int fd : {listening[0], listening[1], more[0], more[1]}) ::close(fd);
}

}  // namespace
}  // namespace tolvane::signin
