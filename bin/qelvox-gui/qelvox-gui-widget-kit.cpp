/*
 * Formats text and builds small GTK parts for the pages: a printf into a string, a titled frame
 * and a number cell that ignores the locale.
 */
#include "qelvox-gui-widget-kit.h"

#include <cstdarg>

std::string qelvox_gui_format(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  gchar *text = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  // Copied before the GLib buffer is freed.
  std::string result = text;
  g_free(text);
  return result;
}

GtkWidget *qelvox_gui_titled_frame(const char *title) {
  GtkWidget *frame = gtk_frame_new(nullptr);
  GtkWidget *label = gtk_label_new(nullptr);
  // Escaping keeps a title with & or < from breaking the markup.
  gchar *markup = g_markup_printf_escaped("<span size=\"large\">%s</span>", title);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_frame_set_label_widget(GTK_FRAME(frame), label);
  gtk_frame_set_label_align(GTK_FRAME(frame), 0.5, 0.5);
  gtk_container_set_border_width(GTK_CONTAINER(frame), 5);
  return frame;
}

void qelvox_gui_print_double_cell(GtkTreeViewColumn *, GtkCellRenderer *renderer, GtkTreeModel *model,
                                  GtkTreeIter *iter, gpointer model_column) {
  double value = 0;
  gtk_tree_model_get(model, iter, GPOINTER_TO_INT(model_column), &value, -1);
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  // %g keeps six significant digits, so 0.123456789 shows as 0.123457.
  g_ascii_formatd(text, sizeof text, "%g", value);
  g_object_set(renderer, "text", text, nullptr);
}
