#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ipc/app_handle.hpp"
#include "platform/clock.hpp"

// Registers a Feishu/Lark bot app for the user by a device-code exchange with the accounts
// service: the user scans the link, the flow polls until the service hands out the credentials.
namespace tolvane::channels {

struct FeishuAppCredentials {
  std::string app_id;
  std::string app_secret;
  std::string domain;  // "feishu" or "lark"
  std::optional<std::string> open_id;
};

struct RegistrationSetup {
  AppHandle& app;
  // Where the flow waits (a strand of the I/O runtime).
  boost::asio::any_io_executor io;
  // Runs one blocking request; the flow waits for it on `io`.
  std::function<void(std::function<void()>)> blocking;
  std::string feishu_base;
  std::string lark_base;
  std::chrono::seconds request_timeout{15};
  platform::Clock& clock;
  // Waits `pause`, then calls back on `io`.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> pause;
  // Writes the credentials into the plugin's configuration.
  std::function<Status(const FeishuAppCredentials&)> apply_config;
};

// Emits the flow's `channel:line`, `channel:qr` and exactly one `channel:done`, then hands its
// answer to `done`.
void run_feishu_app_registration(const RegistrationSetup& setup, const std::string& flow_id,
                                 const std::string& version,
                                 std::function<void(nlohmann::json)> done);

// POSTs the pairs form-encoded to the registration endpoint of `base`; the answer body as JSON
// whatever the status, or the HTTP client's or the JSON parser's error text.
Result<nlohmann::json> post_registration_form(
    const std::string& base, const std::vector<std::pair<std::string, std::string>>& pairs,
    std::chrono::seconds timeout);

// The QR link: `from=onboard` appended to the link's query, in the URL parser's normal form; a
// text that is not an absolute URL is kept as it is.
std::string onboard_link(const std::string& link);

}  // namespace tolvane::channels
