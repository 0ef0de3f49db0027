/*
 * Exercises claim_single_instance against real folders, sockets and lock files under a temporary
 * root. A test usually claims a folder through own(), which starts serving and counts Show
 * requests in an atomic, then claims the same folder again from the same process and checks the
 * outcome and the counter. Other cases first put leftovers, a raw lock, a link or a raw connection
 * in place, to see how a claim or a running owner copes with state it did not create. The counter
 * must outlive the owner, because the serving callback holds a reference to it.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/env.hpp"
#include "support/gateway_fork.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A raw connection to the socket a copy listens on, as something other than a later launch.
int connect_raw(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct is zeroed and the copy stops one byte short of sun_path, so the path stays
  // null-terminated at whatever length it has.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What a connection answers before it is closed.
std::string drain(int fd) {
  // Blocks until the peer closes, since only a read of 0 bytes or an error ends the loop. An empty
  // result therefore means the connection ended without a single byte of answer.
  std::string out;
  char buffer[64];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Builds the path only and creates nothing, so a claim can be given a folder that does not exist
  // yet. Name "a" gives <root>/a/instance.
  fs::path folder(std::string_view name = "data") const { return root_.path() / name / "instance"; }

  // Claims `at` and, when this process becomes its owner, starts counting the requests it gets.
  std::unique_ptr<InstanceOwner> own(const fs::path& at, std::atomic<int>& shows) {
    auto claim = claim_single_instance(at, InstanceRequest::Show);
    EXPECT_TRUE(claim) << claim.message();
    // Null covers both a failed claim and a folder somebody else holds; only the first is also
    // recorded as a test failure above.
    if (!claim || !claim->owner) return nullptr;
    // A later claim blocks the test's thread until its request is taken, so the handler has to run
    // on another thread, which is why the counter is atomic.
    claim->owner->serve([&shows](InstanceRequest r) {
      if (r == InstanceRequest::Show) ++shows;
    });
    return std::move(claim->owner);
  }

  testing::TempFolder root_{"single_instance_test"};
};

TEST_F(SingleInstanceTest, TheFirstClaimOwnsAndEveryLaterOneReachesIt) {
  // Declared before the owner, hence destroyed after it; the handler never sees a dead counter.
  std::atomic<int> shows = 0;
  auto first = own(folder(), shows);
  ASSERT_NE(first, nullptr);
  // The mask drops the set-id and sticky bits, leaving the plain rwx bits to compare with 0700.
  // The folder did not exist before, so this is the mode the claim gave it.
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  for (int i = 1; i <= 3; ++i) {
    auto later = claim_single_instance(folder(), InstanceRequest::Show);
    ASSERT_TRUE(later) << later.message();
    EXPECT_EQ(later->outcome, ClaimOutcome::HandedOver);
    EXPECT_EQ(later->owner, nullptr);
    // The later launch is released only after the owner took its request.
    EXPECT_EQ(shows.load(), i);
  }
}

// What a copy that ended without its clean-up leaves behind must not keep the next start out.
TEST_F(SingleInstanceTest, LeftoversOfACopyThatDiedDoNotBlockANewStart) {
  struct Case {
    const char* name;
    // Puts the leftovers of one scenario into the folder before the claim under test runs.
    std::function<void(const fs::path&)> leave;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"a lock file alone",
       [](const fs::path& at) {
         // The lock file exists but nobody holds a lock on it: the file's presence alone must not
         // count as ownership.
         fs::create_directories(at);
         ::close(::open((at / "instance.lock").c_str(), O_CREAT | O_WRONLY, 0600));
       }},
      {"a socket nobody listens on",
       [](const fs::path& at) {
         fs::create_directories(at);
         // bind() creates the socket file and close() does not remove it. As listen() is never
         // called, a later connect to that path is refused.
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, (at / "instance.sock").c_str(),
                      sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       }},
      {"the socket and lock of a killed owner",
       [](const fs::path& at) {
         // The claim is made in a child so that the process holding it really ends; the string the
         // lambda returns comes back as the child's output.
         auto child = testing::run_in_child([&at] {
           auto claim = claim_single_instance(at, InstanceRequest::Show);
           if (!claim || !claim->owner) return std::string("not the owner");
           // Ends without its clean-up, as a crash would.
           (void)claim->owner.release();
           return std::string("owner");
         });
         ASSERT_EQ(child.output, "owner");
         // Confirms the scenario was set up: without a leftover socket this case would prove
         // nothing beyond the lock file one.
         ASSERT_TRUE(fs::exists(fs::symlink_status(at / "instance.sock")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has its own folder, so no case meets what another left.
    fs::path at = folder(c.name);
    c.leave(at);
    std::atomic<int> shows = 0;
    auto owner = own(at, shows);
    ASSERT_NE(owner, nullptr);
    // Shows that the new owner also listens and serves, not merely that it got past the leftovers.
    auto later = claim_single_instance(at, InstanceRequest::Show);
    ASSERT_TRUE(later) << later.message();
    EXPECT_EQ(later->outcome, ClaimOutcome::HandedOver);
    EXPECT_EQ(shows.load(), 1);
  }
}

TEST_F(SingleInstanceTest, EachDataFolderHasItsOwnCopyAndADroppedOwnerFreesItsFolder) {
  std::atomic<int> shows_a = 0;
  std::atomic<int> shows_b = 0;
  auto a = own(folder("a"), shows_a);
  auto b = own(folder("b"), shows_b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto to_b = claim_single_instance(folder("b"), InstanceRequest::Show);
  ASSERT_TRUE(to_b);
  EXPECT_EQ(to_b->outcome, ClaimOutcome::HandedOver);
  EXPECT_EQ(shows_a.load(), 0);
  EXPECT_EQ(shows_b.load(), 1);

  // Destroying the owner has to remove its socket. symlink_status looks at the entry itself, so a
  // leftover of whatever kind would be noticed.
  a.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder("a") / "instance.sock")));
  std::atomic<int> shows_again = 0;
  // The new owner is a temporary that goes at the end of this statement; only the fact that the
  // folder could be claimed again matters.
  EXPECT_NE(own(folder("a"), shows_again), nullptr);
}

// A holder that never answers is reported as such, never taken for a free folder.
TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerIsReported) {
  struct Case {
    const char* name;
    bool listens;
  };
  for (const Case& c :
       {Case{"holds the lock, no socket", false}, Case{"listens but never serves", true}}) {
    SCOPED_TRACE(c.name);
    fs::path at = folder(c.name);
    std::unique_ptr<InstanceOwner> silent;
    int held = -1;
    if (c.listens) {
      // Claims the folder but never calls serve(), so later launches find a holder that gives no
      // answer.
      auto claim = claim_single_instance(at, InstanceRequest::Show);
      ASSERT_TRUE(claim && claim->owner);
      // Keeps the owner alive beyond this block; otherwise it would be dropped with `claim` and
      // the folder would be free again.
      silent = std::move(claim->owner);
    } else {
      fs::create_directories(at);
      held = ::open((at / "instance.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
      // A flock belongs to the open file description, so it conflicts with another open of the
      // same file even inside this process. `held` must stay open until the claim below has
      // returned.
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    // The short limit keeps the test quick. A silent holder is a successful result with its own
    // outcome, not an error, and it carries no owner.
    auto later = claim_single_instance(at, InstanceRequest::Show, 300ms);
    ASSERT_TRUE(later) << later.message();
    EXPECT_EQ(later->outcome, ClaimOutcome::HolderSilent);
    EXPECT_EQ(later->owner, nullptr);
    if (held >= 0) ::close(held);
  }
}

TEST_F(SingleInstanceTest, CallersThatAreNotALaterLaunchAreIgnored) {
  std::atomic<int> shows = 0;
  auto owner = own(folder(), shows);
  ASSERT_NE(owner, nullptr);
  const fs::path socket = folder() / "instance.sock";
  // The texts are a foreign line, the word without a newline, a long run ending in one, and
  // nothing at all.
  for (std::string_view said : {"junk\n", "show", "showshowshowshowshow\n", ""}) {
    SCOPED_TRACE(std::string(said));
    int fd = connect_raw(socket);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, said.data(), said.size()), static_cast<ssize_t>(said.size()));
    ::shutdown(fd, SHUT_WR);
    // The shutdown before this tells the owner that no more is coming; drain() then waits until
    // the owner closes, and an empty string means it said nothing.
    EXPECT_EQ(drain(fd), "");
    ::close(fd);
  }
  EXPECT_EQ(shows.load(), 0);
  // The same owner must still serve a real launch after the noise, and the count of 1 shows that
  // only this one was taken.
  auto later = claim_single_instance(folder(), InstanceRequest::Show);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->outcome, ClaimOutcome::HandedOver);
  EXPECT_EQ(shows.load(), 1);
}

TEST_F(SingleInstanceTest, TheFolderMustBeThisUsersAndIsClosedToOthers) {
  // A folder open to others is closed, then used.
  fs::create_directories(folder("open"));
  // Set explicitly because the mode create_directories gives is narrowed by the umask.
  fs::permissions(folder("open"), fs::perms::all);
  std::atomic<int> shows = 0;
  EXPECT_NE(own(folder("open"), shows), nullptr);
  EXPECT_EQ(fs::status(folder("open")).permissions() & fs::perms::all, fs::perms::owner_all);

  // A link is not followed, even to a folder of this user's.
  fs::create_directories(root_.path() / "elsewhere");
  // Only the parent is made, leaving the name `instance` free for the link itself.
  fs::create_directories(folder("link").parent_path());
  fs::create_directory_symlink(root_.path() / "elsewhere", folder("link"));
  auto linked = claim_single_instance(folder("link"), InstanceRequest::Show);
  EXPECT_FALSE(linked);
  // A failed claim must also leave no trace behind the link.
  EXPECT_FALSE(fs::exists(root_.path() / "elsewhere" / "instance.lock"));

  // Giving a folder to another user needs root, so this part is skipped for ordinary users.
  if (::geteuid() == 0) {
    fs::create_directories(folder("foreign"));
    ASSERT_EQ(::chown(folder("foreign").c_str(), 65534, 65534), 0);
    auto foreign = claim_single_instance(folder("foreign"), InstanceRequest::Show);
    EXPECT_FALSE(foreign);
    if (!foreign) {
      EXPECT_NE(foreign.message().find("another user"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tolvane::platform
