#include "signin/signin_env.hpp"

#include <thread>

#include "platform/open_default.hpp"

namespace tolvane::signin {

SigninEnv system_signin_env() {
  SigninEnv env;
  env.open_url = [](const std::string& url) {
    return platform::open_uri_with_default_handler(url);
  };
  env.now = [] { return std::chrono::steady_clock::now(); };
  env.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  env.unix_millis = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
  };
  return env;
}

Status open_web_address(const SigninEnv& env, const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return make_error("not a web address");
  }
  return env.open_url(url);
}

}  // namespace tolvane::signin
