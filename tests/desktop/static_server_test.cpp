/*
 * Checks how the web UI copy is found, served on the loopback address and opened in the window.
 * The fixture builds a small program folder and runs the server on a Runtime, so the test thread
 * follows it through two objects: StaticPortReport delivers the bound port or the error, and
 * StaticServerStop asks for the end and tells when it has come. The port override must be set
 * before a start. The later cases run the whole start-up with a recorded window, and many checks
 * read exact lines from the launch log.
 */
#include "desktop/static_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/runtime.hpp"
#include "support/env.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_files.hpp"
#include "support/test_ports.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kIndex = "<!doctype html><html><body>entry page</body></html>";
const std::string kScript = "export const answer = 42;\n";
const std::string kSecret = "outside the static root";

// httplib's stop() is lost when it comes before the listening thread runs.
void wait_listening(testing::FakeHttpServer& server) {
  // Gives up silently after about 5000 pauses of 1 ms, so a server that did not start shows in the
  // checks that follow.
  for (int i = 0; i < 5000 && !server.server.is_running(); ++i) std::this_thread::sleep_for(1ms);
}

// A fresh temporary folder (so the launch log lands here), a web UI copy in `dist`, a file beside
// it that must never be served, and TOLVANE_STATIC_PORT on a free port.
class StaticServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a buffer it can change,
    // and dir_ is set only afterwards.
    std::string pattern = (fs::temp_directory_path() / "tolvane-static-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    temp_.emplace([this](platform::AppPaths& p) {
      p.temp_dir = dir_;
      p.runtime_dir = dir_;
    });
    // Lies under bin because the start-up cases pass bin/tolvane as the executable and expect the
    // copy to be found beside it.
    root_ = dir_ / "bin" / "dist";
    testing::write_file(root_ / "index.html", kIndex);
    testing::write_file(root_ / "assets" / "index-3f9a.js", kScript);
    testing::write_file(root_ / "favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    testing::write_file(root_ / "guide" / "index.html", "<html>guide</html>");
    testing::write_file(dir_ / "bin" / "secret.txt", kSecret);
    // The link itself is inside the root but its target is not, so checking the request path alone
    // would let the secret out.
    fs::create_symlink(dir_ / "bin" / "secret.txt", root_ / "escape.txt");
    port_ = testing::unused_port();
    use_port(port_);
  }

  void TearDown() override {
    // The runtime stops first, so that no server work is using the overrides or the folder while
    // they are taken away.
    runtime_.stop();
    static_port_.reset();
    temp_.reset();
    std::error_code ec;
    // The error_code form does not throw for a file that cannot be removed, so clean-up does not
    // fail a test.
    fs::remove_all(dir_, ec);
  }

  // Starts a server over `root` on the runtime and waits for its report.
  Result<uint16_t> start(const fs::path& root) {
    StaticPortReport report;
    // The future has to be taken before the report is moved into the server.
    auto received = report.get_future();
    // Each start gets its own stop object, so waiting for one server cannot be satisfied by the
    // end of an earlier one.
    stop_ = std::make_shared<StaticServerStop>();
    start_static_server(runtime_.executors().io, root, std::move(report), stop_);
    // A server that sends no report within 10 s becomes an ordinary error here instead of a hang.
    if (received.wait_for(10s) != std::future_status::ready) return make_error("no report");
    return received.get();
  }

  // Does nothing before the first start. Afterwards it waits for the server's end, which lets a
  // test start another one, and the end is expected after a failed start too.
  void stop() {
    if (stop_) {
      stop_->request();
      EXPECT_TRUE(stop_->wait_ended(10s));
    }
  }

  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(dir_ / "tolvane-launch.log"));
    for (std::string line; std::getline(in, line);) {
      // A line of 26 characters or fewer has no text after a stamp and is kept whole.
      lines.push_back(line.size() > 26 ? line.substr(26) : line);  // drop the time stamp
    }
    return lines;
  }

  // Counts whole lines, so a message logged again with a prefix is not counted as the bare
  // message.
  size_t log_count(const std::string& line) {
    auto lines = log_lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  // The port the server is to bind, through the TOLVANE_STATIC_PORT override.
  void use_port(int port) {
    // The old override ends before the new one begins, so the two do not overlap.
    static_port_.reset();
    static_port_.emplace("TOLVANE_STATIC_PORT", std::to_string(port));
  }

  // These are optional because their values are known only once SetUp has made the folder and
  // picked a port.
  std::optional<testing::ScopedAppPaths> temp_;
  std::optional<testing::ScopedAppPaths> static_port_;
  fs::path dir_, root_;
  int port_ = 0;
  std::shared_ptr<StaticServerStop> stop_;
  Runtime runtime_;
};

TEST(StaticPort, FollowsTheVariableRule) {
  struct Case {
    std::optional<std::string_view> value;
    uint16_t port;
  };
  // A value that is not a decimal number from 1 to 65535 gives 34127: 65536 is one too high, and
  // spaces, letters or a lone sign spoil the rest. A leading plus and leading zeros are accepted.
  // The long row of zeros ending in 1 shows that the value, not the number of digits, decides what
  // is too large.
  const Case cases[] = {
      {std::nullopt, 34127}, {"", 34127},
      {"0", 34127},          {" 8080", 34127},
      {"-8080", 34127},      {"8080ab", 34127},
      {"65536", 34127},      {"0x1F90", 34127},
      {"+", 34127},          {"8080 ", 34127},
      {"+8080", 8080},       {"08080", 8080},
      {"65535", 65535},      {"00000000000000000000000001", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_port_from(c.value), c.port) << (c.value ? *c.value : "<absent>");
  }
}

TEST_F(StaticServerTest, AnswersFilesFoldersAndTheEntryPageForEverythingElse) {
  auto port = start(root_);
  ASSERT_TRUE(port) << port.message();
  ASSERT_EQ(*port, port_);

  struct Case {
    std::string path;
    int status;
    std::string content_type;
    std::string body;
  };
  // The query is dropped and escapes are decoded before the lookup, so "%33f9a" finds 3f9a. A
  // folder answers with its own index.html, with or without the last slash. Dots are judged by
  // where they lead: "/assets/../index.html" stays inside the root and gives 200, while
  // "/../bin/secret.txt" leaves it and gives 404.
  const Case cases[] = {
      {"/", 200, "text/html", kIndex},
      {"/index.html", 200, "text/html", kIndex},
      {"/assets/index-3f9a.js?v=2", 200, "text/javascript", kScript},
      {"/assets/index-%33f9a.js", 200, "text/javascript", kScript},
      {"/favicon.svg", 200, "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"/guide", 200, "text/html", "<html>guide</html>"},
      {"/guide/", 200, "text/html", "<html>guide</html>"},
      {"/assets/../index.html", 200, "text/html", kIndex},
      // A client-side route of the web UI: the entry page, with 404.
      {"/settings/general", 404, "text/html", kIndex},
      {"/missing.js", 404, "text/html", kIndex},
      // Whatever leaves the root gets the same 404 page.
      {"/../secret.txt", 404, "text/html", kIndex},
      {"/../bin/secret.txt", 404, "text/html", kIndex},
      {"/%2e%2e/secret.txt", 404, "text/html", kIndex},
      {"/assets/..%2f..%2fsecret.txt", 404, "text/html", kIndex},
      {"/..\\secret.txt", 404, "text/html", kIndex},
      {"/escape.txt", 404, "text/html", kIndex},
      {"/%00", 404, "text/html", kIndex},
      {"/%zz", 404, "text/html", kIndex},
  };
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  for (const auto& c : cases) {
    auto response = client.Get(c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, c.status) << c.path;
    EXPECT_EQ(response->get_header_value("Content-Type"), c.content_type) << c.path;
    EXPECT_EQ(response->body, c.body) << c.path;
    EXPECT_EQ(response->body.find(kSecret), std::string::npos) << c.path;
  }

  // HEAD has to announce the length that GET would send, while its own body stays empty.
  auto head = client.Head("/assets/index-3f9a.js");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(kScript.size()));
  EXPECT_TRUE(head->body.empty());

  // The path is a valid one, so the 405 is due to the method alone.
  auto post = client.Post("/", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  stop();

  EXPECT_EQ(log_count("static_server: start_server 线程已运行"), 1u);
  EXPECT_EQ(log_count("static_server: 绑定 127.0.0.1:" + std::to_string(port_)), 1u);
  EXPECT_EQ(log_count("static_server: 端口已 LISTEN，通知主线程 navigate"), 1u);
}

TEST_F(StaticServerTest, ListensOnTheLoopbackAddressOnly) {
  auto port = start(root_);
  ASSERT_TRUE(port) << port.message();
  httplib::Client other("127.0.0.2", port_);
  other.set_connection_timeout(2);
  EXPECT_FALSE(other.Get("/"));
  // Shows that the failure above was about the address and not a server that was down.
  httplib::Client loopback("127.0.0.1", port_);
  EXPECT_TRUE(loopback.Get("/"));
  stop();
}

TEST_F(StaticServerTest, ReportsWhyItCouldNotStart) {
  fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  auto missing = start(empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "静态根目录缺少 index.html: " + empty.string());
  // A server that failed to start still has to signal its end, which this call waits for.
  stop();

  testing::FakeHttpServer holder;
  holder.start();
  wait_listening(holder);
  // The override now names a port that is already taken, so the failure comes from binding and not
  // from the folder.
  use_port(holder.port());
  auto busy = start(root_);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.message(), "端口 " + std::to_string(holder.port()) +
                                " 已被占用（须与 ACL remote.urls 一致，勿换端口扫描）。"
                                "可结束占用进程或改 TOLVANE_STATIC_PORT 并同步修改 "
                                "capabilities/default.json");
  stop();
  EXPECT_EQ(log_count(busy.message()), 1u);
  EXPECT_EQ(log_count(missing.message()), 1u);
}

TEST_F(StaticServerTest, FindsTheWebUiCopyBesideTheExecutable) {
  // No such file is created; the search needs only the folder it would be in.
  const fs::path exe = dir_ / "bin" / "tolvane";
  auto found = resolve_bundle_dist(exe);
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(*found, dir_ / "bin" / "dist");

  // An installed tree, and the build tree's web-dist.
  fs::remove_all(dir_ / "bin" / "dist");
  // Both of the other places are filled at once, so the result also shows that the share folder is
  // tried before web-dist.
  testing::write_file(dir_ / "share" / "tolvane" / "dist" / "index.html", kIndex);
  testing::write_file(dir_ / "bin" / "web-dist" / "index.html", kIndex);
  found = resolve_bundle_dist(exe);
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(*found, dir_ / "share" / "tolvane" / "dist");

  fs::remove_all(dir_ / "share");
  found = resolve_bundle_dist(exe);
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(*found, dir_ / "bin" / "web-dist");

  // A folder named index.html is no entry page.
  fs::remove_all(dir_ / "bin" / "web-dist");
  fs::create_directories(dir_ / "bin" / "dist" / "index.html");
  auto none = resolve_bundle_dist(exe);
  ASSERT_FALSE(none);
  EXPECT_EQ(
      none.message(),
      "找不到前端 index.html。请确认 beforeBuildCommand 已生成 dist，且 bundle.resources 使用 "
      "{\"../dist/\": \"dist/\"} 或数组形式（运行时可能在 _up_/dist/）。");
  const std::string bin = (dir_ / "bin").string();
  // Four searches have run by now. The first found bin/dist, so that place was missed 3 times; the
  // second found the share folder, so that one was missed 2 times.
  EXPECT_EQ(log_count("resolve: exe 目录 = " + bin), 4u);
  EXPECT_EQ(log_count("resolve: 尝试 " + bin + "/dist index.html => 无"), 3u);
  EXPECT_EQ(
      log_count("resolve: 尝试 " + (dir_ / "share/tolvane/dist").string() + " index.html => 无"),
      2u);
  EXPECT_EQ(log_count("resolve: 所有候选路径均无 index.html"), 1u);

  // Without an executable path there is no folder to search from, so the result is an error.
  EXPECT_FALSE(resolve_bundle_dist(std::nullopt));
}

// The window side of the loopback branch, recorded.
struct FakeWindow {
  bool exists = true;
  // Succeeds unless a case puts an error here.
  Status navigate_result;
  std::vector<std::string> origins;
  std::vector<std::string> navigations;

  // The callbacks hold a pointer to this object, so it has to outlive the LoopbackWindow. They
  // read exists and navigate_result when called, not when made.
  LoopbackWindow make(const fs::path& exe, std::shared_ptr<StaticServerStop> stop,
                      boost::asio::any_io_executor io) {
    LoopbackWindow window;
    window.io = std::move(io);
    window.exists = [this] { return exists; };
    window.allow_origin = [this](const std::string& origin) { origins.push_back(origin); };
    window.navigate = [this](const std::string& url) {
      // Recorded before the answer is given, so a refused URL is kept as well.
      navigations.push_back(url);
      return navigate_result;
    };
    window.executable = exe;
    window.stop = std::move(stop);
    return window;
  }
};

TEST_F(StaticServerTest, LoopbackBranchNavigatesToTheServedRoot) {
  FakeWindow window;
  stop_ = std::make_shared<StaticServerStop>();
  // The result has three forms: an error ends start-up, an empty value keeps the embedded UI, and
  // a port means that the window was sent to the server.
  auto served = prod_static_server_and_navigate(
      window.make(dir_ / "bin" / "tolvane", stop_, runtime_.executors().io));
  ASSERT_TRUE(served) << served.message();
  ASSERT_EQ(served->value_or(0), port_);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  // The allowed origin has no slash at its end, while the address opened in the window has one.
  EXPECT_EQ(window.origins, std::vector<std::string>{origin});
  EXPECT_EQ(window.navigations, std::vector<std::string>{origin + "/"});

  httplib::Client client("127.0.0.1", port_);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, kIndex);
  stop();

  const std::vector<std::string> expected = {
      "prod: 查找主窗口 main",
      "prod: resolve_bundle_dist",
      "prod: 静态根目录 = " + root_.string(),
      "prod: 等待静态服务绑定端口…",
      "prod: 静态服务已监听 127.0.0.1:" + std::to_string(port_),
      "prod: main_window::navigate -> " + origin + "/",
      "prod: navigate 完成",
  };
  auto lines = log_lines();
  auto at = lines.begin();
  for (const auto& line : expected) {
    // Each search goes on from the last match, so the order is checked while other lines may lie
    // between. After a missing line the position stays at the end, and the later ones fail too.
    at = std::find(at, lines.end(), line);
    EXPECT_NE(at, lines.end()) << "missing or out of order: " << line;
  }
}

TEST_F(StaticServerTest, BusyPortKeepsTheEmbeddedUi) {
  testing::FakeHttpServer holder;
  holder.start();
  wait_listening(holder);
  use_port(holder.port());
  FakeWindow window;
  stop_ = std::make_shared<StaticServerStop>();
  auto served = prod_static_server_and_navigate(
      window.make(dir_ / "bin" / "tolvane", stop_, runtime_.executors().io));
  ASSERT_TRUE(served) << served.message();
  // A busy port is not an error for start-up: the call succeeds without a port, and the window
  // gets neither an origin nor a new address.
  EXPECT_FALSE(served->has_value());
  EXPECT_TRUE(window.origins.empty());
  EXPECT_TRUE(window.navigations.empty());
  // No stop was requested; a server that cannot bind ends by itself.
  EXPECT_TRUE(stop_->wait_ended(10s));
  const std::string busy = "端口 " + std::to_string(holder.port()) +
                           " 已被占用（须与 ACL remote.urls 一致，勿换端口扫描）。"
                           "可结束占用进程或改 TOLVANE_STATIC_PORT 并同步修改 "
                           "capabilities/default.json";
  // The same reason is logged twice, once bare and once behind the start-up's own prefix, and
  // whole-line counting keeps the two apart.
  EXPECT_EQ(log_count(busy), 1u);
  EXPECT_EQ(log_count("启动本地静态服务失败: " + busy), 1u);
}

TEST_F(StaticServerTest, LoopbackBranchFailuresEndStartUp) {
  struct Case {
    const char* name;
    bool exists;
    bool has_copy;
    Status navigate_result;
    std::string error;
  };
  const Case cases[] = {
      {"no main window", false, true, {}, "未找到主窗口 main"},
      {"no web UI copy",
       true,
       false,
       {},
       "找不到前端 index.html。请确认 beforeBuildCommand 已生成 dist，且 bundle.resources 使用 "
       "{\"../dist/\": \"dist/\"} 或数组形式（运行时可能在 _up_/dist/）。"},
      {"navigation refused", true, true, make_error("refused"), "refused"},
  };
  for (const auto& c : cases) {
    // A new port for each row keeps a server from one row out of the way of the next.
    port_ = testing::unused_port();
    use_port(port_);
    FakeWindow window;
    window.exists = c.exists;
    window.navigate_result = c.navigate_result;
    stop_ = std::make_shared<StaticServerStop>();
    // The folder "nowhere" does not exist, so the copy under bin is not found from there and the
    // search fails.
    const fs::path exe = (c.has_copy ? dir_ / "bin" : dir_ / "nowhere") / "tolvane";
    auto served = prod_static_server_and_navigate(window.make(exe, stop_, runtime_.executors().io));
    ASSERT_FALSE(served) << c.name;
    EXPECT_EQ(served.message(), c.error) << c.name;
    // Requested in every row, which does no harm where no server was started.
    stop_->request();
    // Only a refused navigation got as far as starting the server.
    if (!c.navigate_result) {
      EXPECT_TRUE(stop_->wait_ended(10s)) << c.name;
    }
  }
  EXPECT_EQ(log_count("未找到主窗口 main"), 1u);
  // The log has the refusal behind a prefix, while the caller gets the bare reason.
  EXPECT_EQ(log_count("prod: navigate 失败: refused"), 1u);
}

}  // namespace
}  // namespace tolvane
