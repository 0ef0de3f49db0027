#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "config/app_identity.hpp"
#include "files/file_dialogs.hpp"
#include "ipc/bridge.hpp"
#include "platform/linux/ipc_body.hpp"
#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "support/scripted_dialogs.hpp"
#include "support/test_files.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The page's call as the web view hands it over: a JSON body read from a stream under the row's
// limit, then the bridge, the dispatcher and the command, with every job run where it is handed.
class CallBodyLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = config::build_app_config();
    ASSERT_TRUE(built.ok()) << built.message();
    config_.emplace(std::move(built).value());
    auto inline_run = [](Job job) { job(); };
    bridge_.emplace(config_->permissions, command_table(),
                    Executors{inline_run, inline_run, inline_run, {}}, app_, [] {});
  }

  // The reply's status and body, or the refusal of the read.
  std::pair<int, std::string> send(const std::string& key, std::string body) {
    GInputStream* in =
        g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    auto read = platform::read_ipc_body(in, std::nullopt, bridge_->body_limit(key));
    g_object_unref(in);
    if (!read) return {400, read.message()};
    std::pair<int, std::string> reply;
    bridge_->handle({key, std::string(config::kAppOrigin), std::move(*read)},
                    [&](int status, std::string text) {
                      reply = {status, std::move(text)};
                    });
    return reply;
  }

  std::optional<config::AppConfig> config_;
  testing::FakeApp app_;
  std::optional<Bridge> bridge_;
  testing::TempFolder dir_{"call_body_limit_test"};
  testing::ScriptedDialogs dialogs_;
  testing::ScopedDialogs scoped_{dialogs_};
};

TEST_F(CallBodyLimit, TheLargestSaveTextIsDecodedAndOneByteMoreRefusedBeforeDecoding) {
  const fs::path target = dir_.path() / "large.bin";
  dialogs_.answer = target;
  // "A" four at a time decodes to zero bytes: 71,303,168 symbols are 53,477,376 bytes.
  std::string body = json{
      {"base64Data", std::string(files::kMaxSaveBase64Text, 'A')},
      {"defaultFileName",
       "large.bin"}}.dump();
  auto [status, reply] = send("dialog_save_base64_file", std::move(body));
  ASSERT_EQ(status, 200) << reply;
  EXPECT_EQ(json::parse(reply), (json{{"ok", true}, {"saved", true}}));
  EXPECT_EQ(fs::file_size(target), files::kMaxSaveBase64Text / 4 * 3);

  // One more symbol, and not valid base64 anywhere: the size answer comes before any decoding.
  body = json{{"base64Data", std::string(files::kMaxSaveBase64Text + 1, '!')},
              {"defaultFileName", "large.bin"}}
             .dump();
  std::tie(status, reply) = send("dialog_save_base64_file", std::move(body));
  ASSERT_EQ(status, 200) << reply;
  EXPECT_EQ(json::parse(reply), (json{{"ok", false},
                                      {"errorKey", "saveBase64TooLarge"},
                                      {"error", "文件过大（超过 50MB 限制）"}}));
  EXPECT_EQ(dialogs_.saved.size(), 1u);
}

TEST_F(CallBodyLimit, EachRowKeepsItsOwnLimit) {
  EXPECT_GT(bridge_->body_limit("dialog_save_base64_file"), files::kMaxSaveBase64Text);
  EXPECT_GE(bridge_->body_limit("skills_install_zip_base64"), 110u << 20);
  for (const CommandEntry& row : command_table()) {
    if (row.name == "dialog_save_base64_file" || row.name == "skills_install_zip_base64") continue;
    EXPECT_EQ(bridge_->body_limit(row.name), 8u << 20) << row.name;
  }
  EXPECT_EQ(bridge_->body_limit("plugin:window|minimize"), 8u << 20);

  // Past its row's limit a body is refused while it is read, whatever it holds.
  std::string too_long(bridge_->body_limit("dialog_save_base64_file") + 1, ' ');
  auto [status, reply] = send("dialog_save_base64_file", std::move(too_long));
  EXPECT_EQ(status, 400);
  EXPECT_TRUE(reply.starts_with("IPC call body larger than")) << reply;
  std::string nine_mib = json{{"key", std::string(9u << 20, 'k')}}.dump();
  std::tie(status, reply) = send("tolvane_kv_get", std::move(nine_mib));
  EXPECT_EQ(status, 400);
  EXPECT_EQ(reply, "IPC call body larger than 8388608 bytes");
  EXPECT_TRUE(dialogs_.saved.empty());
}

}  // namespace
}  // namespace tolvane
