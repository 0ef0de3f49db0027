/*
 * Runs the exchange as a chain of callbacks: start() asks which methods the service supports,
 * begin() gets the link and the device code, then poll() and polled() alternate until there are
 * credentials, an error or a timeout. Requests block elsewhere and their answers are posted back
 * to the flow's executor, so the steps follow one another and the flow's fields need no lock. Each
 * pending callback holds a shared pointer to the Registration, which keeps it alive between steps.
 * After apply() or fail() nothing more is scheduled and the object can go.
 */
#include "channels/feishu_registration.hpp"

#include <boost/asio/post.hpp>
#include <memory>

#include "common/encoding.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace tolvane::channels {
using nlohmann::json;

namespace {

// A service that asks to poll without a pause would be hammered for the whole lifetime.
constexpr int kMinPollSeconds = 1;

// Walks down one key per path element. A missing key, a non-object on the way or a final value
// that is not a string gives nothing, so callers can probe an answer of unknown shape without an
// exception.
std::optional<std::string> text_at(const json& object, std::initializer_list<const char*> path) {
  const json* at = &object;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) return std::nullopt;
    at = &(*at)[key];
  }
  if (!at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

int whole_seconds_or(const json& answer, const char* key, int fallback) {
  if (!answer.contains(key)) return fallback;
  const json& v = answer[key];
  // Negative numbers, fractions and texts take the fallback. The cap keeps the cast to int in
  // range: 5000000000 becomes 1073741824.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    return static_cast<int>(std::min<int64_t>(v.get<int64_t>(), 1 << 30));
  }
  return fallback;
}

// Must be owned by a shared_ptr, since the steps call shared_from_this(). The numbers below are
// the starting values that begin() replaces from the service's answer.
struct Registration : std::enable_shared_from_this<Registration> {
  explicit Registration(const RegistrationSetup& setup) : setup(setup) {}

  RegistrationSetup setup;
  std::string flow_id;
  std::string version;
  std::function<void(json)> done;
  std::string domain = "feishu";
  int interval = 5;
  int lifetime = 600;
  std::string device_code;
  std::chrono::steady_clock::time_point started;

  void line(const std::string& text) {
    setup.app.emit("channel:line", {{"flowId", flow_id}, {"stream", "stdout"}, {"line", text}});
  }

  // Callers return straight after this, because a further step would send a second end event and
  // call `done` again.
  void fail(const std::string& error) {
    setup.app.emit("channel:done", {{"flowId", flow_id}, {"ok", false}, {"error", error}});
    done({{"ok", false}, {"error", error}});
  }

  // One request on the blocking pool; `next` gets its answer back on the flow's executor.
  void request(const std::string& base, std::vector<std::pair<std::string, std::string>> pairs,
               std::function<void(Result<json>)> next) {
    auto self = shared_from_this();
    setup.blocking([self, base, pairs = std::move(pairs), next = std::move(next)]() mutable {
      // Held by pointer so that the posted lambda, whose own captures are const, can still move
      // the answer out into `next`.
      auto answer = std::make_shared<Result<json>>(
          post_registration_form(base, pairs, self->setup.request_timeout));
      boost::asio::post(self->setup.io,
                        [answer, next = std::move(next)] { next(std::move(*answer)); });
    });
  }

  // Looked up anew for each poll, so a change of `domain` takes effect with the next request; init
  // and begin name the Feishu address directly.
  std::string base() const { return domain == "lark" ? setup.lark_base : setup.feishu_base; }

  void start() {
    line("已检测到本地飞书插件 v" + version + "，跳过重复安装，直接开始扫码配置…");
    auto self = shared_from_this();
    request(setup.feishu_base, {{"action", "init"}}, [self](Result<json> init) {
      if (!init) return self->fail(init.message());
      bool supported = false;
      // The shape is checked before indexing; an answer without this array counts as not
      // supporting the method and ends the flow.
      if (init->is_object() && init->contains("supported_auth_methods") &&
          (*init)["supported_auth_methods"].is_array()) {
        for (const auto& m : (*init)["supported_auth_methods"]) {
          supported = supported || (m.is_string() && m.get<std::string>() == "client_secret");
        }
      }
      if (!supported) return self->fail("当前飞书环境不支持 client_secret 授权流程");
      self->begin();
    });
  }

  void begin() {
    auto self = shared_from_this();
    request(setup.feishu_base,
            {{"action", "begin"},
             {"archetype", "PersonalAgent"},
             {"auth_method", "client_secret"},
             {"request_user_info", "open_id"}},
            [self](Result<json> begun) {
              if (!begun) return self->fail(begun.message());
              auto link = text_at(*begun, {"verification_uri_complete"});
              if (!link) return self->fail("飞书返回结果缺少 verification_uri_complete");
              self->line("请使用飞书扫码完成机器人配置…");
              self->setup.app.emit("channel:qr",
                                   {{"flowId", self->flow_id}, {"url", onboard_link(*link)}});
              auto code = text_at(*begun, {"device_code"});
              if (!code) return self->fail("飞书返回结果缺少 device_code");
              self->device_code = *code;
              self->interval = whole_seconds_or(*begun, "interval", 5);
              self->lifetime = whole_seconds_or(*begun, "expire_in", 600);
              // The lifetime counts from the arrival of this answer, not from the start of the
              // flow, and has to be set before the first poll() reads it.
              self->started = self->setup.clock.now();
              self->poll();
            });
  }

  void wait_then_poll() {
    auto self = shared_from_this();
    // An interval of 0 from the service still waits one second.
    setup.pause(std::chrono::seconds(std::max(interval, kMinPollSeconds)),
                [self] { self->poll(); });
  }

  void poll() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(setup.clock.now() - started).count();
    // The only place where the timeout is tested: a wait or request under way is not cut short.
    // With a lifetime of 600, a poll due at 599 seconds is still sent and one due at 600 fails.
    if (elapsed >= lifetime) return fail("飞书扫码超时，请重试");
    auto self = shared_from_this();
    request(base(), {{"action", "poll"}, {"device_code", device_code}}, [self](Result<json> got) {
      if (!got) return self->fail(got.message());
      self->polled(*got);
    });
  }

  void polled(const json& answer) {
    // A Lark tenant's credentials are fetched from the other address with the same device code.
    // The test on `domain` lets this switch happen once; without it, each further answer naming
    // the brand would poll again with no pause.
    if (text_at(answer, {"user_info", "tenant_brand"}) == "lark" && domain != "lark") {
      domain = "lark";
      line("检测到 Lark 国际版租户，已切换到 Lark 域名继续获取配置…");
      return poll();
    }
    auto id = text_at(answer, {"client_id"});
    auto secret = text_at(answer, {"client_secret"});
    // Both must be there. An answer with just one of them and no error text falls through to the
    // next check and counts as still pending.
    if (id && secret) return apply(*id, *secret, text_at(answer, {"user_info", "open_id"}));
    const auto error = text_at(answer, {"error"});
    if (!error || *error == "authorization_pending") return wait_then_poll();
    if (*error == "slow_down") {
      // The longer pause stays for the rest of the flow: from 5 seconds, two such answers lead to
      // 10 and then 15.
      interval += 5;
      return wait_then_poll();
    }
    if (*error == "access_denied") return fail("用户取消了飞书扫码授权");
    if (*error == "expired_token") return fail("飞书扫码会话已过期，请重试");
    std::string text = "飞书配置失败：" + *error;
    if (auto description = text_at(answer, {"error_description"})) {
      text += " (" + *description + ")";
    }
    fail(text);
  }

  void apply(const std::string& id, const std::string& secret, std::optional<std::string> open_id) {
    // `domain` holds the address that gave out the credentials, so the stored setting follows a
    // switch to Lark. Success is announced only once this write has gone through.
    const Status written = setup.apply_config({id, secret, domain, std::move(open_id)});
    if (!written) return fail(written.message());
    line("已获取并写入飞书机器人配置，请重启 Gateway 使其生效。");
    setup.app.emit("channel:done", {{"flowId", flow_id}, {"ok", true}, {"skippedInstall", true}});
    done({{"ok", true}, {"skippedInstall", true}, {"installedVersion", version}});
  }
};

}  // namespace

std::string onboard_link(const std::string& link) {
  auto url = parse_url(link);
  if (!url) return link;
  const std::string pair = "from=onboard";
  // A query "a=1" becomes "a=1&from=onboard"; an absent or empty one becomes "from=onboard", with
  // no stray "&" in front.
  url->query = url->query && !url->query->empty() ? *url->query + "&" + pair : pair;
  return url->serialize();
}

Result<json> post_registration_form(const std::string& base,
                                    const std::vector<std::pair<std::string, std::string>>& pairs,
                                    std::chrono::seconds timeout) {
  HttpRequest request;
  request.url = base + "/oauth/v1/app/registration";
  request.method = "POST";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  for (const auto& [name, value] : pairs) {
    // The separator goes before every pair but the first, giving for example
    // "action=poll&device_code=abc". Names and values are encoded apart, so a "&" or "=" inside a
    // value cannot split it.
    if (!request.body.empty()) request.body += '&';
    request.body += form_urlencode(name) + "=" + form_urlencode(value);
  }
  request.timeout = timeout;
  request.https_only = true;
  auto response = http_fetch(request);
  if (!response) return response.error();
  try {
    // The status is left unread because polled() needs the body of an error answer too:
    // "authorization_pending" and "slow_down" arrive as its `error` text.
    return json::parse(response->body);
  } catch (const json::exception& e) {
    return make_error(e.what());
  }
}

void run_feishu_app_registration(const RegistrationSetup& setup, const std::string& flow_id,
                                 const std::string& version, std::function<void(json)> done) {
  auto flow = std::make_shared<Registration>(setup);
  flow->flow_id = flow_id;
  flow->version = version;
  flow->done = std::move(done);
  // Posting lets this function return before the first event is sent. The lambda holds the first
  // lasting reference to the flow.
  boost::asio::post(setup.io, [flow] { flow->start(); });
}

}  // namespace tolvane::channels
