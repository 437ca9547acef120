// Writes the application logo as a PNG file: draw_logo PATH.
#include <cstdio>

#include "qelvox-gui-images.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
    return 1;
  }
  GdkPixbuf *logo = qelvox_gui_logo_pixbuf();
  GError *error = nullptr;
  const gboolean saved = gdk_pixbuf_save(logo, argv[1], "png", &error, nullptr);
  g_object_unref(logo);
  if (!saved) {
    std::fprintf(stderr, "Could not write %s: %s\n", argv[1], error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}
