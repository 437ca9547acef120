/*
 * Finds and relabels buttons inside toolkit widgets, and saves a plot canvas as an image. An
 * export runs from export_canvas_image, which offers one filter per format, to save_chosen_image,
 * which turns the chosen filter into a kind and an ending, and on to write_canvas_image, which
 * draws through cairo and hands a failure back as text. The canvas is lent to the file for the
 * drawing and has to be painted back onto its window afterwards. may_replace asks its question and
 * writes nothing itself.
 */
#include "qelvox-gui-dialogs.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>
#include <gtkextra/gtkextra.h>

#include <cstdio>
#include <cstring>

#include "model/export_names.h"
#include "model/file_names.h"
#include "qelvox-gui.h"

// Walks the action area's children and stops at the first match. Only the list is freed here; the
// button returned still belongs to the dialog. NULL means that no child carries the id.
GtkWidget *my_gtk_dialog_get_widget_for_response(GtkDialog *dialog, gint response_id) {
  g_return_val_if_fail(GTK_IS_DIALOG(dialog), nullptr);
  GList *children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(dialog)));
  GtkWidget *found = nullptr;
  for (GList *child = children; child != nullptr && found == nullptr; child = child->next) {
    // The toolkit keeps a button's response id as object data, boxed as a
    // small struct whose first member is the id.
    auto *data = static_cast<const gint *>(g_object_get_data(G_OBJECT(child->data), "gtk-dialog-response-data"));
    // A child that was added without a response id has no such data and is passed over.
    if (data != nullptr && *data == response_id) found = GTK_WIDGET(child->data);
  }
  g_list_free(children);
  return found;
}

// Follows the nesting of a stock button down to its label and changes nothing where the widgets
// are of other types. A button that holds a bare label gets the text as it is; in a stock button
// an underscore marks the mnemonic.
void update_button_text(GtkWidget *button, const gchar *text) {
  // A stock button holds an alignment, which holds a box of the icon and
  // the label.
  GtkWidget *alignment = gtk_bin_get_child(GTK_BIN(button));
  if (!GTK_IS_ALIGNMENT(alignment)) {
    if (GTK_IS_LABEL(alignment)) gtk_label_set_text(GTK_LABEL(alignment), text);
    return;
  }
  GtkWidget *box = gtk_bin_get_child(GTK_BIN(alignment));
  GList *children = gtk_container_get_children(GTK_CONTAINER(box));
  // The icon comes first in the box, so the label is item 1.
  GList *second = g_list_nth(children, 1);
  if (second != nullptr && GTK_IS_LABEL(second->data)) gtk_label_set_text_with_mnemonic(GTK_LABEL(second->data), text);
  g_list_free(children);
}

namespace qelvox_gui {
namespace {

constexpr double image_width = 842;
constexpr double image_height = 595;

// The caller owns the surface. Cairo returns an object even when the file cannot be made, with the
// error in its status, so that has to be checked before drawing. For PNG the path is not used
// here: the picture is kept in memory and written out at the end.
cairo_surface_t *make_surface(const std::string &path, canvas_image_kind kind) {
  switch (kind) {
    case canvas_image_kind::eps: {
      cairo_surface_t *surface = cairo_ps_surface_create(path.c_str(), image_width, image_height);
      // Has to be set before anything is drawn on the page.
      cairo_ps_surface_set_eps(surface, TRUE);
      return surface;
    }
    case canvas_image_kind::pdf:
      return cairo_pdf_surface_create(path.c_str(), image_width, image_height);
    case canvas_image_kind::svg:
      return cairo_svg_surface_create(path.c_str(), image_width, image_height);
    case canvas_image_kind::png:
      break;
  }
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(image_width), static_cast<int>(image_height));
}

}  // namespace

bool write_canvas_image(GtkWidget *canvas, const std::string &path, canvas_image_kind kind, std::string &error) {
  cairo_surface_t *surface = make_surface(path, kind);
  cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS) {
    cairo_t *cr = cairo_create(surface);
    gtk_plot_canvas_export_cairo(GTK_PLOT_CANVAS(canvas), cr);
    gtk_plot_canvas_paint(GTK_PLOT_CANVAS(canvas));
    // Vector surfaces emit their page here; the in-memory picture for PNG has no pages.
    if (kind != canvas_image_kind::png) cairo_show_page(cr);
    // A cairo context keeps its first error, so one look after the drawing covers all of it, but
    // it must come before the context is destroyed.
    status = cairo_status(cr);
    cairo_destroy(cr);
    // Exporting moved the canvas's drawing onto the file: give it back its
    // window before the next expose.
    gtk_plot_canvas_paint(GTK_PLOT_CANVAS(canvas));
    gtk_widget_queue_draw(canvas);
    if (status == CAIRO_STATUS_SUCCESS && kind == canvas_image_kind::png)
      status = cairo_surface_write_to_png(surface, path.c_str());
    // Vector files are completed only when the surface is finished; a full
    // disk shows up here.
    cairo_surface_finish(surface);
    // An earlier error is kept, since it is nearer to the cause.
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  }
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) error = cairo_status_to_string(status);
  return status == CAIRO_STATUS_SUCCESS;
}

// For typed "plot" and path "plot.png" an existing plot.png leads to the question; for typed
// "plot.png" both are equal and the answer is true at once. Closing the dialog without choosing
// counts as no.
bool may_replace(GtkWidget *parent, const std::string &typed, const std::string &path) {
  if (path == typed || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return true;
  const std::string base = qel_base_name(path);
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(parent), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "A file named \"%s\" already exists.  Do you want to replace it?",
      base.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                         nullptr);
  const bool replace = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(dialog);
  return replace;
}

}  // namespace qelvox_gui

namespace {

// The first three letters of name select the format in save_chosen_image, so a new entry needs a
// branch there too, or it is saved as EPS.
struct image_filter {
  const char *pattern;
  const char *name;
};
constexpr image_filter image_filters[] = {{"*.eps", "EPS (Encapsulated PostScript)"},
                                          {"*.pdf", "PDF (Adobe Portable Document Format)"},
                                          {"*.png", "PNG (Portable Network Graphics)"},
                                          {"*.svg", "SVG (Scalar Vector Graphics)"}};

void save_chosen_image(GtkWidget *chooser, GtkWidget *canvas) {
  gchar *filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
  GtkFileFilter *filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
  const char *filter_name = filter != nullptr ? gtk_file_filter_get_name(filter) : nullptr;
  // Without a file name or a filter nothing is written and no message appears.
  if (filename == nullptr || filter_name == nullptr) {
    g_free(filename);
    return;
  }
  using qelvox_gui::canvas_image_kind;
  canvas_image_kind kind = canvas_image_kind::eps;
  const char *suffix = ".eps";
  if (std::strncmp(filter_name, "PDF", 3) == 0) {
    kind = canvas_image_kind::pdf;
    suffix = ".pdf";
  } else if (std::strncmp(filter_name, "PNG", 3) == 0) {
    kind = canvas_image_kind::png;
    suffix = ".png";
  } else if (std::strncmp(filter_name, "SVG", 3) == 0) {
    kind = canvas_image_kind::svg;
    suffix = ".svg";
  }
  std::printf("%.3s selected\n", filter_name);
  std::fflush(stdout);
  // If the conversion fails, the name is used as the chooser gave it.
  gchar *utf8 = g_filename_to_utf8(filename, -1, nullptr, nullptr, nullptr);
  const std::string path = qelvox_gui::with_suffix(utf8 != nullptr ? utf8 : filename, suffix);
  g_free(utf8);
  g_free(filename);
  std::string error;
  if (!qelvox_gui::write_canvas_image(canvas, path, kind, error)) {
    gchar *text = g_strdup_printf("Could not write to %s: %s.", path.c_str(), error.c_str());
    // The chooser is still open at this point and serves as the parent; export_canvas_image
    // destroys it afterwards.
    qelvox_gui_error_dialog(chooser, text);
    g_free(text);
  }
}

}  // namespace

void export_canvas_image(GtkWidget *canvas, const gchar *title) {
  // For a canvas that is in no window this returns some other widget, hence the type check before
  // it becomes the parent.
  GtkWidget *top = gtk_widget_get_toplevel(canvas);
  GtkWidget *chooser =
      gtk_file_chooser_dialog_new(title, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  GtkFileFilter *first = nullptr;
  for (const image_filter &f : image_filters) {
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_add_pattern(filter, f.pattern);
    gtk_file_filter_set_name(filter, f.name);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    // Remembered so that EPS, the first in the table, is preselected.
    if (first == nullptr) first = filter;
  }
  gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), first);
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) save_chosen_image(chooser, canvas);
  gtk_widget_destroy(chooser);
}
