// The results page in the running program, on a virtual display, with
// output files that qelvox wrote on the test suite's database: the
// spectrum list, the line table and its markers, zooming, the two kinds of
// spectra, export and printing, failed loads and the command line.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "controls_screenshots.h"
#include "gui_harness.h"
#include "qel_data_structs.h"
#include "qel_xml.h"
#include "qelvox-gui-files.h"
#include "qelvox-gui-results.h"
#include "qelvox-gui.h"

using namespace gui_test;

namespace {

// The two paths below are built from this string, so it has to stay defined before them.
const std::string outputs = QEL_RESULTS_OUTPUTS;
const std::string gold8 = outputs + "/gold-8.qlvo";  // orders 1 to 8
const std::string gold4 = outputs + "/gold-4.qlvo";

// Rewrites a file of qelvox through the library with new spectra: the
// driver gives order 0 only to photons that reach the detector untouched,
// which no small sample of the test database does.
std::string rewritten(const std::string &from, const std::string &name, bool with_order_zero, bool all_zero) {
  // Reads a file, changes its spectra in memory and writes the result to the scratch directory
  // under a new name. The caller gets the new path, or an empty string if the source could not be
  // read.
  qel_output *output = nullptr;
  EXPECT_EQ(qel_read_output_xml(from.c_str(), &output), 1);
  if (output == nullptr) return "";
  const int nchannels = output->input->detector->nchannels;
  for (double **spectra : {output->channels_conv, output->channels_unconv}) {
    // Runs up to and including the number of interactions, because row 0 holds order zero: four
    // interactions make five rows.
    for (int i = 0; i <= output->ninteractions; i++)
      for (int c = 0; c < nchannels; c++) {
        // Order zero is made from order one as half of it plus 1, so it is positive in each
        // channel where order one is not negative, even at zero counts.
        if (all_zero) spectra[i][c] = 0;
        else if (i == 0 && with_order_zero) spectra[0][c] = 0.5 * spectra[1][c] + 1;
      }
  }
  output->use_zero_interactions = with_order_zero ? 1 : 0;
  const std::string path = scratch_dir() + "/" + name;
  // The old name is released and replaced by an allocated copy, since the record owns this string
  // and frees it later.
  g_free(output->input->general->outputfile);
  output->input->general->outputfile = g_strdup(path.c_str());
  EXPECT_EQ(qel_write_output_xml(path.c_str(), output), 1);
  qel_free_output(output);
  return path;
}

std::string with_order_zero() { return rewritten(gold4, "gold-0-4.qlvo", true, false); }

// Asked for again at each use, because a load replaces the plot and the curves; a kept copy could
// hold pointers from before.
ResultsPageWidgets w() { return qelvox_gui_results_widgets(); }

// Leaves out the empty slots, so an index here counts the curves on show and is not the order:
// with a file that starts at order 1, element 0 is order 1.
std::vector<spectra_data *> orders() {
  std::vector<spectra_data *> shown;
  for (spectra_data *sd : *w().sds)
    if (sd != nullptr) shown.push_back(sd);
  return shown;
}

// Reads the curve's own flag, which does not depend on whether the page around it is on screen.
bool visible(GtkPlotData *data) { return gtk_widget_get_visible(GTK_WIDGET(data)); }

// Compares only the three colour components; the pixel field depends on the display and would
// differ for equal colours.
bool same_colour(const GdkColor &a, const GdkColor &b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

GdkColor line_colour(GtkPlotData *data) {
  GtkPlotLineStyle style;
  GdkCapStyle cap;
  GdkJoinStyle join;
  gfloat width;
  GdkColor colour;
  gtk_plot_data_get_line_attributes(data, &style, &cap, &join, &width, &colour);
  return colour;
}

GtkWidget *start_on_results() {
  GtkWidget *window = start_program();
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), results_page);
  pump(50);
  return window;
}

// The assertion leaves only this helper when it fails; the calling test goes on. Pass 0 as the
// expected value for a file that must be refused.
void load(const std::string &path, int expected = 1) {
  ASSERT_EQ(plot_spectra_from_file(path.c_str()), expected) << path;
  pump(50);
}

// Asks xmllint for a value, which checks the page against the file without using the program's own
// reader. Expression and path are put in single quotes for the shell, so neither may contain one.
std::string xpath(const std::string &file, const std::string &expression) {
  const std::string command = "xmllint --xpath '" + expression + "' '" + file + "'";
  std::string text;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  pclose(pipe);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Line ends at the tail are gone by now, so the text compares directly with a number or symbol.
  return text;
}

// Null while no file is loaded, as after a failed load, so use it only with spectra on show.
GtkPlot *plot() { return GTK_PLOT(w().plot_window); }

void range(double &xmin, double &xmax, double &ymin, double &ymax) {
  gtk_plot_get_xrange(plot(), &xmin, &xmax);
  gtk_plot_get_yrange(plot(), &ymin, &ymax);
}

// Selects a box on the canvas given in pixels.
void select_pixels(int x1, int y1, int x2, int y2) {
  GtkPlotCanvas *canvas = GTK_PLOT_CANVAS(w().canvas);
  // The signal expects corners as fractions of the canvas. Doubles are needed here, as dividing
  // integers would turn each corner into 0.
  const double width = canvas->pixmap_width, height = canvas->pixmap_height;
  g_signal_emit_by_name(canvas, "select-region", x1 / width, y1 / height, x2 / width, y2 / height);
  pump(20);
}

int bottom_decimals() { return gtk_plot_get_axis(plot(), GTK_PLOT_AXIS_BOTTOM)->label_precision; }

// Runs the plot properties dialog and lets answer act in it before Close.
void in_plot_properties(const std::function<void(GtkDialog *)> &answer) {
  // The answer is queued first, because the click opens the dialog and it has to find its reply
  // waiting. The lambda keeps its own copy of the function.
  answer_dialogs({[answer](GtkDialog *dialog) {
    answer(dialog);
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  }});
  gtk_button_clicked(GTK_BUTTON(w().settings_button));
  pump(20);
  // An unused answer means that the dialog never opened, so the checks in it never ran.
  ASSERT_TRUE(all_answers_used());
}

// Depth-first search that includes the root itself and ends at the first match; null if there is
// none. Callers rely on the order of widgets in a dialog, so an added combo box or spin button
// ahead of the wanted one would be picked instead.
GtkWidget *first_of_type(GtkWidget *root, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  for (GList *c = children; c != nullptr && found == nullptr; c = c->next)
    found = first_of_type(GTK_WIDGET(c->data), type);
  g_list_free(children);
  return found;
}

// The index in the dialog's first combo box is the same number that the page reports as its
// current scale.
void set_scale(int scale) {
  in_plot_properties([scale](GtkDialog *dialog) {
    gtk_combo_box_set_active(GTK_COMBO_BOX(first_of_type(GTK_WIDGET(dialog), GTK_TYPE_COMBO_BOX)), scale);
  });
}

std::string head(const std::string &path, std::size_t n) { return read_file(path).substr(0, n); }

// The media boxes of a PDF file's pages, as "x0 y0 x1 y1".
std::vector<std::string> pdf_pages(const std::string &path) {
  const std::string text = read_file(path);
  std::vector<std::string> boxes;
  // The character after "/Page" must not be an s, which leaves out the "/Pages" tree node. The box
  // has to follow in the same dictionary, before any closing bracket.
  const std::regex page(R"(/Type\s*/Page[^s][^>]*?/MediaBox\s*\[\s*([0-9. ]*?)\s*\])");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), page); it != std::sregex_iterator(); ++it)
    boxes.push_back((*it)[1]);
  return boxes;
}

}  // namespace

TEST(ResultsPage, SpectrumListRowsLabelsAndColours) {
  start_on_results();
  // Before the first load the page shows its hint and has nothing to export; both turn around once
  // a file is in.
  EXPECT_NE(w().hint_label, nullptr);
  EXPECT_FALSE(sensitive(w().export_button));
  struct Case {
    std::string file;
    std::vector<std::string> labels;
    std::vector<const GdkColor *> colours;
  };
  const Case cases[] = {
      {with_order_zero(),
       {"0 interactions", "1 interaction", "2 interactions", "3 interactions", "4 interactions"},
       {&blue_plot, &red_plot, &green_plot, &purple_plot, &yellow_plot}},
      {gold8,
       {"1 interaction", "2 interactions", "3 interactions", "4 interactions", "5 interactions", "6 interactions",
        "7 interactions", "8 interactions"},
       {&blue_plot, &red_plot, &green_plot, &purple_plot, &yellow_plot, &pink_plot, &black_plot, &black_plot}}};
  // Both files load into the same page, so the second pass also shows that the five curves of the
  // first are gone. Colours start at blue each time, whether the first order is 0 or 1.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    load(c.file);
    const auto shown = orders();
    ASSERT_EQ(shown.size(), c.labels.size());
    for (std::size_t k = 0; k < shown.size(); k++) {
      EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(shown[k]->checkButton)), c.labels[k]);
      EXPECT_TRUE(same_colour(line_colour(shown[k]->dataset_conv), *c.colours[k])) << k;
      EXPECT_TRUE(same_colour(line_colour(shown[k]->dataset_unconv), *c.colours[k])) << k;
      EXPECT_TRUE(visible(shown[k]->dataset_conv));
      EXPECT_FALSE(visible(shown[k]->dataset_unconv));
    }
    EXPECT_EQ(w().hint_label, nullptr);
    EXPECT_TRUE(sensitive(w().print_button) && sensitive(w().export_button) && sensitive(w().settings_button));
  }
  // The gold example's detector: 2048 channels of 0.01 keV.
  EXPECT_DOUBLE_EQ(w().plot_xmax, 20.48);
  // The range of 20.48 holds 10 only twice, so the ticks stand at half of it.
  EXPECT_DOUBLE_EQ(gtk_plot_get_axis(plot(), GTK_PLOT_AXIS_BOTTOM)->ticks.step, 5);
}

TEST(ResultsPage, LineTableTotalsAndShowBoxes) {
  start_on_results();
  load(gold8);
  GtkTreeModel *model = GTK_TREE_MODEL(w().countsTS);
  const int nelements = gtk_tree_model_iter_n_children(model, nullptr);
  ASSERT_EQ(std::to_string(nelements), xpath(gold8, "count(//variance_reduction_history/fluorescence_line_counts)"));
  GtkTreeIter element;
  // XPath counts elements from 1, so this counter starts there and moves along with the row.
  int e = 1;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &element); more; more = gtk_tree_model_iter_next(model, &element), e++) {
    gchar *symbol = nullptr;
    double total = 0;
    gtk_tree_model_get(model, &element, ELEMENT_COLUMN, &symbol, COUNTS_COLUMN, &total, -1);
    const std::string entry = "//variance_reduction_history/fluorescence_line_counts[" + std::to_string(e) + "]";
    EXPECT_EQ(symbol, xpath(gold8, "string(" + entry + "/@symbol)"));
    // The tolerance is relative to the total, as the file holds the number as text.
    EXPECT_NEAR(total, std::stod(xpath(gold8, "string(" + entry + "/@total_counts)")), 1e-5 * total);
    EXPECT_EQ(std::to_string(gtk_tree_model_iter_n_children(model, &element)),
              xpath(gold8, "count(" + entry + "/fluorescence_line)"));
    // The model hands out a copy of the string, which the caller has to free.
    g_free(symbol);
  }

  // The first element (Si) has at least three lines; showing one of them
  // makes its element row mixed and draws its marker.
  gtk_tree_model_get_iter_first(model, &element);
  ASSERT_GE(gtk_tree_model_iter_n_children(model, &element), 3);
  // The fourth column holds the show boxes. Its renderer is fetched so that the test can send the
  // click signal itself, without pointer positions.
  GtkTreeViewColumn *show = gtk_tree_view_get_column(GTK_TREE_VIEW(w().countsTV), 3);
  GList *renderers = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(show));
  GtkCellRenderer *toggle = GTK_CELL_RENDERER(renderers->data);
  // Only the list is ours; the renderer belongs to the column and stays valid.
  g_list_free(renderers);
  auto element_state = [&] {
    gboolean shown = FALSE, consistent = FALSE;
    gtk_tree_model_get(model, &element, SHOW_LINE_COLUMN, &shown, CONSISTENT_COLUMN, &consistent, -1);
    return std::pair<bool, bool>(shown, consistent);
  };
  // A line row carries its plot marker in the model, so the path "0:1" leads to the marker of the
  // first element's second line.
  auto marker = [&](const char *path) {
    GtkTreeIter line;
    gtk_tree_model_get_iter_from_string(model, &line, path);
    gpointer data = nullptr;
    gtk_tree_model_get(model, &line, CHILD_COLUMN, &data, -1);
    return GTK_PLOT_DATA(data);
  };
  EXPECT_FALSE(visible(marker("0:1")));
  g_signal_emit_by_name(toggle, "toggled", "0:1");
  pump(20);
  // One line of several is on: its marker shows, its neighbour's does not, and the element row no
  // longer agrees with all its lines.
  EXPECT_TRUE(visible(marker("0:1")));
  EXPECT_FALSE(visible(marker("0:0")));
  EXPECT_FALSE(element_state().second);  // mixed
  // A click on the mixed element shows all, the next hides all.
  g_signal_emit_by_name(toggle, "toggled", "0");
  EXPECT_EQ(element_state(), std::make_pair(true, true));
  EXPECT_TRUE(visible(marker("0:0")) && visible(marker("0:2")));
  g_signal_emit_by_name(toggle, "toggled", "0");
  EXPECT_EQ(element_state(), std::make_pair(false, true));
  EXPECT_FALSE(visible(marker("0:0")) || visible(marker("0:1")) || visible(marker("0:2")));
  // Order rows have no box: a click there changes nothing.
  g_signal_emit_by_name(toggle, "toggled", "0:0:0");
  // The path has three levels, an order below a line, and the state from the last click must
  // remain.
  EXPECT_EQ(element_state(), std::make_pair(false, true));
}

TEST(ResultsPage, ZoomBoxesAndBottomLabels) {
  start_on_results();
  load(gold8);
  double xmin, xmax, ymin, ymax;
  range(xmin, xmax, ymin, ymax);
  EXPECT_DOUBLE_EQ(xmax, w().plot_xmax);
  // The plot covers the canvas from 0.15 to 0.9 across and 0.05 to 0.85
  // down: boxes inside it in pixels.
  GtkPlotCanvas *canvas = GTK_PLOT_CANVAS(w().canvas);
  // Starts 0.3 across and down, well inside the plot, so the small boxes that follow stay within
  // it.
  const int left = static_cast<int>(0.3 * canvas->pixmap_width), top = static_cast<int>(0.3 * canvas->pixmap_height);
  // 14 pixels wide is one too few, though 40 high is enough; the next box swaps the two, so each
  // side is tested by itself.
  select_pixels(left, top, left + 14, top + 40);
  double x1, x2, y1, y2;
  range(x1, x2, y1, y2);
  EXPECT_EQ(x1, xmin);
  EXPECT_EQ(x2, xmax);
  select_pixels(left, top, left + 40, top + 14);
  range(x1, x2, y1, y2);
  EXPECT_EQ(x2, xmax);

  // A box wholly right of the data (beyond the plot's right edge at the
  // full range) changes nothing.
  const int beyond = static_cast<int>(0.95 * canvas->pixmap_width);
  select_pixels(beyond, top, beyond + 20, top + 20);
  range(x1, x2, y1, y2);
  EXPECT_EQ(x1, xmin);
  EXPECT_EQ(x2, xmax);

  // 15 pixels each way is the smallest box that zooms.
  select_pixels(left, top, left + 15, top + 15);
  range(x1, x2, y1, y2);
  EXPECT_GT(x1, xmin);
  // The plot takes 0.75 of the canvas width for 20.48 keV, so 15 pixels span less than 1 keV on
  // any canvas wider than about 410 pixels.
  EXPECT_LT(x2 - x1, 1.0);
  EXPECT_LT(y2, ymax);
  // The exact width depends on the canvas size, so the expected decimals are chosen by the same
  // limit of 0.5 that the label rule uses.
  const int decimals = x2 - x1 < 0.5 ? 2 : 1;
  EXPECT_EQ(bottom_decimals(), decimals) << x2 - x1;

  // A double press zooms out.
  GdkEvent *event = gdk_event_new(GDK_2BUTTON_PRESS);
  // Freeing the event drops a reference to its window, so one is added here; without it the canvas
  // would lose its own.
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w().canvas)));
  event->button.button = 1;
  gtk_widget_event(w().canvas, event);
  gdk_event_free(event);
  pump(20);
  double z1, z2, w1, w2;
  range(z1, z2, w1, w2);
  EXPECT_EQ(z1, xmin);
  EXPECT_EQ(z2, xmax);
  // Back at the full width of 20.48, which is above 5, the labels need no decimals.
  EXPECT_EQ(bottom_decimals(), 0);
}

TEST(ResultsPage, UnconvolutedSpectraShowOnlyTheCheckedOrders) {
  start_on_results();
  load(gold8);
  auto shown = orders();
  // Unchecks the second curve. Its properties button goes grey with it, and the choice has to
  // survive the switch to the other kind of spectra.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(shown[1]->checkButton), FALSE);
  pump(20);
  EXPECT_FALSE(visible(shown[1]->dataset_conv));
  EXPECT_FALSE(sensitive(shown[1]->button));
  in_plot_properties([](GtkDialog *dialog) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_button(GTK_WIDGET(dialog), "Use unconvoluted spectra")), TRUE);
  });
  EXPECT_EQ(w().current_conv, QEL_PLOT_UNCONVOLUTED);
  for (std::size_t k = 0; k < shown.size(); k++) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(visible(shown[k]->dataset_conv));
    // All curves but the unchecked one change over to their unconvoluted form.
    EXPECT_EQ(visible(shown[k]->dataset_unconv), k != 1);
  }
  double xmin, xmax, ymin, ymax;
  range(xmin, xmax, ymin, ymax);
  EXPECT_DOUBLE_EQ(ymax, w().plot_ymax_unconv);
  // Makes sure the two maxima differ; otherwise the check of the axis top could not tell them
  // apart.
  EXPECT_NE(w().plot_ymax_unconv, w().plot_ymax_conv);
  // Properties edited while the unconvoluted curves show apply to the
  // convoluted curve of the order.
  answer_dialogs({[](GtkDialog *dialog) {
    // The first spin button sets the line width, and entry 2 of the first combo box is the dashed
    // style.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(first_of_type(GTK_WIDGET(dialog), GTK_TYPE_SPIN_BUTTON)), 3.0);
    gtk_combo_box_set_active(GTK_COMBO_BOX(first_of_type(GTK_WIDGET(dialog), GTK_TYPE_COMBO_BOX)), 2);
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  }});
  gtk_button_clicked(GTK_BUTTON(shown[0]->button));
  pump(20);
  ASSERT_TRUE(all_answers_used());
  auto line = [](GtkPlotData *data) {
    GtkPlotLineStyle style;
    GdkCapStyle cap;
    GdkJoinStyle join;
    gfloat width;
    GdkColor colour;
    gtk_plot_data_get_line_attributes(data, &style, &cap, &join, &width, &colour);
    return std::pair<int, double>(style, width);
  };
  EXPECT_EQ(line(shown[0]->dataset_conv), std::make_pair(static_cast<int>(GTK_PLOT_LINE_DASHED), 3.0));
  // The unconvoluted curve keeps its solid line of width 1 although it was the one on show.
  EXPECT_EQ(line(shown[0]->dataset_unconv), std::make_pair(static_cast<int>(GTK_PLOT_LINE_SOLID), 1.0));
  EXPECT_FALSE(gtk_widget_get_visible(w().spectra_propertiesW));

  // The kind on show persists into the next load.
  load(gold8);
  // The curves are fetched again here, since the load has replaced the ones held above.
  EXPECT_TRUE(visible(orders()[0]->dataset_unconv));
  EXPECT_FALSE(visible(orders()[0]->dataset_conv));
}

TEST(ResultsPage, ExportAndPrintPages) {
  GtkWidget *window = start_on_results();
  load(gold8);
  const std::string dir = scratch_dir();
  // The name comes without an extension, and the chosen type adds ".png".
  ASSERT_TRUE(export_spectra((dir + "/spectra").c_str(), "PNG (Portable Network Graphics)"));
  GdkPixbuf *png = gdk_pixbuf_new_from_file((dir + "/spectra.png").c_str(), nullptr);
  ASSERT_NE(png, nullptr);
  // An A4 sheet on its side in points: 297 mm / 25.4 * 72 is about 842, and 210 mm gives about
  // 595.
  EXPECT_EQ(gdk_pixbuf_get_width(png), 842);
  EXPECT_EQ(gdk_pixbuf_get_height(png), 595);
  g_object_unref(png);

  // An extension that is already there counts in any case, so the name stays as given and gets no
  // second one.
  ASSERT_TRUE(export_spectra((dir + "/spectra.EPS").c_str(), "EPS (Encapsulated PostScript)"));
  const std::string eps = read_file(dir + "/spectra.EPS");
  EXPECT_EQ(eps.substr(0, 23), "%!PS-Adobe-3.0 EPSF-3.0");
  EXPECT_NE(eps.find("%%BoundingBox: 0 0 842 595"), std::string::npos);

  ASSERT_TRUE(export_spectra((dir + "/spectra").c_str(), "PDF (Adobe Portable Document Format)"));
  EXPECT_EQ(pdf_pages(dir + "/spectra.pdf"), std::vector<std::string>{"0 0 842 595"});
  // An unknown type has to fail before anything is written.
  EXPECT_FALSE(export_spectra((dir + "/other").c_str(), "TIFF"));
  EXPECT_FALSE(g_file_test((dir + "/other").c_str(), G_FILE_TEST_EXISTS));

  // The print operation's own export: one A4 landscape page.
  const std::string printed = dir + "/printed.pdf";
  // The export action writes the page straight to the file, so no print dialog needs an answer.
  EXPECT_EQ(results_print(GTK_PRINT_OPERATION_ACTION_EXPORT, window, printed.c_str()),
            GTK_PRINT_OPERATION_RESULT_APPLY);
  const std::vector<std::string> pages = pdf_pages(printed);
  ASSERT_EQ(pages.size(), 1u);
  double x0, y0, x1, y1;
  ASSERT_EQ(std::sscanf(pages[0].c_str(), "%lf %lf %lf %lf", &x0, &y0, &x1, &y1), 4) << pages[0];
  // A4, its long side across the drawing: the file keeps the sheet
  // upright and turns the drawing.
  EXPECT_NEAR(std::min(x1 - x0, y1 - y0), 595.28, 0.5);
  EXPECT_NEAR(std::max(x1 - x0, y1 - y0), 841.89, 0.5);
  // The sheet may be upright, but the drawing itself must be wider than high.
  EXPECT_GT(w().printed_width, w().printed_height);
}

TEST(ResultsPage, FailedLoadEmptiesThePage) {
  start_on_results();
  const std::string broken = scratch_dir() + "/broken.qlvo";
  // The unnamed stream closes at the end of this statement, so the text is on disk before the file
  // is loaded.
  std::ofstream(broken) << "<qelvox>not an output file";
  load(with_order_zero());
  load(gold8);
  EXPECT_FALSE(w().canvas_handlers_blocked);
  // After two good loads with different numbers of curves, the failure must clear the list, the
  // table and the plot instead of leaving the last file on show.
  load(broken, 0);
  EXPECT_NE(w().hint_label, nullptr);
  EXPECT_EQ(w().plot_window, nullptr);
  EXPECT_TRUE(orders().empty());
  EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(w().countsTS), nullptr), 0);
  EXPECT_FALSE(sensitive(w().print_button) || sensitive(w().export_button) || sensitive(w().settings_button));
  // The canvas handlers work on the plot, which no longer exists, so they have to stay blocked
  // until the next good load.
  EXPECT_TRUE(w().canvas_handlers_blocked);
  // Pointer motion and a double press on the empty canvas read nothing.
  gtk_entry_set_text(GTK_ENTRY(w().xCoordW), "kept");
  GdkEvent *event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w().canvas)));
  gtk_widget_event(w().canvas, event);
  gdk_event_free(event);
  // The marker text is still there, so the motion handler did not write to the entry.
  EXPECT_EQ(entry_text(w().xCoordW), "kept");

  // A file of zeros loads on both scales, and the page works again.
  const std::string zeros = rewritten(gold4, "zeros.qlvo", false, true);
  load(zeros);
  EXPECT_EQ(w().current_scale, 1);
  double xmin, xmax, ymin, ymax;
  range(xmin, xmax, ymin, ymax);
  // Spectra of nothing but zeros have no maximum to scale by, and the axis still needs a range of
  // some height.
  EXPECT_LT(ymin, ymax);
  set_scale(0);
  EXPECT_EQ(w().current_scale, 0);
  range(xmin, xmax, ymin, ymax);
  EXPECT_EQ(ymin, 0);
  EXPECT_LT(ymin, ymax);
  // Loads again on scale 0, so that both scales have met a file of zeros.
  load(zeros);
  EXPECT_FALSE(w().canvas_handlers_blocked);
}

TEST(ResultsPage, OutputFileOnTheCommandLine) {
  // The file name is passed as an argument at start, which must open the results page without any
  // click.
  GtkWidget *window = start_program(gold8);
  pump(50);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook)), results_page);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: gold-8.qlvo");
  EXPECT_EQ(orders().size(), 8u);
}

TEST(ResultsPage, ARunOnTheControlsPageIsShownWithItsName) {
  GtkWidget *window = start_program();
  // Runs the example for real and stops here if that fails, as all the checks below read its
  // output.
  ASSERT_TRUE(run_example_on_controls_page(window, QEL_EXAMPLES_DIR "/gold-film-synchrotron.qlvi"));
  pump(50);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook)), results_page);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: gold-film-synchrotron.qlvo");
  // No load is called in this test: the four curves come from the finished run by itself.
  EXPECT_EQ(orders().size(), 4u);
  EXPECT_TRUE(sensitive(w().export_button));
  EXPECT_GT(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(w().countsTS), nullptr), 0);
}

namespace {

// Moves the pointer to a pixel of the canvas and lets the canvas see it.
void move_pointer_to(int px, int py) {
  GtkWidget *canvas = w().canvas;
  GdkWindow *window = gtk_widget_get_window(canvas);
  gint ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  // A widget without a window of its own draws in its parent's, so the origin found above is the
  // parent's and the widget's offset must be added.
  if (!gtk_widget_get_has_window(canvas)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(canvas, &allocation);
    ox += allocation.x;
    oy += allocation.y;
  }
  gdk_display_warp_pointer(gdk_display_get_default(), gdk_screen_get_default(), ox + px, oy + py);
  // Waits until the display has handled the move, so that a query for the pointer gives the new
  // place.
  gdk_display_sync(gdk_display_get_default());
  pump(50);
  // The event is sent by hand and carries no coordinates, so the handler depends on the pointer
  // having been moved first.
  GdkEvent *event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(window));
  gtk_widget_event(canvas, event);
  gdk_event_free(event);
  pump(20);
}

}  // namespace

TEST(ResultsPage, PointerShowsEnergyChannelAndIntensityInsideThePlotOnly) {
  GtkWidget *window = start_on_results();
  // Puts the window in the corner of the screen, so that the pixels aimed at lie on the display.
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  load(gold8);
  pump(200);
  double px, py;
  // Turns a point in the plot, 5 keV at an intensity of 1000, into canvas pixels.
  gtk_plot_get_pixel(plot(), 5.0, 1000.0, &px, &py);
  move_pointer_to(static_cast<int>(px), static_cast<int>(py));
  const std::string energy = entry_text(w().xCoordW);
  ASSERT_FALSE(energy.empty());
  const double x = std::stod(energy);
  EXPECT_NEAR(x, 5.0, 0.1);
  // Works from the energy shown, not from 5.0, because the pointer lands on a whole pixel: 5.004 /
  // 0.01 would give channel 500.
  EXPECT_EQ(entry_text(w().channelCoordW), std::to_string(static_cast<int>(std::trunc(x / 0.01))));
  const double y = std::stod(entry_text(w().yCoordW));
  // The range is wide, a factor of two each way, since a single pixel can cover a large step in
  // intensity.
  EXPECT_GT(y, 500.0);
  EXPECT_LT(y, 2000.0);

  // Right of the plot the entries keep their text.
  gtk_plot_get_pixel(plot(), 20.48, 1000.0, &px, &py);
  // 20.48 is the right edge of the full range, so 20 pixels further lies outside the plot.
  move_pointer_to(static_cast<int>(px) + 20, static_cast<int>(py));
  EXPECT_EQ(entry_text(w().xCoordW), energy);
}

TEST(ResultsPage, OpenOfOutputFilesFromTheMenu) {
  GtkWidget *window = start_on_results();
  // Stands in for the user in the file chooser, which the menu callback opens.
  answer_dialogs({choose_file(outputs, "gold-8.qlvo")});
  load_from_file_cb(nullptr, window);
  for (int i = 0; i < 200 && !all_answers_used(); i++) pump(10);
  pump(50);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: gold-8.qlvo");
  EXPECT_EQ(orders().size(), 8u);

  const std::string broken = scratch_dir() + "/broken.qlvo";
  std::ofstream(broken) << "<qelvox>";
  // Two answers this time: one for the chooser and one that closes the error message after it.
  answer_dialogs({choose_file(scratch_dir(), "broken.qlvo"), respond(GTK_RESPONSE_CLOSE)});
  load_from_file_cb(nullptr, window);
  for (int i = 0; i < 200 && !all_answers_used(); i++) pump(10);
  // Has to stop the test if no message came, as taking the last entry of an empty list is
  // undefined.
  ASSERT_FALSE(dialog_texts().empty());
  EXPECT_EQ(dialog_texts().back(), "Could not read file " + broken);
  // The file opened first must be gone as well, just as when a load fails without the menu.
  EXPECT_NE(w().hint_label, nullptr);
  EXPECT_TRUE(orders().empty());
}
