/*
 * Signs the user in to MiniMax by having them approve a code in the browser while the flow polls
 * for tokens. `sign_in_with_minimax` drives it: the region picks the server, fresh PKCE values go
 * into the code request, and polling goes on until there is an answer, an error or the deadline.
 * The challenge is sent first and the verifier only with the polls, so both must come from the
 * same `start_pkce` call. The answer is checked in full before the agents' profiles are written,
 * and the gateway config is patched last.
 */
#include "signin/minimax_oauth.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/json_depth.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"
#include "net/service_urls.hpp"
#include "signin/minimax_config.hpp"
#include "signin/oauth_common.hpp"
#include "signin/oauth_profiles.hpp"
#include "signin/oauth_progress.hpp"

namespace tolvane::signin {
namespace {

using nlohmann::json;

HttpRequest form_post(const std::string& url, const FormPairs& pairs) {
  HttpRequest request;
  request.url = url;
  request.method = "POST";
  request.https_only = true;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.body = encode_form_pairs(pairs);
  return request;
}

// A missing member and one of another type both read as empty, so callers need a single check for
// `null`, a number or nothing at all. `find` on a value that is not an object gives `end()`, so
// such a document reads as empty too.
std::string text_or_empty(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_error_status(long status) {
  return status >= 400 && status <= 599;
}

// The server's JSON, or the parser's description. The depth check keeps a hostile answer from
// exhausting the stack when the tokens are copied out of it.
Result<json> parse_answer(const std::string& body) {
  return parse_json_checked(body);
}

}  // namespace

// The comparison is case-sensitive: " cn " gives China, while "CN" and an empty text give the
// global region. The returned label is the normalised form that the config step and the final
// result use, not the caller's text.
MiniMaxRegion minimax_region(std::string_view region) {
  if (trim_unicode(region) == "cn") return {"cn", service_url(Service::MiniMaxOAuthChina)};
  return {"global", service_url(Service::MiniMaxOAuth)};
}

// An HTTP error ends the call before its body is parsed, unlike in the token poll, where an error
// body can still mean "pending".
Result<MiniMaxUserCode> minimax_request_user_code(const std::string& api_base,
                                                  const std::string& challenge,
                                                  const std::string& state) {
  HttpRequest request =
      form_post(api_base + "/oauth/code", {{"response_type", "code"},
                                           {"client_id", std::string(kMiniMaxClientId)},
                                           {"scope", "group_id profile model.completion"},
                                           {"code_challenge", challenge},
                                           {"code_challenge_method", "S256"},
                                           {"state", state}});
  auto request_id = random_uuid_hyphenated();
  if (!request_id) return request_id.error();
  request.headers.emplace_back("x-request-id", *request_id);
  auto response = http_fetch(request);
  if (!response) return make_error("MiniMax OAuth code request failed: " + response.message());
  if (is_error_status(response->status)) {
    return make_error("MiniMax OAuth code request failed: HTTP status " +
                      std::to_string(response->status));
  }
  auto answer = parse_answer(response->body);
  if (!answer) return make_error("MiniMax OAuth code response parse failed: " + answer.message());
  const json& doc = *answer;
  // `contains` has to come before `doc[...]`: on a const document, indexing a missing key is
  // undefined behaviour.
  if (!doc.is_object() || !doc.contains("user_code") || !doc["user_code"].is_string()) {
    return make_error("MiniMax OAuth: missing user_code");
  }
  if (!doc.contains("verification_uri") || !doc["verification_uri"].is_string()) {
    return make_error("MiniMax OAuth: missing verification_uri");
  }
  MiniMaxUserCode code;
  code.user_code = doc["user_code"].get<std::string>();
  code.verification_uri = doc["verification_uri"].get<std::string>();
  auto interval = doc.find("interval");
  // The pause is read as milliseconds. A missing, fractional, zero or negative value keeps the
  // default of 2000.
  if (interval != doc.end() && interval->is_number_integer()) {
    // The parser stores non-negative integers as unsigned, and one above the int64 range would
    // turn negative if read as signed. Each kind is therefore tested in its own type. An interval
    // of 900000 passes the test and is then cut to 600000, the 600-second limit.
    bool positive = interval->is_number_unsigned() ? interval->get<uint64_t>() > 0
                                                   : interval->get<int64_t>() > 0;
    if (positive) {
      uint64_t ms = interval->is_number_unsigned()
                        ? interval->get<uint64_t>()
                        : static_cast<uint64_t>(interval->get<int64_t>());
      // Any longer pause is cut to the approval limit by the flow anyway.
      code.interval = std::chrono::milliseconds(
          std::min<uint64_t>(ms, std::chrono::milliseconds(kMiniMaxApprovalLimit).count()));
    }
  }
  // The echoed state ties the answer to this request. An answer without one reads as empty and so
  // fails against the generated value.
  if (text_or_empty(doc, "state") != state) return make_error("MiniMax OAuth: state mismatch");
  return code;
}

// The members are tried in a fixed order: `status`, then `error`, then `access_token`. A string
// `status` settles the outcome alone, so {"status":"pending","access_token":"x"} is still pending.
// Success here does not promise usable tokens; the flow checks those itself.
MiniMaxPollOutcome minimax_poll_decision(const json& answer) {
  if (answer.is_object()) {
    auto status = answer.find("status");
    if (status != answer.end() && status->is_string()) {
      const std::string s = status->get<std::string>();
      if (s == "success") return answer;
      if (s == "pending") return MiniMaxPending{};
      // The server's own message is preferred to the bare status word: "failed" with a
      // `status_msg` of "code expired" is reported as "code expired".
      auto base = answer.find("base_resp");
      if (base != answer.end() && base->is_object() && base->contains("status_msg") &&
          (*base)["status_msg"].is_string()) {
        return make_error((*base)["status_msg"].get<std::string>());
      }
      return make_error(s);
    }
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) {
      const std::string e = error->get<std::string>();
      if (e == "slow_down" || e == "authorization_pending") return MiniMaxPending{};
      auto description = answer.find("error_description");
      if (description != answer.end() && description->is_string()) {
        return make_error(description->get<std::string>());
      }
      return make_error(e);
    }
    auto access = answer.find("access_token");
    if (access != answer.end() && access->is_string()) return answer;
  }
  return make_error("MiniMax token poll returned unrecognised response");
}

MiniMaxPollOutcome minimax_poll_token(const std::string& api_base, const std::string& user_code,
                                      const std::string& verifier) {
  HttpRequest request = form_post(api_base + "/oauth/token",
                                  {{"grant_type", "urn:ietf:params:oauth:grant-type:user_code"},
                                   {"client_id", std::string(kMiniMaxClientId)},
                                   {"user_code", user_code},
                                   {"code_verifier", verifier}});
  auto response = http_fetch(request);
  if (!response) return make_error("MiniMax token poll network error: " + response.message());
  // The body is parsed whatever the HTTP status, because OAuth servers may report
  // `authorization_pending` with a 400. The status only picks the wording when parsing fails.
  auto answer = parse_answer(response->body);
  if (!answer) {
    return make_error(std::string(is_error_status(response->status)
                                      ? "MiniMax token poll error parse failed: "
                                      : "MiniMax token poll parse failed: ") +
                      answer.message());
  }
  return minimax_poll_decision(*answer);
}

Result<json> sign_in_with_minimax(std::string_view region_arg, AppHandle& app, const SigninEnv& env,
                                  std::chrono::milliseconds approval_limit) {
  const MiniMaxRegion region = minimax_region(region_arg);
  auto pkce = start_pkce();
  if (!pkce) return pkce.error();
  const std::string& verifier = pkce->verifier;

  emit_progress(app, kMiniMaxProvider, "requesting_code");
  auto code = minimax_request_user_code(region.api_base, pkce->challenge, pkce->state);
  if (!code) return code.error();

  (void)open_web_address(env, code->verification_uri);
  emit_progress(app, kMiniMaxProvider, "browser_opened",
                {{"userCode", code->user_code}, {"verificationUri", code->verification_uri}});

  // The limit counts from here, so time spent on the code request does not shorten the user's time
  // to approve.
  const auto deadline = env.clock->now() + approval_limit;
  json tokens;
  for (;;) {
    const auto now = env.clock->now();
    if (now >= deadline) {
      return make_error("MiniMax OAuth timed out before user approved access.");
    }
    // Never sleep past the deadline, whatever pause the server asked for.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The pause comes before the poll, so the first poll waits as well. With an interval of 5000
    // and 1200 ms left, it sleeps 1200, polls once more, and the next turn reports the timeout.
    env.clock->sleep(std::min(code->interval, left));
    emit_progress(app, kMiniMaxProvider, "polling");
    MiniMaxPollOutcome outcome = minimax_poll_token(region.api_base, code->user_code, verifier);
    // An error of either kind, network or server, ends the sign-in. Pending matches neither branch
    // and loops again.
    if (auto* error = std::get_if<Error>(&outcome)) return *error;
    if (auto* answer = std::get_if<json>(&outcome)) {
      tokens = std::move(*answer);
      break;
    }
  }

  // Stays 0 when the expiry is missing, not an integer or too large: 9223372036854775808 is one
  // above the int64 maximum and would wrap to a negative number. A fitting value is stored as
  // sent, with no conversion.
  int64_t expires = 0;
  auto expired_in = tokens.find("expired_in");
  if (expired_in != tokens.end() && expired_in->is_number_integer() &&
      (!expired_in->is_number_unsigned() ||
       expired_in->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
    expires = expired_in->get<int64_t>();
  }
  std::optional<std::string> resource_url;
  auto resource = tokens.find("resource_url");
  if (resource != tokens.end() && resource->is_string())
    resource_url = resource->get<std::string>();
  // Checked before anything is written: a bad answer must not replace a working profile.
  const std::string access = text_or_empty(tokens, "access_token");
  if (access.empty()) return make_error("MiniMax OAuth: missing access_token");
  const std::string refresh = text_or_empty(tokens, "refresh_token");
  if (refresh.empty()) return make_error("MiniMax OAuth: missing refresh_token");
  if (resource_url) {
    if (Status usable = check_minimax_resource_url(*resource_url, region.api_base); !usable) {
      return usable.error();
    }
  }

  // Tokens go first, so a failure here leaves the gateway config unpatched. If the config step
  // fails instead, the new profiles stay written.
  Status profiles =
      write_oauth_profile_for_all_agents(kMiniMaxProvider, access, refresh, expires, std::nullopt);
  if (!profiles) return profiles.error();
  Status applied = apply_minimax_oauth_config(region.label, resource_url);
  if (!applied) return applied.error();

  emit_progress(app, kMiniMaxProvider, "success");
  return json{{"ok", true}, {"provider", kMiniMaxProvider}, {"region", region.label}};
}

}  // namespace tolvane::signin
