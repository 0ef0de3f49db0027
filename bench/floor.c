/* The web engine's own floor: a bare GTK 3 + WebKitGTK 4.1 window with the
 * app's settings (no GL probe, no hardware acceleration, document-viewer cache
 * model) that shows a small page and reports its first frame after two
 * animation frames, as the app does. Writes "first-frame <ms since start>
 * page <ms since navigation began>" to the file named by argv[1]. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static double g_start_ms;
static const char *g_out;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void on_first_frame(WebKitUserContentManager *ucm, WebKitJavascriptResult *result,
                           gpointer data) {
  (void)ucm;
  (void)data;
  JSCValue *value = webkit_javascript_result_get_js_value(result);
  double page_ms = jsc_value_to_double(value);
  FILE *f = fopen(g_out, "w");
  if (f) {
    fprintf(f, "first-frame %.1f page %.1f\n", now_ms() - g_start_ms, page_ms);
    fclose(f);
  }
}

static const char *kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title>"
    "<style>body{font-family:sans-serif;margin:0;background:#f6f7f9}"
    "header{height:40px;background:#fff;border-bottom:1px solid #ddd}"
    "main{padding:16px}</style></head><body><header></header><main>"
    "<p>Tolvane</p><textarea rows=3 cols=40></textarea></main>"
    "<script>requestAnimationFrame(()=>requestAnimationFrame(()=>"
    "webkit.messageHandlers.floorFirstFrame.postMessage(performance.now())))"
    "</script></body></html>";

int main(int argc, char **argv) {
  g_start_ms = now_ms();
  if (argc != 2) {
    fprintf(stderr, "usage: floor OUTPUT_FILE\n");
    return 2;
  }
  g_out = argv[1];
  g_setenv("GDK_GL", "disable", FALSE);
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 570, 920);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  WebKitWebContext *ctx = webkit_web_context_new();
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "floorFirstFrame");
  g_signal_connect(ucm, "script-message-received::floorFirstFrame", G_CALLBACK(on_first_frame),
                   NULL);
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebView *view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                   "user-content-manager", ucm, "settings", settings, NULL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
