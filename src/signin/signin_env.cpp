#include "signin/signin_env.hpp"

#include "platform/open_default.hpp"

namespace tolvane::signin {

SigninEnv system_signin_env() {
  SigninEnv env;
  env.open_url = [](const std::string& url) {
    return platform::open_uri_with_default_handler(url);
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
