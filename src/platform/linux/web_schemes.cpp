/*
 * Sets up the WebKit context and answers the two URI schemes registered on it. Asset requests are
 * answered within the callback. An IPC request passes its checks in order (method, path, command,
 * the handler's refusal, body size) and then goes to the handler, whose reply may come after the
 * callback has returned and is posted to the GUI. Every answer leaves through `finish`. The
 * callbacks use `g_shell.handler`, so it must be set before the first request arrives.
 */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/encoding.hpp"
#include "platform/linux/ipc_body.hpp"
#include "platform/linux/shell_state.hpp"
#include "platform/paths.hpp"

namespace tolvane::platform {
namespace {

// --- schemes ---

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            const std::string& body, const std::string& allow_origin) {
  // Copies the body, since WebKit may still be reading the stream after the caller's string is
  // gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes over the headers here, so they are missing from the releases below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  SchemeResponse r = g_shell.handler->serve_asset(webkit_uri_scheme_request_get_uri(request));
  finish(request, r.status, r.content_type, r.body, "tolvane://localhost");
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // A request without an Origin header gets "null" in its answer, while the handler is given
  // nullopt, so it can still tell a missing origin from one that literally says "null".
  std::string allow = origin ? origin : "null";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // The quotes are added without escaping, so `text` must hold nothing JSON would escape; use a
  // JSON dump for other messages, as the body error below does.
  auto refuse = [&](const char* text) {
    finish(request, 400, "application/json", std::string("\"") + text + "\"", allow);
  };
  if (method == nullptr || std::string_view(method) != "POST") return refuse("IPC calls are POST");
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == nullptr || *path != '/') return refuse("IPC call without a command");
  // The check above guarantees a leading slash, so `path + 1` is valid even for "/", where it is
  // an empty string.
  auto key = percent_decode_strict(path + 1);
  if (!key) return refuse("IPC call with a malformed command");
  if (auto refused = g_shell.handler->refuse_ipc(
          *key, origin ? std::optional<std::string>(origin) : std::nullopt)) {
    // Sent as it stands under a JSON content type, so the handler has to supply finished JSON.
    return finish(request, 400, "application/json", *refused, allow);
  }
  // Each command has its own limit, known from its name before a byte of the body is read.
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  auto body = read_ipc_body(
      in,
      parse_content_length(headers ? soup_message_headers_get_one(headers, "Content-Length")
                                   : nullptr),
      g_shell.handler->ipc_body_limit(*key));
  // The getter handed over a reference. Releasing it before `body` is examined covers both the
  // failure and the success path.
  if (in != nullptr) g_object_unref(in);
  if (!body) {
    return finish(request, 400, "application/json", nlohmann::json(body.message()).dump(), allow);
  }
  // `key` may be moved only now, because the refusal check and the body limit above still read it.
  IpcRequest call{std::move(*key), origin ? std::optional<std::string>(origin) : std::nullopt,
                  std::move(*body)};
  // Keeps the request alive after this callback returns; the posted task drops the reference once
  // it has finished the request.
  g_object_ref(request);
  // Shared, so that copies of the reply use one flag. Only the first call gets through; a second
  // would finish the request again and release a reference it doesn't hold.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  IpcReply reply = [request, allow, answered](int status, std::string text) {
    if (answered->exchange(true)) return;
    post_to_gui([request, allow, status, text = std::move(text)] {
      finish(request, status, "application/json", text, allow);
      g_object_unref(request);
    });
  };
  g_shell.handler->ipc(std::move(call), std::move(reply));
}

// Gives the automation session the application's existing view, so tests drive the real window.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  return g_shell.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tolvane");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace

WebKitWebContext* make_web_context(bool automation) {
  std::string data_dir, cache_dir;
  // Without a data folder `data_dir` stays empty, and WebKit is passed null and picks its own
  // default.
  if (auto base = roaming_app_data_dir())
    data_dir = (*base / "com.tolvane.app" / "webview").string();
  const char* cache = g_get_user_cache_dir();
  cache_dir = std::string(cache ? cache : "/tmp") + "/com.tolvane.app";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      cache_dir.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  // One local page: no need for the page and resource caches of a browser.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  for (const char* scheme : {"tolvane", "tolvane-ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(ctx, "tolvane", on_app_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "tolvane-ipc", on_ipc_request, nullptr, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return ctx;
}

}  // namespace tolvane::platform
