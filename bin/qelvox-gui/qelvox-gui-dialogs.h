// Small pieces shared by the editor windows, the X-ray sources window and
// the archive plot: finding a dialog's action button, relabelling a stock
// button, saving a plot canvas as an image file.
#ifndef QELVOX_GUI_DIALOGS_H
#define QELVOX_GUI_DIALOGS_H

#include <gtk/gtk.h>

#include <string>

// The button of the dialog's action area that carries response_id, or
// NULL. The same answer as the toolkit's own lookup, which GTK+ 2.18 and
// older lack.
GtkWidget *my_gtk_dialog_get_widget_for_response(GtkDialog *dialog, gint response_id);

// Replaces the text of the label inside a button made from a stock item,
// keeping its icon.
void update_button_text(GtkWidget *button, const gchar *text);

// Asks for a file and saves the canvas into it as EPS, PDF, PNG or SVG
// at 842 x 595 (points or pixels); a file cairo cannot write is reported
// in an error dialog.
void export_canvas_image(GtkWidget *canvas, const gchar *title);

namespace qelvox_gui {

// The image kinds of the export, named by the first three characters of
// their filter's name.
enum class canvas_image_kind { eps, pdf, png, svg };

// Writes the canvas into path as kind at 842 x 595; false (with the reason
// in error) when cairo could not make or write the file.
bool write_canvas_image(GtkWidget *canvas, const std::string &path, canvas_image_kind kind, std::string &error);

// A chooser confirms overwriting the name as typed; when an ending was
// appended afterwards (path differs from typed), the file of that name is
// asked about here, so that no file is replaced unasked. True when path
// may be written.
bool may_replace(GtkWidget *parent, const std::string &typed, const std::string &path);

}  // namespace qelvox_gui

#endif
