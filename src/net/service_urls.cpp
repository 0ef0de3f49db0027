/*
 * Maps each outside service to an environment variable and a default address, and returns the
 * override if there is one. Trailing slashes are removed from either, so callers can append a path
 * that begins with "/".
 */
#include "net/service_urls.hpp"

#include "platform/app_paths.hpp"

namespace tolvane {
namespace {

struct Entry {
  const char* env;
  const char* fallback;
};

Entry entry(Service service) {
  // Without a default label, compilers that check enum switches can report an enumerator that has
  // no case here.
  switch (service) {
    case Service::NpmRegistry:
      return {"TOLVANE_NPM_REGISTRY_URL", "https://registry.npmjs.org"};
    case Service::ClawHub:
      return {"TOLVANE_CLAWHUB_URL", "https://clawhub.ai"};
    case Service::MiniMaxOAuth:
      return {"TOLVANE_MINIMAX_OAUTH_URL", "https://api.minimax.io"};
    case Service::MiniMaxOAuthChina:
      return {"TOLVANE_MINIMAX_CN_OAUTH_URL", "https://api.minimaxi.com"};
    case Service::OpenAIOAuth:
      return {"TOLVANE_OPENAI_OAUTH_URL", "https://auth.openai.com"};
    case Service::FeishuAccounts:
      return {"TOLVANE_FEISHU_ACCOUNTS_URL", "https://accounts.feishu.cn"};
    case Service::LarkAccounts:
      return {"TOLVANE_LARK_ACCOUNTS_URL", "https://accounts.larksuite.com"};
  }
  // Reached only with a value outside the cases above; both texts are then empty.
  return {"", ""};
}

}  // namespace

std::string service_url(Service service) {
  Entry e = entry(service);
  std::string url(platform::app_paths()->override_of(e.env).value_or(e.fallback));
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace tolvane
