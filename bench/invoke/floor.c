// The least a WebKitGTK program does to answer a page: one web view, one script message handler
// with reply, each message (the call as JSON text) answered at once with a short JSON string. It
// runs the page loop of bench_invoke and times it the same way, so that the two give the invoke's
// floor and its cost. The call goes as one string: WebKit carries a string across much more cheaply
// than an object.
//   tests/support/xvfb-session build/bench/bench_invoke_floor [calls]
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "page_loop.h"

struct tally {
  double *gaps;
  size_t count;
  size_t capacity;
  gint64 last;
  gboolean measuring;
};

static gboolean on_message(WebKitUserContentManager *content, JSCValue *message, WebKitScriptMessageReply *reply,
                           gpointer data) {
  (void)content;
  gint64 now = g_get_monotonic_time();
  struct tally *t = data;
  char *call = jsc_value_to_string(message);
  const char *command = call ? strstr(call, "\"command\":\"") : NULL;
  command = command ? command + strlen("\"command\":\"") : "";
  gboolean report = FALSE;
  double mean = 0;
  if (g_str_has_prefix(command, "ping\"")) {
    if (t->measuring && t->last && t->count < t->capacity) t->gaps[t->count++] = (double)(now - t->last) / 1000.0;
    t->last = now;
  } else if (g_str_has_prefix(command, "start\"")) {
    t->measuring = TRUE;
    t->last = 0;
  } else if (g_str_has_prefix(command, "report\"")) {
    const char *value = strstr(command, "\"mean\":");
    mean = value ? g_ascii_strtod(value + strlen("\"mean\":"), NULL) : 0;
    report = TRUE;
  }
  g_free(call);
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":true,\"value\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  if (report) {
    bench_invoke_summarize("invoke round trip", t->gaps, t->count);
    printf("%-28s %.3f ms\n", "page: mean per invoke", mean);
    gtk_main_quit();
  }
  return TRUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  int calls = argc > 1 ? atoi(argv[1]) : BENCH_INVOKE_CALLS;
  if (calls < 1) calls = 1;
  struct tally t = {g_new(double, calls), 0, (size_t)calls, 0, FALSE};

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), &t);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  char *page = g_strdup_printf("<!doctype html><script>const calls = %d;"
                               "const handler = window.webkit.messageHandlers.floor;"
                               "const invoke = (command, args) => handler.postMessage(JSON.stringify({ command, args }));"
                               BENCH_INVOKE_PAGE_LOOP "</script>",
                               calls);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, NULL);
  g_free(page);
  gtk_widget_show_all(window);
  gtk_main();
  g_free(t.gaps);
  return 0;
}
