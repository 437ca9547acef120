/*
 * Builds the scrolled input page from a qel_input and later rewrites single fields or whole tables
 * from other snapshots. While the frames are built, each typed field is entered under its change
 * kind in two arrays, one for the widget and one for its signal handler id. The accessors and
 * qelvox_gui_show_field work from those arrays, so they find nothing until
 * qelvox_gui_build_input_page has run. The state is file-wide, so there is one page at a time and
 * a second build overwrites the pointers of the first. Layer and energy tables are made and
 * refilled by functions of other modules and have no entry in the arrays.
 */
#include "qelvox-gui-input.h"

#include <array>
#include <string>
#include <vector>

#include "model/change_kind.h"
#include "model/input_fields.h"
#include "qel_pht.h"
#include "qelvox-gui-energies.h"
#include "qelvox-gui-files.h"
#include "qelvox-gui-geometry-help.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-layer-tables.h"
#include "qelvox-gui-validation.h"
#include "qelvox-gui-widget-kit.h"

// The page's own state: the widget and the change handler of every field.
namespace {

// Indexed by change kind. Kinds without a typed field, such as COMPOSITION, stay null, and callers
// must expect that.
std::array<GtkWidget *, qel_n_change_kinds> field_widgets{};
// 0 means that no handler is connected, since GLib hands out ids above zero. OUTPUTFILE has a
// widget but keeps 0 here.
std::array<gulong, qel_n_change_kinds> field_handlers{};
GtkWidget *page_box = nullptr;
GtkWidget *outputfile_entry = nullptr;
GtkWidget *comments_view = nullptr;

// Handed to the field handlers; lives as long as the page.
std::array<val_changed, qel_n_change_kinds> handler_data{};

// A GtkFrame holds a single child, so the rows of a frame go into this box instead of the frame
// itself.
GtkWidget *frame_box(GtkWidget *frame) {
  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(box), 5);
  gtk_container_add(GTK_CONTAINER(frame), box);
  return box;
}

// A row: the label on the left, the controls packed from the right.
GtkWidget *labelled_row(GtkWidget *box, const char *label_text, bool markup = false) {
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  GtkWidget *label = gtk_label_new(nullptr);
  // Markup is parsed only on request, for labels such as cm<sup>2</sup>. A plain label may then
  // contain & or < without being escaped.
  if (markup)
    gtk_label_set_markup(GTK_LABEL(label), label_text);
  else
    gtk_label_set_text(GTK_LABEL(label), label_text);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 3);
  return row;
}

// Creates the entry of one kind and registers it in all three arrays. The kind is used as an index
// unchecked, so it must lie in 0 to qel_n_change_kinds - 1. A width of -1 keeps GTK's default
// width.
GtkWidget *typed_entry(int kind, int *flag, qel_input *input, int width_chars = -1) {
  GtkWidget *entry = gtk_entry_new();
  if (width_chars > 0) gtk_entry_set_width_chars(GTK_ENTRY(entry), width_chars);
  // Set before the handler is connected, so that the first fill does not count as a change.
  gtk_entry_set_text(GTK_ENTRY(entry), field_text(input, kind).c_str());
  // The handler receives the address of this array element, not a copy. A local val_changed would
  // be gone by the time the signal fires.
  handler_data[kind] = val_changed{kind, flag};
  // Count fields get the check for positive integers, the others the check for doubles. The choice
  // is made once, when the page is built.
  field_handlers[kind] = g_signal_connect(
      entry, "changed", G_CALLBACK(is_count_field(kind) ? pos_int_changed : double_changed), &handler_data[kind]);
  field_widgets[kind] = entry;
  return entry;
}

// flag_of maps a kind to the address of its validity flag. The address goes into handler_data,
// where the change handler finds it.
void entry_row(GtkWidget *box, const char *label, int kind, qel_input *input, int *(*flag_of)(int),
               bool markup = false) {
  GtkWidget *row = labelled_row(box, label, markup);
  gtk_box_pack_end(GTK_BOX(row), typed_entry(kind, flag_of(kind), input), FALSE, FALSE, 0);
}

// A vector row: "x:", "y:" (and "z:") entries after the label, in an event
// box that the geometry help can colour.
GtkWidget *vector_row(GtkWidget *box, const char *label, std::initializer_list<int> kinds, qel_input *input,
                      int *(*flag_of)(int)) {
  // A plain box has no window of its own to paint a background on, hence the event box around the
  // row.
  GtkWidget *event_box = gtk_event_box_new();
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  gtk_container_add(GTK_CONTAINER(event_box), row);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(label), FALSE, FALSE, 0);
  // Labels are taken in the order of kinds, so a row can have at most three. The slit size has two
  // and uses only "x:" and "y:".
  const char *axes[] = {"x:", "y:", "z:"};
  std::vector<GtkWidget *> parts;
  int axis = 0;
  for (int kind : kinds) {
    parts.push_back(gtk_label_new(axes[axis++]));
    parts.push_back(typed_entry(kind, flag_of(kind), input, 10));
  }
  // The first widget packed from the end sits furthest right, so the parts are packed backwards.
  // For x and y the order of packing is y entry, "y:", x entry, "x:", which reads from the left as
  // x, then y.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) gtk_box_pack_end(GTK_BOX(row), *it, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), event_box, FALSE, FALSE, 3);
  return event_box;
}

// Gives a row with one entry the same outer event box as vector_row, so that the geometry help can
// treat both kinds of row alike.
GtkWidget *geometry_row(GtkWidget *box, const char *label, int kind, qel_input *input, int *(*flag_of)(int),
                        bool markup = false) {
  GtkWidget *event_box = gtk_event_box_new();
  GtkWidget *inner = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(event_box), inner);
  entry_row(inner, label, kind, input, flag_of, markup);
  gtk_box_pack_start(GTK_BOX(box), event_box, FALSE, FALSE, 0);
  return event_box;
}

// Only for children that scroll by themselves, such as a text view. A plain box would need a
// viewport, as the page itself does.
GtkWidget *scrolled(GtkWidget *child, int width_px, int height_px) {
  GtkWidget *window = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(window), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(window), GTK_SHADOW_IN);
  gtk_widget_set_size_request(window, width_px, height_px);
  gtk_container_add(GTK_CONTAINER(window), child);
  return window;
}

// A layer table over a copy of the layers (the table copies it again).
GtkWidget *layer_table(int kind, qel_layer *layers, int n_layers) {
  // initialize_matrix takes a whole composition, while absorbers and crystal are bare arrays with
  // a count. The temporary wrapper bridges the two and is freed as soon as the table exists.
  qel_composition *wrapper = nullptr;
  qel_copy_abs_or_crystal2composition(layers, n_layers, &wrapper);
  GtkWidget *table = initialize_matrix(wrapper, kind);
  qel_free_composition(wrapper);
  return table;
}

// Fills the first frame. The output file and the comments are built by hand because neither is a
// typed field with a validity flag.
void build_general(GtkWidget *box, GtkWidget *window, qel_input *input, int *(*flag_of)(int)) {
  GtkWidget *row = labelled_row(box, "Outputfile");
  GtkWidget *save = gtk_button_new_from_stock(GTK_STOCK_SAVE);
  g_signal_connect(save, "clicked", G_CALLBACK(select_outputfile_cb), window);
  outputfile_entry = gtk_entry_new();
  // The user can't type here; the name is picked through the Save button, whose callback gets the
  // main window as its data.
  gtk_editable_set_editable(GTK_EDITABLE(outputfile_entry), FALSE);
  gtk_entry_set_width_chars(GTK_ENTRY(outputfile_entry), 80);
  gtk_entry_set_text(GTK_ENTRY(outputfile_entry), field_text(input, OUTPUTFILE).c_str());
  // Registered without a handler id, so qelvox_gui_show_field can write the name and has nothing
  // to block.
  field_widgets[OUTPUTFILE] = outputfile_entry;
  // Packed from the end before the entry, which puts the button at the right edge and leaves the
  // remaining width to the entry.
  gtk_box_pack_end(GTK_BOX(row), save, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(row), outputfile_entry, TRUE, TRUE, 0);

  entry_row(box, "Number of photons per interval", N_PHOTONS_INTERVAL, input, flag_of);
  entry_row(box, "Number of photons per discrete line", N_PHOTONS_LINE, input, flag_of);
  entry_row(box, "Number of interactions per trajectory", N_INTERACTIONS_TRAJECTORY, input, flag_of);

  row = labelled_row(box, "Comments");
  comments_view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(comments_view), GTK_WRAP_WORD);
  // The comments may be null, whereas the text buffer needs a string. The length of -1 below means
  // that it ends at its null byte.
  const char *comments = input->general->comments ? input->general->comments : "";
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(comments_view)), comments, -1);
  gtk_box_pack_end(GTK_BOX(row), scrolled(comments_view, 700, 100), FALSE, FALSE, 0);
}

// Creating a row also packs it into the box. Braced initialisers are evaluated from left to right,
// so the order in the array is the order on the page too, and moving a row changes both.
void build_geometry(GtkWidget *box, qel_input *input, int *(*flag_of)(int)) {
  // The rows in the order of the geometry help's hot spots.
  GtkWidget *rows[N_GEOMETRY_HOTSPOTS] = {
      geometry_row(box, "Sample-source distance (cm)", D_SAMPLE_SOURCE, input, flag_of),
      vector_row(box, "Sample orientation vector",
                 {N_SAMPLE_ORIENTATION_X, N_SAMPLE_ORIENTATION_Y, N_SAMPLE_ORIENTATION_Z}, input, flag_of),
      vector_row(box, "Detector window position (cm)", {P_DETECTOR_WINDOW_X, P_DETECTOR_WINDOW_Y, P_DETECTOR_WINDOW_Z},
                 input, flag_of),
      vector_row(box, "Detector window normal vector",
                 {N_DETECTOR_ORIENTATION_X, N_DETECTOR_ORIENTATION_Y, N_DETECTOR_ORIENTATION_Z}, input, flag_of),
      geometry_row(box, "Active detector area (cm<sup>2</sup>)", AREA_DETECTOR, input, flag_of, true),
      geometry_row(box, "Collimator height (cm)", COLLIMATOR_HEIGHT, input, flag_of),
      geometry_row(box, "Collimator diameter (cm)", COLLIMATOR_DIAMETER, input, flag_of),
      geometry_row(box, "Source-slits distance (cm)", D_SOURCE_SLIT, input, flag_of),
      vector_row(box, "Slits size (cm)", {SLIT_SIZE_X, SLIT_SIZE_Y}, input, flag_of),
  };
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(row), qelvox_gui_geometry_help_button(rows), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 3);
}

// The combo box and the spin button are connected by hand, since typed_entry makes text entries
// only. Both are filled before they are connected, so that the first value runs no handler.
void build_detector(GtkWidget *box, qel_input *input, int *(*flag_of)(int)) {
  GtkWidget *row = labelled_row(box, "Detector type");
  GtkWidget *combo = gtk_combo_box_text_new();
  for (const char *type : {"Si(Li)", "Ge", "SDD"}) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), type);
  // The stored detector type is used directly as the list index: 0 shows Si(Li), 1 shows Ge and 2
  // shows SDD. The strings above must keep the order of these values.
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), input->detector->detector_type);
  field_widgets[DETECTOR_TYPE] = combo;
  // The kind itself travels in the data pointer here, not the address of a val_changed as for the
  // text entries.
  field_handlers[DETECTOR_TYPE] =
      g_signal_connect(combo, "changed", G_CALLBACK(detector_type_changed), GINT_TO_POINTER(DETECTOR_TYPE));
  gtk_box_pack_end(GTK_BOX(row), combo, FALSE, FALSE, 0);

  row = labelled_row(box, "Number of spectrum channels");
  GtkWidget *spin = gtk_spin_button_new_with_range(10, 100000, 1);
  gtk_spin_button_set_increments(GTK_SPIN_BUTTON(spin), 1, 10);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 0);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
  // Typed text that is not a number or lies outside the range is ignored instead of being forced
  // to the nearest limit.
  gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(spin), GTK_UPDATE_IF_VALID);
  gtk_entry_set_max_length(GTK_ENTRY(spin), 7);
  // The spin button clamps to its range of 10 to 100000. A stored count of 5 would appear as 10,
  // while the input itself is not altered here.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), input->detector->nchannels);
  field_widgets[DETECTOR_NCHANNELS] = spin;
  field_handlers[DETECTOR_NCHANNELS] = g_signal_connect(spin, "value-changed", G_CALLBACK(detector_nchannels_changed),
                                                        GINT_TO_POINTER(DETECTOR_NCHANNELS));
  gtk_box_pack_end(GTK_BOX(row), spin, FALSE, FALSE, 0);

  entry_row(box, "Detector gain (keV/channel)", DETECTOR_GAIN, input, flag_of);
  entry_row(box, "Detector zero (keV)", DETECTOR_ZERO, input, flag_of);
  entry_row(box, "Detector Fano factor", DETECTOR_FANO, input, flag_of);
  entry_row(box, "Detector electronic noise (keV)", DETECTOR_NOISE, input, flag_of);
  entry_row(box, "Live time (s)", DETECTOR_LIVE_TIME, input, flag_of);
  entry_row(box, "Pulse width (s)", DETECTOR_PULSE_WIDTH, input, flag_of);
  gtk_box_pack_start(
      GTK_BOX(box),
      layer_table(CRYSTAL_COMPOSITION, input->detector->crystal_layers, input->detector->n_crystal_layers), FALSE,
      FALSE, 3);
}

// page_box must already exist. The order of the calls is the order of the frames on the page.
void pack_frame(GtkWidget *frame) { gtk_box_pack_start(GTK_BOX(page_box), frame, FALSE, FALSE, 5); }

}  // namespace

// The main window is passed on to the output file callback and the excitation tables. The input is
// only read here.
GtkWidget *qelvox_gui_build_input_page(GtkWidget *window, qel_input *input) {
  page_box = gtk_vbox_new(FALSE, 5);
  int *(*flag_of)(int) = qelvox_gui_validity_flag;

  GtkWidget *frame = qelvox_gui_titled_frame("General");
  build_general(frame_box(frame), window, input, flag_of);
  pack_frame(frame);

  frame = qelvox_gui_titled_frame("Composition");
  // The sample already is a qel_composition, so it needs no wrapper as the absorber and crystal
  // layers do.
  gtk_box_pack_start(GTK_BOX(frame_box(frame)), initialize_matrix(input->composition, COMPOSITION), FALSE, FALSE, 0);
  pack_frame(frame);

  frame = qelvox_gui_titled_frame("Geometry");
  build_geometry(frame_box(frame), input, flag_of);
  pack_frame(frame);

  frame = qelvox_gui_titled_frame("Excitation");
  gtk_box_pack_start(GTK_BOX(frame_box(frame)), initialize_energies(input->excitation, window), FALSE, FALSE, 0);
  pack_frame(frame);

  frame = qelvox_gui_titled_frame("Beam absorbers");
  gtk_box_pack_start(GTK_BOX(frame_box(frame)),
                     layer_table(EXC_COMPOSITION, input->absorbers->exc_layers, input->absorbers->n_exc_layers), FALSE,
                     FALSE, 0);
  pack_frame(frame);

  frame = qelvox_gui_titled_frame("Detection absorbers");
  gtk_box_pack_start(GTK_BOX(frame_box(frame)),
                     layer_table(DET_COMPOSITION, input->absorbers->det_layers, input->absorbers->n_det_layers), FALSE,
                     FALSE, 0);
  pack_frame(frame);

  frame = qelvox_gui_titled_frame("Detector settings");
  build_detector(frame_box(frame), input, flag_of);
  pack_frame(frame);

  // Must follow initialize_energies above, which builds the tables that this call fills.
  qelvox_gui_show_excitation(input->excitation);

  GtkWidget *page = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(page), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  // A box can't scroll by itself, so it is put into a viewport. page_box stays the inner box, not
  // the scrolled window that is returned.
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(page), page_box);
  return page;
}

GtkWidget *qelvox_gui_input_page_box() { return page_box; }
// Null has two meanings: the kind is out of range, or it has no typed field.
GtkWidget *qelvox_gui_field(int kind) { return kind >= 0 && kind < qel_n_change_kinds ? field_widgets[kind] : nullptr; }
gulong qelvox_gui_field_handler(int kind) { return kind >= 0 && kind < qel_n_change_kinds ? field_handlers[kind] : 0; }
GtkWidget *qelvox_gui_outputfile_entry() { return outputfile_entry; }
GtkWidget *qelvox_gui_comments_view() { return comments_view; }

// Blocking the handler keeps a write by the program from being handled like an edit by the user. A
// kind without a field is skipped silently.
void qelvox_gui_show_field(int kind, qel_input *input) {
  GtkWidget *widget = qelvox_gui_field(kind);
  if (widget == nullptr) return;
  // Indexing without a check is fine here, because a widget that is not null proves that the kind
  // is in range.
  const gulong handler = field_handlers[kind];
  if (handler) g_signal_handler_block(widget, handler);
  if (kind == DETECTOR_TYPE)
    gtk_combo_box_set_active(GTK_COMBO_BOX(widget), input->detector->detector_type);
  else if (kind == DETECTOR_NCHANNELS)
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(widget), input->detector->nchannels);
  else
    gtk_entry_set_text(GTK_ENTRY(widget), field_text(input, kind).c_str());
  // GLib counts blocks, so each block needs exactly one unblock, under the same condition as
  // above.
  if (handler) g_signal_handler_unblock(widget, handler);
}

// Only the sample has a reference layer to pass on; the absorber and crystal lists in
// qelvox_gui_show_layers pass 0 instead.
void qelvox_gui_show_composition(qel_composition *composition) {
  qelvox_gui_fill_layer_table(COMPOSITION, composition->layers, composition->n_layers, composition->reference_layer);
}

void qelvox_gui_show_layers(int list_kind, qel_layer *layers, int n_layers) {
  qelvox_gui_fill_layer_table(list_kind, layers, n_layers, 0);
}

void qelvox_gui_show_excitation(qel_excitation *excitation) { qelvox_gui_fill_energy_tables(excitation); }
