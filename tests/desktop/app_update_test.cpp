/*
 * Follows an update from manifest to started installer. A check fetches the manifest, compares
 * versions and answers with JSON even when something fails; install_update returns an error
 * instead, with a message that tells which step stopped it. The install command accepts just the
 * address that the latest check offered, so its test has to run a check first. The
 * UpdateInstallTest fixture goes past that gate by passing address and version to install_update
 * directly, with its own key, a local server and a recording opener that shows whether anything
 * was started.
 */
#include "desktop/app_update.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_identity.hpp"
#include "desktop/update_signature.hpp"
#include "support/call_command.hpp"
#include "support/fake_app.hpp"
#include "support/fake_http_server.hpp"
#include "support/signing_key.hpp"
#include "support/test_files.hpp"
#include "support/test_ports.hpp"
#include "support/update_server.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::SigningKey;
using testing::UpdateServer;

TEST(AppVersion, ParsesLeniently) {
  struct Case {
    const char* text;
    AppVersion version;
  };
  // The rows fit one rule: trim blanks, drop leading lower-case v's, split at dots, then read the
  // digits that start each part. So "1.2-rc.3" splits into 1, 2-rc and 3 and gives 1.2.3. A part
  // without leading digits counts as 0, as "+1" and "V1" do, and parts after the third are
  // ignored. 4294967296 is one past the largest 32-bit value, and that part alone becomes 0.
  const Case cases[] = {
      {"0.8.4", {0, 8, 4}},
      {"v1.2.3", {1, 2, 3}},
      {"vv1.2.3", {1, 2, 3}},
      {" \t1.2.3\u3000", {1, 2, 3}},
      {"1", {1, 0, 0}},
      {"1.2.3.4", {1, 2, 3}},
      {"0.9.0-beta.2", {0, 9, 0}},
      {"1.2.3+build.7", {1, 2, 3}},
      {"1.2-rc.3", {1, 2, 3}},
      {"V1.0.0", {0, 0, 0}},
      {"1.x.3", {1, 0, 3}},
      {"1..3", {1, 0, 3}},
      {"+1.2.3", {0, 2, 3}},
      {"4294967295.0.1", {4294967295u, 0, 1}},
      {"4294967296.1.1", {0, 1, 1}},
      {"", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    AppVersion v = parse_app_version(c.text);
    EXPECT_EQ(v, c.version) << c.text << " -> " << v.major << "." << v.minor << "." << v.patch;
  }
}

TEST(UpdateCheck, NoEndpointAsksNothing) {
  testing::FakeApp app;
  const json expected = {{"ok", true},
                         {"currentVersion", std::string(config::kVersion)},
                         {"latestVersion", nullptr},
                         {"updateAvailable", false},
                         {"noEndpoint", true}};
  // A missing, null, empty or blank endpoint means that none is configured; U+00A0 counts as blank
  // too. The whole answer is compared, so an added error or downloadUrl member would fail the
  // test.
  for (json args : {json::object(), json{{"endpoint", nullptr}}, json{{"endpoint", ""}},
                    json{{"endpoint", " \t\u00a0"}}}) {
    auto answer = testing::call_command("check_tolvane_update", args, app);
    ASSERT_TRUE(answer) << answer.message();
    EXPECT_EQ(*answer, expected) << args.dump();
  }
}

TEST(UpdateCheck, ComparesTheManifestVersionWithOurs) {
  UpdateServer server;
  struct Case {
    std::string version;
    std::string latest;
    bool available;
  };
  const Case cases[] = {
      {"v0.9.0", "0.9.0", true},     {"0.8.4", "0.8.4", false},
      {"0.8.3", "0.8.3", false},     {"0.8.10", "0.8.10", true},
      {"0.8.4.1", "0.8.4.1", false}, {"1", "1", true},
      {"V1.0.0", "V1.0.0", false},   {"0.9.0-beta.2", "0.9.0-beta.2", true},
      {" vv0.9.0 ", "0.9.0", true},
  };
  for (const auto& c : cases) {
    server.put("/latest.json", json{{"version", c.version}}.dump());
    json answer = check_update_manifest(server.url("/latest.json"), "0.8.4");
    EXPECT_EQ(answer["ok"], true) << c.version;
    EXPECT_EQ(answer["latestVersion"], c.latest) << c.version;
    EXPECT_EQ(answer["updateAvailable"], c.available) << c.version;
  }
  EXPECT_EQ(server.user_agents.back(), "Tolvane-Updater/1.0");
}

TEST(UpdateCheck, ReadsTheLinuxDownloadAndPassesNotesOn) {
  UpdateServer server;
  server.put("/m", json{{"version", "0.9.0"},
                        {"platforms",
                         {{"linux", "https://dl.example/tolvane.deb"},
                          {"windows", "https://dl.example/Tolvane.msi"}}},
                        {"notes", "Fixes"},
                        {"date", "2026-01-02"},
                        {"extra", 1}}
                       .dump());
  EXPECT_EQ(check_update_manifest(server.url("/m"), "0.8.4"),
            (json{{"ok", true},
                  {"currentVersion", "0.8.4"},
                  {"latestVersion", "0.9.0"},
                  {"updateAvailable", true},
                  {"downloadUrl", "https://dl.example/tolvane.deb"},
                  {"notes", "Fixes"},
                  {"date", "2026-01-02"},
                  {"platform", "linux"}}));

  // Members of another type count as absent.
  for (json manifest :
       {json{{"version", "0.9.0"}}, json{{"version", "0.9.0"}, {"platforms", {{"linux", 5}}}},
        json{{"version", "0.9.0"}, {"platforms", "linux"}},
        json{{"version", "0.9.0"}, {"platforms", {{"windows", "x"}}}},
        json{{"version", "0.9.0"}, {"notes", json::array()}, {"date", 3}}}) {
    server.put("/m", manifest.dump());
    json answer = check_update_manifest(server.url("/m"), "0.8.4");
    EXPECT_EQ(answer["ok"], true) << manifest.dump();
    // operator[] on a non-const json adds a null for a missing key, so these checks accept both an
    // absent member and an explicit null.
    EXPECT_TRUE(answer["downloadUrl"].is_null()) << manifest.dump();
    EXPECT_TRUE(answer["notes"].is_null()) << manifest.dump();
    EXPECT_TRUE(answer["date"].is_null()) << manifest.dump();
  }
}

TEST(UpdateCheck, ProblemsAreAnswersNotRejections) {
  UpdateServer server;
  server.put("/text", "not json at all");
  server.put("/number", json{{"version", 9}}.dump());
  server.put("/none", json{{"notes", "x"}}.dump());
  server.put("/array", json::array({"0.9.0"}).dump());
  // A valid JSON body with status 500: the status has to be looked at first, or the error would be
  // the missing version.
  server.put("/gone", "{}", 500);
  // Nothing listens there, and no other test gets the port meanwhile.
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/latest.json";

  struct Case {
    std::string url;
    std::string error_start;
  };
  const Case cases[] = {
      {server.url("/text"), "解析更新清单失败："},
      {server.url("/number"), "更新清单缺少 version 字段"},
      {server.url("/none"), "更新清单缺少 version 字段"},
      {server.url("/array"), "更新清单缺少 version 字段"},
      {server.url("/missing"), "无法连接更新服务："},
      {server.url("/gone"), "无法连接更新服务："},
      {unreachable, "无法连接更新服务："},
      // The manifest names what gets installed: never over plain http to another host.
      {"http://127.0.0.2:" + std::to_string(testing::unused_port()) + "/latest.json",
       "无法连接更新服务：refused a download over plain http"},
      {"http://127.0.0.1:80@127.0.0.2/latest.json",
       "无法连接更新服务：refused a download over plain http"},
  };
  for (const auto& c : cases) {
    json answer = check_update_manifest(c.url, "0.8.4");
    // Exactly ok, currentVersion and error, with no half-filled version or download members. The
    // size is read before operator[] could add a key.
    EXPECT_EQ(answer.size(), 3u) << answer.dump();
    EXPECT_EQ(answer["ok"], false) << c.url;
    EXPECT_EQ(answer["currentVersion"], "0.8.4") << c.url;
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error_start)) << answer.dump();
    if (c.error_start == "更新清单缺少 version 字段") {
      EXPECT_EQ(answer["error"], c.error_start);
    }
  }
}

// The signature binds a version, and the version is the one a check offered for that address:
// the page cannot have any other address or version installed.
TEST(UpdateInstall, OnlyWhatTheLastCheckOfferedIsInstalled) {
  UpdateServer server;
  testing::FakeApp app;
  const std::string offered = "https://dl.example/tolvane_9.0.0_amd64.deb";
  const std::string not_offered = "安装包签名校验失败：此下载地址不是更新检查给出的新版本";
  // An address is offered when its version is newer than the build's own, so the 9.0.0 used below
  // has to stay above config::kVersion.
  auto check = [&](const json& manifest) {
    server.put("/m", manifest.dump());
    ASSERT_TRUE(
        testing::call_command("check_tolvane_update", {{"endpoint", server.url("/m")}}, app));
  };
  // Each install in this test is expected to fail, and the message tells how far it got:
  // not_offered means the address was turned away, the missing-key text means it passed that gate.
  auto install = [&](const std::string& url) {
    auto answer = testing::call_command("install_tolvane_update", {{"downloadUrl", url}}, app);
    EXPECT_FALSE(answer) << url;
    return answer ? std::string() : answer.message();
  };

  EXPECT_EQ(install(offered), not_offered);
  check({{"version", "9.0.0"}, {"platforms", {{"linux", offered}}}});
  EXPECT_EQ(offered_update_version(offered), "9.0.0");
  // Past the offer, the next step is the key, which this build does not have.
  EXPECT_EQ(install(offered), "安装包签名校验失败：此构建没有配置更新签名公钥");
  EXPECT_EQ(install(offered + "?x"), not_offered);
  EXPECT_EQ(install("https://dl.example/tolvane_0.1.0_amd64.deb"), not_offered);

  // A check that offers nothing newer withdraws the offer.
  check({{"version", "0.0.1"}, {"platforms", {{"linux", offered}}}});
  // The address is the same as before, but 0.0.1 is not newer, so the earlier offer of 9.0.0 must
  // not survive.
  EXPECT_EQ(offered_update_version(offered), std::nullopt);
  EXPECT_EQ(install(offered), not_offered);
}

TEST(UpdateInstall, NamesTheFileAndSignatureFromTheAddress) {
  // The query is cut at the first ? before the extension is looked for, so a?b.deb has none.
  // Unknown endings fall back to .bin, and the match is case-sensitive, as .DEB shows.
  const std::pair<const char*, const char*> extensions[] = {
      {"https://h/p/tolvane_0.9.0_amd64.deb", ".deb"},
      {"https://h/p/tolvane.deb?sig=abc", ".deb"},
      {"https://h/p/tolvane.rpm", ".rpm"},
      {"https://h/p/Tolvane.AppImage", ".AppImage"},
      {"https://h/p/Tolvane.DEB", ".bin"},
      {"https://h/installer", ".bin"},
      {"https://h/a?b.deb", ".bin"},
      {"https://h/x.deb?y?z", ".deb"},
  };
  for (auto [url, ext] : extensions) EXPECT_EQ(installer_extension(url), ext) << url;

  // The .sig goes at the end of the path, ahead of a query or fragment, so a token in the query is
  // carried along unchanged.
  const std::pair<const char*, const char*> signatures[] = {
      {"https://h/p/app.deb", "https://h/p/app.deb.sig"},
      {"https://h/p/app.deb?token=1", "https://h/p/app.deb.sig?token=1"},
      {"https://h/p/app.deb#frag", "https://h/p/app.deb.sig#frag"},
  };
  for (auto [url, sig] : signatures) EXPECT_EQ(update_signature_url(url), sig) << url;
}

// A fresh temporary folder, a signing key, a download server and an opener that only records.
class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-update-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    installer_.public_key_base64 = key_.public_base64();
    installer_.download_parent = dir_;
    // The bytes are read while the installer file is still there, since the next install deletes
    // its folder. The lambda returns open_result_ as it is at the call, so a test can set a
    // failure after SetUp.
    installer_.open = [this](const fs::path& path) {
      opened_.push_back(path);
      opened_bytes_.push_back(testing::read_file(path));
      return open_result_;
    };
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Signs `signed_bytes` as release `version` named `signed_name` (default: `name` itself).
  void publish(const std::string& name, const std::string& bytes, const std::string& signed_bytes,
               const std::string& version = "0.9.0", const std::string& signed_name = "") {
    // What is served and what is signed are separate arguments, so a test can make them differ in
    // bytes, version or name. The signature sits at the address update_signature_url derives:
    // /dl/app.deb has /dl/app.deb.sig.
    server_.put("/dl/" + name, bytes);
    server_.put("/dl/" + name + ".sig",
                key_.sign_base64(release_message(version, signed_name.empty() ? name : signed_name,
                                                 signed_bytes)));
  }

  // Builds the text to sign with update_signed_message, so that test signatures cover version,
  // name and bytes in the form the installer verifies. A failure is recorded and yields an empty
  // message.
  static std::string release_message(const std::string& version, const std::string& name,
                                     const std::string& bytes) {
    auto message = update_signed_message(
        version, name, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(message) << message.message();
    return message ? *message : std::string();
  }

  fs::path dir_;
  SigningKey key_;
  UpdateServer server_;
  UpdateInstaller installer_;
  Status open_result_;
  std::vector<fs::path> opened_;
  std::vector<std::string> opened_bytes_;
};

TEST_F(UpdateInstallTest, StartsASignedDownload) {
  const std::string payload(200000, 'p');
  publish("tolvane_0.9.0_amd64.deb", payload, payload);
  auto answer = install_update(server_.url("/dl/tolvane_0.9.0_amd64.deb"), "0.9.0", installer_);
  ASSERT_TRUE(answer) << answer.message();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(*answer, (json{{"ok", true}, {"installerPath", opened_[0].string()}}));
  // The local name is fixed and just the extension is taken from the address, so the name on the
  // server does not reach the disk.
  EXPECT_EQ(opened_[0].filename(), "Tolvane-update.deb");
  EXPECT_EQ(opened_bytes_[0], payload);

  // A fresh folder only we can enter; the file can no longer be written.
  const fs::path folder = opened_[0].parent_path();
  EXPECT_EQ(folder.parent_path(), dir_);
  // Exact modes: 0700 for the folder and 0400 for the file. symlink_status looks at the entry
  // itself, so a link would not pass on its target's permissions.
  EXPECT_EQ(fs::symlink_status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::symlink_status(opened_[0]).permissions(), fs::perms::owner_read);
  for (const auto& agent : server_.user_agents) EXPECT_EQ(agent, "Tolvane-Updater/1.0");

  // The next install replaces the previous download.
  publish("tolvane_0.9.1_amd64.deb", "newer", "newer", "0.9.1");
  auto second = install_update(server_.url("/dl/tolvane_0.9.1_amd64.deb"), "0.9.1", installer_);
  ASSERT_TRUE(second) << second.message();
  ASSERT_EQ(opened_.size(), 2u);
  // The second file gets a new folder and the first is gone by then; reading opened_[1] from disk
  // shows that the clean-up did not take the new one.
  EXPECT_NE(opened_[1].parent_path(), folder);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(testing::read_file(opened_[1]), "newer");
}

TEST_F(UpdateInstallTest, NeverStartsWhatDoesNotVerify) {
  const std::string payload = "the real installer";
  SigningKey stranger;
  publish("tampered.deb", payload + "!", payload);
  // An older signed release served as the offered one, under its own name or the offered one.
  publish("older.deb", payload, payload, "0.8.9");
  publish("renamed.deb", payload, payload, "0.9.0", "tolvane_0.8.9_amd64.deb");
  // The bytes alone signed, as releases were before the version and name were covered.
  server_.put("/dl/bare.deb", payload);
  server_.put("/dl/bare.deb.sig", key_.sign_base64(payload));
  server_.put("/dl/unsigned.deb", payload);
  server_.put("/dl/foreign.deb", payload);
  // Version, name and bytes are all right here; the signer's key is the one thing wrong.
  server_.put("/dl/foreign.deb.sig",
              stranger.sign_base64(release_message("0.9.0", "foreign.deb", payload)));
  server_.put("/dl/garbled.deb", payload);
  server_.put("/dl/garbled.deb.sig", "not base64 at all");
  server_.put("/dl/short.deb", payload);
  // 44 characters are eleven whole base64 groups, so the text still decodes but holds at most 33
  // bytes, too few for a signature.
  server_.put("/dl/short.deb.sig", key_.sign_base64(payload).substr(0, 44));
  // Signed over the first 1000 bytes only: a download cut silently at the cap would verify.
  publish("big.deb", std::string(4096, 'b'), std::string(1000, 'b'));

  struct Case {
    std::string url;
    std::uint64_t cap;
    std::string error_start;
  };
  // 1u << 30 is 1 GiB, far above these payloads, so the cap plays no part in the table. Each row
  // fails for its own reason alone.
  const Case cases[] = {
      {server_.url("/dl/tampered.deb"), 1u << 30, "安装包签名校验失败：签名与安装包不符"},
      {server_.url("/dl/older.deb"), 1u << 30, "安装包签名校验失败：签名与安装包不符"},
      {server_.url("/dl/renamed.deb"), 1u << 30, "安装包签名校验失败：签名与安装包不符"},
      {server_.url("/dl/bare.deb"), 1u << 30, "安装包签名校验失败：签名与安装包不符"},
      {server_.url("/dl/unsigned.deb"), 1u << 30, "安装包签名校验失败：无法下载签名文件："},
      {server_.url("/dl/foreign.deb"), 1u << 30, "安装包签名校验失败：签名与安装包不符"},
      {server_.url("/dl/garbled.deb"), 1u << 30, "安装包签名校验失败："},
      {server_.url("/dl/short.deb"), 1u << 30, "安装包签名校验失败："},
      {server_.url("/dl/absent.deb"), 1u << 30, "下载失败："},
  };
  for (const auto& c : cases) {
    installer_.max_bytes = c.cap;
    auto answer = install_update(c.url, "0.9.0", installer_);
    ASSERT_FALSE(answer) << c.url;
    EXPECT_TRUE(answer.message().starts_with(c.error_start)) << answer.message();
  }
  // Over the cap is an error of its own, before any signature check.
  installer_.max_bytes = 1000;
  auto capped = install_update(server_.url("/dl/big.deb"), "0.9.0", installer_);
  ASSERT_FALSE(capped);
  EXPECT_FALSE(capped.message().starts_with("安装包签名校验失败")) << capped.message();
  EXPECT_TRUE(opened_.empty());
}

TEST_F(UpdateInstallTest, RefusesBeforeDownloadingWhatCannotBeChecked) {
  publish("app.deb", "x", "x");
  struct Case {
    std::string url;
    std::string key;
    std::string error;
  };
  // AAAA is well-formed base64 for three bytes, so decoding alone does not reveal that the key is
  // unusable. The last two rows carry a good key, which leaves the address as the reason to
  // refuse.
  const Case cases[] = {
      {server_.url("/dl/app.deb"), "", "安装包签名校验失败：此构建没有配置更新签名公钥"},
      {server_.url("/dl/app.deb"), "AAAA", "安装包签名校验失败：更新签名公钥无效"},
      {"http://dl.example/app.deb", key_.public_base64(),
       "下载失败：只允许通过 https 下载安装包: http://dl.example/app.deb"},
      {"file:///etc/passwd", key_.public_base64(),
       "下载失败：只允许通过 https 下载安装包: file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    installer_.public_key_base64 = c.key;
    auto answer = install_update(c.url, "0.9.0", installer_);
    ASSERT_FALSE(answer) << c.url;
    EXPECT_EQ(answer.message(), c.error);
  }
  // An error alone would not show how early the refusal came; no request and an empty folder do.
  EXPECT_EQ(server_.requests, 0);
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(UpdateInstallTest, ReportsAnOpenerThatFails) {
  publish("app.rpm", "rpm bytes", "rpm bytes");
  // The signature is valid, so the installer gets as far as the opener, whose own text is then
  // appended to the start-up error.
  open_result_ = make_error("no handler for this type");
  auto answer = install_update(server_.url("/dl/app.rpm"), "0.9.0", installer_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.message(), "启动安装程序失败：no handler for this type");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].filename(), "Tolvane-update.rpm");
}

}  // namespace
}  // namespace tolvane
