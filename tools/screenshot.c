/* screenshot FILE.png: saves the whole X screen ($DISPLAY) as a PNG, so a run on a virtual
 * display can be looked at afterwards. */
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: screenshot FILE.png\n");
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "screenshot: cannot open the display\n");
        return 1;
    }
    GdkWindow* root = gdk_get_default_root_window();
    int width = gdk_window_get_width(root);
    int height = gdk_window_get_height(root);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
    if (!shot) {
        fprintf(stderr, "screenshot: cannot read the screen\n");
        return 1;
    }
    GError* error = NULL;
    gboolean saved = gdk_pixbuf_save(shot, argv[1], "png", &error, NULL);
    g_object_unref(shot);
    if (!saved) {
        fprintf(stderr, "screenshot: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    return 0;
}
