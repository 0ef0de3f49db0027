/* The web engine's own floor: a bare GTK 3 + WebKitGTK 4.1 window with the
 * app's settings (no GL probe, no hardware acceleration, document-viewer cache
 * model) that shows a small page and reports its first frame after two
 * animation frames, as the app does. Writes "first-frame <ms since start>
 * page <ms since navigation began>" to the file named by argv[1].
 * With a folder as argv[2] it shows the app's built page from that folder
 * instead (served on a scheme of its own, no native side behind it), which
 * splits what the page costs from what the app's native side costs.
 * With FLOOR_SHOW_AGAIN=N in the environment it then hides and shows its
 * window N times, as the app does from the tray, and appends "shown-again
 * <ms from show to the page's second animation frame>" for each.
 * With FLOOR_STILL=FILE (and a page folder) it writes the page as it stands
 * at its first frame to FILE, without its scripts and with only the frame
 * report: served from the same folder, that still shows what painting the
 * first screen costs the engine with no script run at all.
 * A page of the benchmarks' own may post texts to the "floorNote" handler:
 * each is appended as "note <text>". */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static double g_start_ms;
static const char* g_out;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static const char* g_page_dir;
static GtkWidget* g_window;
static int g_show_again_left;
static double g_shown_at;
static WebKitWebView* g_view;

static void append_line(const char* line) {
  FILE* f = fopen(g_out, "a");
  if (f) {
    fputs(line, f);
    fclose(f);
  }
}

static gboolean show_window(gpointer data) {
  (void)data;
  g_shown_at = now_ms();
  gtk_widget_show(g_window);
  gtk_window_present(GTK_WINDOW(g_window));
  return G_SOURCE_REMOVE;
}

static gboolean hide_window(gpointer data) {
  (void)data;
  gtk_widget_hide(g_window);
  g_timeout_add(300, show_window, NULL);
  return G_SOURCE_REMOVE;
}

static void on_note(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer data) {
  (void)ucm;
  (void)data;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  char* line = g_strdup_printf("note %s\n", text);
  append_line(line);
  g_free(line);
  g_free(text);
}

static void on_shown(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer data) {
  (void)ucm;
  (void)result;
  (void)data;
  char line[64];
  snprintf(line, sizeof line, "shown-again %.1f\n", now_ms() - g_shown_at);
  append_line(line);
  if (--g_show_again_left > 0)
    g_timeout_add(200, hide_window, NULL);
  else
    gtk_main_quit();
}

static const char* kFrameReport =
    "requestAnimationFrame(()=>requestAnimationFrame(()=>"
    "webkit.messageHandlers.tolvaneFirstFrame.postMessage(performance.now())))";

static const char* kShownReport =
    "document.addEventListener('visibilitychange',()=>{if(document.visibilityState==='visible')"
    "requestAnimationFrame(()=>requestAnimationFrame(()=>"
    "webkit.messageHandlers.floorShown.postMessage(0)))})";

static void on_still(GObject* view, GAsyncResult* result, gpointer data) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value != NULL && jsc_value_is_string(value)) {
    char* html = jsc_value_to_string(value);
    g_file_set_contents((const char*)data, html, -1, NULL);
    g_free(html);
  }
  if (value != NULL) g_object_unref(value);
  gtk_main_quit();
}

static void write_still(const char* file) {
  char* script = g_strdup_printf(
      "(() => { const d = document.documentElement.cloneNode(true);"
      " d.querySelectorAll('script, meta[http-equiv], link[rel=modulepreload]').forEach((e) => "
      "e.remove());"
      " const s = document.createElement('script'); s.textContent = \"%s\";"
      " d.querySelector('body').appendChild(s); return '<!doctype html>' + d.outerHTML })()",
      kFrameReport);
  webkit_web_view_evaluate_javascript(g_view, script, -1, NULL, NULL, NULL, on_still,
                                      (gpointer)file);
  g_free(script);
}

static void on_first_frame(WebKitUserContentManager* ucm, WebKitJavascriptResult* result,
                           gpointer data) {
  (void)ucm;
  (void)data;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  double page_ms = jsc_value_to_double(value);
  char line[96];
  snprintf(line, sizeof line, "first-frame %.1f page %.1f\n", now_ms() - g_start_ms, page_ms);
  append_line(line);
  const char* still = g_getenv("FLOOR_STILL");
  if (still != NULL && g_page_dir != NULL) write_still(still);
  if (g_show_again_left > 0) g_timeout_add(500, hide_window, NULL);
}

static const char* type_of(const char* path) {
  static const char* kTypes[][2] = {{".html", "text/html"},       {".js", "text/javascript"},
                                    {".css", "text/css"},         {".svg", "image/svg+xml"},
                                    {".png", "image/png"},        {".woff2", "font/woff2"},
                                    {".json", "application/json"}};
  size_t n = strlen(path);
  for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
    size_t m = strlen(kTypes[i][0]);
    if (n >= m && strcmp(path + n - m, kTypes[i][0]) == 0) return kTypes[i][1];
  }
  return "application/octet-stream";
}

/* The page's files; any path without a file is the entry page, as the app's router expects. */
static void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* file = g_build_filename(g_page_dir, path, NULL);
  if (strstr(path, "..") != NULL || !g_file_test(file, G_FILE_TEST_IS_REGULAR)) {
    g_free(file);
    file = g_build_filename(g_page_dir, "index.html", NULL);
  }
  gchar* bytes = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &bytes, &size, NULL)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, type_of(file));
    g_object_unref(stream);
  }
  g_free(file);
}

static const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title>"
    "<style>body{font-family:sans-serif;margin:0;background:#f6f7f9}"
    "header{height:40px;background:#fff;border-bottom:1px solid #ddd}"
    "main{padding:16px}</style></head><body><header></header><main>"
    "<p>Tolvane</p><textarea rows=3 cols=40></textarea></main>"
    "<script>requestAnimationFrame(()=>requestAnimationFrame(()=>"
    "webkit.messageHandlers.floorFirstFrame.postMessage(performance.now())))"
    "</script></body></html>";

int main(int argc, char** argv) {
  g_start_ms = now_ms();
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: floor OUTPUT_FILE [PAGE_DIR]\n");
    return 2;
  }
  g_out = argv[1];
  g_page_dir = argc == 3 ? argv[2] : NULL;
  const char* again = g_getenv("FLOOR_SHOW_AGAIN");
  g_show_again_left = again ? atoi(again) : 0;
  g_setenv("GDK_GL", "disable", FALSE);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_window = window;
  gtk_window_set_default_size(GTK_WINDOW(window), 570, 920);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  /* The app's page reports its first frame under its own name. */
  const char* handler = g_page_dir ? "tolvaneFirstFrame" : "floorFirstFrame";
  char signal[64];
  snprintf(signal, sizeof signal, "script-message-received::%s", handler);
  webkit_user_content_manager_register_script_message_handler(ucm, handler);
  g_signal_connect(ucm, signal, G_CALLBACK(on_first_frame), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "floorNote");
  g_signal_connect(ucm, "script-message-received::floorNote", G_CALLBACK(on_note), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "floorShown");
  g_signal_connect(ucm, "script-message-received::floorShown", G_CALLBACK(on_shown), NULL);
  /* Whatever page it shows, the floor adds the report of being shown again. */
  WebKitUserScript* shown =
      webkit_user_script_new(kShownReport, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(ucm, shown);
  webkit_user_script_unref(shown);
  if (g_page_dir) {
    webkit_web_context_register_uri_scheme(ctx, "floor", serve_page_file, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                   ucm, "settings", settings, NULL));
  g_view = view;
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (g_page_dir) {
    webkit_web_view_load_uri(view, "floor://localhost/");
  } else {
    webkit_web_view_load_html(view, kPage, "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
