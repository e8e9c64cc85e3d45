// The baseline of the desktop benchmarks: a bare GTK window with a WebKitGTK
// view that loads one page, and nothing else: a small static page, or the page
// in the file named by the argument. With --draw-as-program first, it draws the
// way the program draws on this machine (compositing only where a GPU can take
// it); else with WebKitGTK's defaults. It prints "loaded" once the page has
// finished loading and keeps running until it is killed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "platform/shell/gpu_probe.hpp"

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int next = 1;
    const bool as_program = argc > next && std::strcmp(argv[next], "--draw-as-program") == 0;
    if (as_program) ++next;
    gchar* page = nullptr;
    if (argc > next && !g_file_get_contents(argv[next], &page, nullptr, nullptr)) {
        std::fprintf(stderr, "bench_bare_webview: cannot read %s\n", argv[next]);
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitSettings* settings = webkit_settings_new();
    if (as_program) vantrel::composite_only_on_gpu(settings);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         std::puts("loaded");
                         std::fflush(stdout);
                     }),
                     nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              page ? page
                                   : "<!doctype html><html><head><title>Bare</title></head>"
                                     "<body style=\"background:#f6f2e8\"><p>A static page.</p></body></html>",
                              "about:blank");
    g_free(page);
    gtk_main();
}
