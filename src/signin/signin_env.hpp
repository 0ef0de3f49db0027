#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/clock.hpp"

namespace tolvane::signin {

// What a sign-in flow takes from the outside world, so that tests can drive it with fakes.
struct SigninEnv {
  // Opens a web address in the user's browser.
  std::function<Status(const std::string& url)> open_url;
  platform::Clock* clock = &platform::system_clock();
};

// The user's browser, the system clocks and real sleeps.
SigninEnv system_signin_env();

// Only web addresses are handed to the browser: an address from a server must not start some
// other handler (a file, a script) on this machine.
Status open_web_address(const SigninEnv& env, const std::string& url);

}  // namespace tolvane::signin
