// The least a WebKitGTK program does to answer a page: one web view, one script message handler
// with reply, each message answered at once with a short JSON string. It runs the page loop of
// bench_invoke and times it the same way, so that the two give the invoke's floor and its cost.
//   tests/support/xvfb-session build/bench/bench_invoke_floor [calls]
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include "page_loop.h"

struct tally {
  double *gaps;
  size_t count;
  size_t capacity;
  gint64 last;
  gboolean measuring;
};

static char *member_string(JSCValue *object, const char *name) {
  JSCValue *member = jsc_value_object_get_property(object, name);
  char *text = jsc_value_is_string(member) ? jsc_value_to_string(member) : NULL;
  g_object_unref(member);
  return text;
}

static gboolean on_message(WebKitUserContentManager *content, JSCValue *message, WebKitScriptMessageReply *reply,
                           gpointer data) {
  (void)content;
  gint64 now = g_get_monotonic_time();
  struct tally *t = data;
  char *command = member_string(message, "command");
  gboolean report = FALSE;
  double mean = 0;
  if (g_strcmp0(command, "ping") == 0) {
    if (t->measuring && t->last && t->count < t->capacity) t->gaps[t->count++] = (double)(now - t->last) / 1000.0;
    t->last = now;
  } else if (g_strcmp0(command, "start") == 0) {
    t->measuring = TRUE;
    t->last = 0;
  } else if (g_strcmp0(command, "report") == 0) {
    JSCValue *args = jsc_value_object_get_property(message, "args");
    JSCValue *value = jsc_value_object_get_property(args, "mean");
    mean = jsc_value_to_double(value);
    g_object_unref(value);
    g_object_unref(args);
    report = TRUE;
  }
  g_free(command);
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
                               "const invoke = (command, args) => handler.postMessage({ command, args });"
                               BENCH_INVOKE_PAGE_LOOP "</script>",
                               calls);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, NULL);
  g_free(page);
  gtk_widget_show_all(window);
  gtk_main();
  g_free(t.gaps);
  return 0;
}
