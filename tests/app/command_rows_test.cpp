#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include "app/command_table.hpp"
#include "core/app_locale.hpp"
#include "platform/hotkeys.hpp"
#include "platform/sleep_inhibit.hpp"
#include "support/call_command.hpp"
#include "support/env.hpp"
#include "support/facility_fakes.hpp"
#include "support/fake_app.hpp"
#include "support/fake_openclaw.hpp"
#include "support/scripted_dialogs.hpp"
#include "support/test_ports.hpp"

namespace tolvane {
namespace {

using nlohmann::json;

// A listener on 127.0.0.1:port, so a server that wants the port fails to start.
class PortTaken {
 public:
  explicit PortTaken(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortTaken() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

json value_of_kind(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      return "x";
    case ArgKind::Bool:
    case ArgKind::OptBool:
      return false;
    case ArgKind::OptU32:
      return 1u;  // as the parser gives a non-negative number
    case ArgKind::Json:
    case ArgKind::OptJson:
      return json::object();
  }
  return nullptr;
}

// Every live row, called with a value of each declared kind (optional ones too), reads only what
// it declares, as it declares it. Nothing leaves the machine: the tool is missing from PATH, the
// service addresses point at a closed loopback port, and the values below make the rows that
// would start long flows fail fast, after their arguments are read.
TEST(CommandRows, EveryLiveRowReadsOnlyWhatItDeclares) {
  testing::FakeOpenclawHome home;
  testing::ScopedAppPaths config(&platform::AppPaths::config_dir, home.root() / "config");
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  testing::ScopedAppPaths npm("TOLVANE_NPM_REGISTRY_URL", closed);
  testing::ScopedAppPaths clawhub("TOLVANE_CLAWHUB_URL", closed);
  testing::ScopedAppPaths minimax("TOLVANE_MINIMAX_OAUTH_URL", closed);
  testing::ScopedAppPaths minimax_cn("TOLVANE_MINIMAX_CN_OAUTH_URL", closed);
  testing::ScopedAppPaths openai("TOLVANE_OPENAI_OAUTH_URL", closed);
  // The Codex sign-in declares no argument; with its callback port taken it ends before it
  // would open the browser.
  const uint16_t callback_port = testing::unused_port();
  PortTaken taken(callback_port);
  ASSERT_TRUE(taken.bound());
  testing::ScopedAppPaths codex("TOLVANE_CODEX_CALLBACK_PORT", std::to_string(callback_port));
  testing::FakeHotkeys hotkeys;
  platform::set_hotkeys_for_tests(&hotkeys);
  testing::FakeSleepInhibitor sleep;
  platform::set_sleep_inhibitor_for_tests(&sleep);
  // Every dialog is cancelled, every message box dismissed.
  testing::ScriptedDialogs dialogs;
  testing::ScopedDialogs scoped_dialogs(dialogs);
  testing::FakeMessageBoxes boxes;
  testing::ScopedMessageBoxes scoped_boxes(boxes);
  testing::FakeClipboard clipboard;
  testing::ScopedClipboard scoped_clipboard(clipboard);

  // Values that end a row early; any other argument gets a plain value of its kind.
  const std::map<std::pair<std::string_view, std::string_view>, json> fail_fast = {
      {{"ensure_open_claw_gateway", "wsUrl"}, "not an address"},
      {{"gateway_tunnel_open", "wsUrl"}, "not an address"},
      {{"gateway_tunnel_send_many", "texts"}, json::array({"x"})},
      {{"check_tolvane_update", "endpoint"}, closed + "/latest.json"},
      {{"install_tolvane_update", "downloadUrl"}, closed + "/tolvane.tar.gz"},
      {{"run_openclaw_doctor", "executable"}, (home.root() / "nowhere").string()},
      {{"set_global_shortcut_key", "key"}, ""},
      {{"tolvane_set_app_locale", "locale"}, "en"},
  };
  // Runs the shipped install script; its own test calls the row with these arguments
  // (EnsureInstallScriptRun.CommandBodyRunsTheShippedScript).
  const std::string_view covered_elsewhere = "run_ensure_openclaw_windows_install";

  testing::FakeApp app;
  int called = 0;
  for (const CommandEntry& row : command_table()) {
    if (row.body == not_available || row.name == covered_elsewhere) continue;
    json args = json::object();
    for (const ArgSpec& spec : row.args) {
      auto special = fail_fast.find({row.name, spec.key});
      args[std::string(spec.key)] =
          special != fail_fast.end() ? special->second : value_of_kind(spec.kind);
    }
    SCOPED_TRACE(std::string(row.name) + " " + args.dump());
    auto answer = testing::call_command(row.name, args, app);
    const std::string said = answer ? answer->dump() : answer.message();
    EXPECT_EQ(said.find("does not declare"), std::string::npos) << said;
    EXPECT_EQ(said.find("but it is declared as"), std::string::npos) << said;
    EXPECT_EQ(said.find("invalid args"), std::string::npos) << said;
    ++called;
  }
  EXPECT_GT(called, 0);
  platform::set_sleep_inhibitor_for_tests(nullptr);
  platform::set_hotkeys_for_tests(nullptr);
  reset_app_locale_for_tests();
}

}  // namespace
}  // namespace tolvane
