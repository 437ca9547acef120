// The program's two built-in images, drawn at start-up into 256 x 256
// pixel buffers with transparency: the application logo and the
// radiation warning sign of the X-ray sources entries.
#ifndef QELVOX_GUI_IMAGES_H
#define QELVOX_GUI_IMAGES_H

#include <gdk-pixbuf/gdk-pixbuf.h>

constexpr int qelvox_gui_image_size_px = 256;

// New pixel buffers owned by the caller.
GdkPixbuf *qelvox_gui_logo_pixbuf();
GdkPixbuf *qelvox_gui_warning_pixbuf();

#endif
