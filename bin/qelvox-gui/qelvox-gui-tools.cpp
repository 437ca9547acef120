/*
 * Builds the windows that convert a QLVO result to QLVI, CSV, HTML, SVG or SPE, or a QLVI input to
 * a set of XRMC files, and runs the conversion when Apply is clicked. Widgets reach the handlers
 * through qel_tools records that hang on the window and are freed with it. A file row's record
 * points at one entry, which the chooser fills; the Apply record points at the same entries, so a
 * chosen name reaches the conversion through the entry's text. The XRMC window has no such rows
 * and reads its paths straight from chooser buttons. The stylesheet tools share one
 * check-convert-report routine, whose result decides whether the window is closed afterwards.
 */
#include "qelvox-gui-tools.h"

#include <memory>
#include <string>

#include "model/export_names.h"
#include "model/file_names.h"
#include "qel_data_structs.h"
#include "qel_xml.h"
#include "qel_xrmc.h"
#include "qel_xslt.h"
#include "qelvox-gui-dialogs.h"
#include "qelvox-gui-prefs.h"

namespace {

// Set by tool_window() and cleared by the window's "destroy" handler, so it is nullptr whenever no
// tool window is open. It owns nothing.
GtkWidget *open_tool_window = nullptr;

using GcharPtr = std::unique_ptr<gchar, decltype(&g_free)>;

// The records live as long as their window.
qel_tools *new_record(GtkWidget *window) {
  // Zeroed, so a widget field that a tool does not use stays nullptr. The pointer stays valid
  // until the window is finalized.
  auto *record = g_new0(qel_tools, 1);
  record->window = window;
  // One window carries several records, so each needs a key of its own: "qel-tools-record-0", then
  // "qel-tools-record-1" and so on. Setting data under a key already in use would free the earlier
  // record while a button handler still points at it. The counter runs on across windows.
  static unsigned serial = 0;
  const std::string key = "qel-tools-record-" + std::to_string(serial++);
  g_object_set_data_full(G_OBJECT(window), key.c_str(), record, g_free);
  return record;
}

// Blocks in a nested main loop until the user closes the dialog. The text goes through "%s", so a
// percent sign in a file name is shown as it is and not read as a format.
void message(GtkWidget *parent, GtkMessageType type, const std::string &text) {
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(parent), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void error_message(GtkWidget *parent, const std::string &text) { message(parent, GTK_MESSAGE_ERROR, text); }

// Entries hold UTF-8; the library opens names in the file system's encoding.
std::string to_display(const std::string &path) {
  // A name that cannot be converted gives a null pointer here; the raw bytes are then used, so the
  // caller still gets a name to show.
  GcharPtr utf8(g_filename_to_utf8(path.c_str(), -1, nullptr, nullptr, nullptr), g_free);
  return utf8 ? utf8.get() : path;
}

// The inverse of to_display(), with the same fallback: if the conversion fails, the UTF-8 bytes
// themselves serve as the name.
std::string to_file_name(const char *utf8) {
  GcharPtr name(g_filename_from_utf8(utf8, -1, nullptr, nullptr, nullptr), g_free);
  return name ? name.get() : utf8;
}

// The path as the file system spells it. Entries are filled through to_display(), so their text
// must be turned back before a file is opened with it.
std::string entry_path(GtkWidget *entry) { return to_file_name(gtk_entry_get_text(GTK_ENTRY(entry))); }

bool entry_empty(GtkWidget *entry) { return gtk_entry_get_text(GTK_ENTRY(entry))[0] == '\0'; }

// What distinguishes one file chooser from another. run_chooser() reads it: the action turns on
// overwrite confirmation for saving, and a non-null extension makes it complete the typed name.
struct ChooserKind {
  GtkFileChooserAction action;
  const char *title;
  // A glob for the chooser's filter. It limits what is listed, not what the user may type.
  const char *pattern;
  const char *filter_name;
  const char *accept;
  const char *extension;  // appended on save; nullptr for open
};

// Both cases of each letter are spelled out because glob matching can be case sensitive: "a.qlvo",
// "a.QLVO" and "a.Qlvo" all match.
constexpr const char *output_pattern = "*.[qQ][lL][vV][oO]";
constexpr const char *output_filter = "QEL-VOX outputfiles";
constexpr const char *input_pattern = "*.[qQ][lL][vV][iI]";
constexpr const char *input_filter = "QEL-VOX inputfiles";

const ChooserKind qlvo_open{GTK_FILE_CHOOSER_ACTION_OPEN,
                            "Select an QEL-VOX outputfile",
                            output_pattern,
                            output_filter,
                            GTK_STOCK_OPEN,
                            nullptr};
const ChooserKind qlvo_save{GTK_FILE_CHOOSER_ACTION_SAVE,
                            "Select the name for the new QEL-VOX outputfile",
                            output_pattern,
                            output_filter,
                            GTK_STOCK_SAVE,
                            ".qlvo"};
const ChooserKind qlvi_save{GTK_FILE_CHOOSER_ACTION_SAVE,
                            "Select the name for the new QEL-VOX inputfile",
                            input_pattern,
                            input_filter,
                            GTK_STOCK_SAVE,
                            ".qlvi"};
const ChooserKind csv_save{GTK_FILE_CHOOSER_ACTION_SAVE,
                           "Select the name for the new CSV file",
                           "*.csv",
                           "Comma separated values file",
                           GTK_STOCK_SAVE,
                           ".csv"};
const ChooserKind html_save{GTK_FILE_CHOOSER_ACTION_SAVE,
                            "Select the name for the new HTML file",
                            "*.html",
                            "Hypertext Markup Language file",
                            GTK_STOCK_SAVE,
                            ".html"};
const ChooserKind svg_save{GTK_FILE_CHOOSER_ACTION_SAVE,
                           "Select the name for the new SVG file",
                           "*.svg",
                           "Scalable Vector Graphics file",
                           GTK_STOCK_SAVE,
                           ".svg"};
const ChooserKind spe_save{
    GTK_FILE_CHOOSER_ACTION_SAVE, "Select the name for the new SPE file", "*.spe", "SPE file", GTK_STOCK_SAVE, ".spe"};

// Returns a new filter with a floating reference, which the chooser takes over when the filter is
// added, so callers do not free it.
GtkFileFilter *filter_of(const char *pattern, const char *name) {
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_add_pattern(filter, pattern);
  gtk_file_filter_set_name(filter, name);
  return filter;
}

// Runs the chooser; on accept the name goes into the record's entry and
// is returned, else "". The chooser is passed back open when keep_open is
// given, so that a caller can report on the file over it.
std::string run_chooser(qel_tools *record, const ChooserKind &kind, GtkWidget **keep_open = nullptr) {
  // The parent is the tool window of the record, and the chooser is modal over it, so the row's
  // record and entry stay in place while the user picks a name.
  GtkWidget *chooser =
      gtk_file_chooser_dialog_new(kind.title, GTK_WINDOW(record->window), kind.action, GTK_STOCK_CANCEL,
                                  GTK_RESPONSE_CANCEL, kind.accept, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter_of(kind.pattern, kind.filter_name));
  if (kind.action == GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  std::string path;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // GTK hands over a newly allocated name, or null when the selection has no local path; null
    // leaves path empty and is treated like a cancel.
    GcharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)), g_free);
    if (chosen) {
      path = chosen.get();
      if (kind.extension) {
        // The chooser's own overwrite question concerned the name as typed. The completed name may
        // be a different file, so may_replace() gets both names, and a refusal clears the path,
        // which then counts as a cancel.
        const std::string typed = path;
        path = qelvox_gui::with_suffix(typed, kind.extension);
        if (!qelvox_gui::may_replace(chooser, typed, path)) path.clear();
      }
    }
  }
  // A cancel or refusal skips this, so a name chosen earlier stays in the entry.
  if (!path.empty()) gtk_entry_set_text(GTK_ENTRY(record->entry), to_display(path).c_str());
  // Ownership of the chooser passes to the caller only together with a non-empty path. A caller
  // that gives keep_open must destroy the chooser in that case, and must not touch it when "" is
  // returned.
  if (keep_open && !path.empty())
    *keep_open = chooser;
  else
    gtk_widget_destroy(chooser);
  return path;
}

// ------------------------------------------------------------ the frame

struct ToolFrame {
  GtkWidget *window;
  GtkWidget *box;
  GtkWidget *table;
  // Number of file rows attached so far, which is also the index of the next free row.
  int rows = 0;
};

// The description text at the top of a window, wrapped and centred. The frame is returned
// unpacked, for the caller to place.
GtkWidget *framed_description(const char *text) {
  GtkWidget *frame = gtk_frame_new(nullptr);
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_misc_set_padding(GTK_MISC(label), 2, 2);
  gtk_container_add(GTK_CONTAINER(frame), label);
  return frame;
}

// Runs on "destroy". The comparison keeps the destruction of an older window from clearing the
// pointer to a newer one.
void forget_window(GtkWidget *window, gpointer) {
  if (open_tool_window == window) open_tool_window = nullptr;
}

// Creates the bare window and registers it as the open one. The handler that clears
// open_tool_window is connected first, so the pointer cannot outlive the window. A null
// main_window is accepted and leaves the window without a parent.
GtkWidget *tool_window(const char *title, gpointer main_window) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  if (main_window) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(main_window));
  gtk_container_set_border_width(GTK_CONTAINER(window), 3);
  g_signal_connect(window, "destroy", G_CALLBACK(forget_window), nullptr);
  open_tool_window = window;
  return window;
}

// The frame shared by the tools that use file rows: a description above an empty table of three
// columns for label, entry and button. file_row() fills the table; radios, spinner and the Apply
// row are packed into box below it, in the order of the calls.
ToolFrame common_frame(const char *title, gpointer main_window, const char *description) {
  ToolFrame frame;
  frame.window = tool_window(title, main_window);
  frame.box = gtk_vbox_new(FALSE, 2);
  gtk_container_add(GTK_CONTAINER(frame.window), frame.box);
  gtk_box_pack_start(GTK_BOX(frame.box), framed_description(description), FALSE, FALSE, 2);
  frame.table = gtk_table_new(1, 3, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(frame.table), 3);
  gtk_table_set_col_spacings(GTK_TABLE(frame.table), 3);
  gtk_box_pack_start(GTK_BOX(frame.box), frame.table, FALSE, FALSE, 2);
  return frame;
}

using ChooserHandler = void (*)(GtkButton *, qel_tools *);

// One row of the file table: its label, the entry and the chooser button.
GtkWidget *file_row(ToolFrame &frame, const char *label, const char *stock, ChooserHandler handler,
                    qel_tools *record = nullptr) {
  gtk_table_resize(GTK_TABLE(frame.table), frame.rows + 1, 3);
  GtkWidget *text = gtk_label_new(label);
  GtkWidget *entry = gtk_entry_new();
  // The user cannot type here; the text changes only through code, such as run_chooser() after an
  // accepted choice.
  gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 60);
  GtkWidget *button = gtk_button_new_from_stock(stock);
  // A record has a single entry field, which run_chooser() writes to. Each row therefore needs its
  // own record: with a shared one, the buttons of all rows would fill the entry of the row added
  // last. A caller passes a record only when the chooser's handler needs more than the entry.
  if (record == nullptr) record = new_record(frame.window);
  record->entry = entry;
  g_signal_connect(button, "clicked", G_CALLBACK(handler), record);
  const auto fill = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL);
  gtk_table_attach(GTK_TABLE(frame.table), text, 0, 1, frame.rows, frame.rows + 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_table_attach(GTK_TABLE(frame.table), entry, 1, 2, frame.rows, frame.rows + 1, fill, GTK_FILL, 0, 0);
  gtk_table_attach(GTK_TABLE(frame.table), button, 2, 3, frame.rows, frame.rows + 1, GTK_FILL, GTK_FILL, 0, 0);
  frame.rows++;
  return entry;
}

// Must be called before the window is shown for any tool whose Apply handler calls convoluted(),
// since that reads button1. The second button joins the group of the first, so testing button1
// alone tells which is chosen.
void spectrum_radios(ToolFrame &frame, qel_tools *apply) {
  apply->button1 = gtk_radio_button_new_with_label(nullptr, "Use spectra after detector convolution");
  apply->button2 = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(apply->button1),
                                                               "Use spectra before detector convolution");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(apply->button1), TRUE);
  gtk_box_pack_start(GTK_BOX(frame.box), apply->button1, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(frame.box), apply->button2, FALSE, FALSE, 2);
}

using ApplyHandler = void (*)(GtkButton *, qel_tools *);

// Adds the separator and the centred Apply button. The button is stored in the record it is
// connected with, so that stylesheet_apply() can grey it out. The handler reads the other fields
// only on a click, but they must be filled by then.
void apply_row(GtkWidget *box, qel_tools *apply, ApplyHandler handler) {
  gtk_box_pack_start(GTK_BOX(box), gtk_hseparator_new(), FALSE, FALSE, 3);
  apply->apply = gtk_button_new_from_stock(GTK_STOCK_APPLY);
  g_signal_connect(apply->apply, "clicked", G_CALLBACK(handler), apply);
  GtkWidget *row = gtk_hbox_new(FALSE, 2);
  gtk_box_pack_start(GTK_BOX(row), apply->apply, TRUE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 2);
}

// The source row and one target row; the entries go into the Apply record.
qel_tools *source_and_target(ToolFrame &frame, const char *target_label, ChooserHandler source_handler,
                             ChooserHandler target_handler, qel_tools *source_record = nullptr) {
  // The Apply record is separate from those of the rows: it collects the entries as entry1 and
  // entry2, while each chooser button writes through its own record's entry. Both point at the
  // same widgets.
  qel_tools *apply = new_record(frame.window);
  apply->entry1 = file_row(frame, "QLVO file", GTK_STOCK_OPEN, source_handler, source_record);
  apply->entry2 = file_row(frame, target_label, GTK_STOCK_SAVE, target_handler);
  return apply;
}

// ------------------------------------------------------------ conversions

bool convoluted(qel_tools *record) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(record->button1)); }

// Steps common to the stylesheet tools: the check of the entries, the
// conversion with Apply insensitive, and the report. False when the
// entries were not both filled (the window then stays as it was).
template <typename Convert>
bool stylesheet_apply(qel_tools *record, const char *missing_text, Convert convert) {
  // Either entry being empty stops the tool before anything is converted or greyed out, so the
  // user can fill it and click Apply again.
  if (entry_empty(record->entry1) || entry_empty(record->entry2)) {
    error_message(record->window, missing_text);
    return false;
  }
  // Both paths are copied out of the entries and turned into file system names, so the pointers
  // given to convert stay valid throughout the call.
  const std::string source = entry_path(record->entry1), target = entry_path(record->entry2);
  // Not undone here. The caller either destroys the window or, in the SPE tool, makes the button
  // sensitive again.
  gtk_widget_set_sensitive(record->apply, FALSE);
  const int converted = convert(source.c_str(), target.c_str());
  // Exactly 1 counts as success; any other value is reported as an error.
  if (converted == 1)
    message(record->window, GTK_MESSAGE_INFO, "The conversion was successfully performed.");
  else
    error_message(record->window, "An error occured while performing the conversion");
  // True means that the conversion was attempted, not that it succeeded. close_after() therefore
  // closes the window after a reported failure too.
  return true;
}

// Destroying the window also releases the records attached to it, so a handler must not use its
// record after this call.
void close_after(qel_tools *record, bool reached_conversion) {
  if (reached_conversion) gtk_widget_destroy(record->window);
}

bool ticked(GtkWidget *box) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)); }

// Returns "" when nothing is selected. The name comes in the file system's encoding already, so
// unlike an entry's text it needs no to_file_name().
std::string chooser_path(GtkWidget *chooser) {
  GcharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)), g_free);
  return path ? path.get() : "";
}

// Joins with exactly one separator, so a folder given as "/data/run" or "/data/run/" gives
// "/data/run/input.dat" either way.
std::string in_folder(const std::string &folder, const char *name) {
  GcharPtr path(g_build_filename(folder.c_str(), name, nullptr), g_free);
  return path.get();
}

// Like message(), but the text is Pango markup. Callers must escape any variable part, since a
// stray "&" or "<" makes the whole text invalid.
void show_markup(GtkWidget *parent, GtkMessageType type, const char *markup) {
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(parent), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_CLOSE, nullptr);
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

bool preference(GtkWidget *window, int kind) {
  qelvox_prefs_val value;
  if (qelvox_gui_get_prefs(kind, &value) == 0) preferences_error_handler(window);
  return value.b;
}

}  // namespace

// ------------------------------------------------------------ choosers

void qlvo_open_button_clicked_cb(GtkButton *, qel_tools *record) { run_chooser(record, qlvo_open); }

// Opens the QLVO file right away, unlike the plain open handler, because the range of the spinner
// depends on its contents. The record must have its spinner set as well as its entry.
void qlvo_full_open_button_clicked_cb(GtkButton *, qel_tools *record) {
  GtkWidget *chooser = nullptr;
  const std::string path = run_chooser(record, qlvo_open, &chooser);
  // Cancelled or refused: run_chooser() has destroyed the chooser already, and the spinner keeps
  // its state.
  if (path.empty()) return;
  qel_output *output = nullptr;
  if (qel_read_output_xml(path.c_str(), &output) == 0) {
    // The chooser was kept open during the read and is ours to destroy, here and on the success
    // path below.
    gtk_widget_destroy(chooser);
    GcharPtr text(g_strdup_printf("An error occured while processing %s", to_display(path).c_str()), g_free);
    error_message(record->window, text.get());
    return;
  }
  gtk_widget_destroy(chooser);
  GtkSpinButton *spinner = GTK_SPIN_BUTTON(record->spinner);
  gtk_widget_set_sensitive(record->spinner, TRUE);
  // The range comes before the value because a spin button clamps what it is given: under the
  // initial range of 0 to 0, any value would become 0. A file with 4 interactions and no
  // zero-interaction spectrum gives 1 to 4, preset to 4; with use_zero_interactions it gives 0 to
  // 4.
  gtk_spin_button_set_range(spinner, output->use_zero_interactions ? 0 : 1, output->ninteractions);
  gtk_spin_button_set_increments(spinner, 1, 1);
  gtk_spin_button_set_value(spinner, output->ninteractions);
  qel_free_output(output);
}

// The save handlers only pick a name and put it in the row's entry. The file is written later,
// when Apply runs the conversion.
void qlvo_save_button_clicked_cb(GtkButton *, qel_tools *record) { run_chooser(record, qlvo_save); }
void qlvi_save_button_clicked_cb(GtkButton *, qel_tools *record) { run_chooser(record, qlvi_save); }
void csv_save_button_clicked_cb(GtkButton *, qel_tools *record) { run_chooser(record, csv_save); }
void html_save_button_clicked_cb(GtkButton *, qel_tools *record) { run_chooser(record, html_save); }
void svg_save_button_clicked_cb(GtkButton *, qel_tools *record) { run_chooser(record, svg_save); }
void spe_save_button_clicked_cb(GtkButton *, qel_tools *record) { run_chooser(record, spe_save); }

// ------------------------------------------------------------ Apply

void qlvo2qlvi_apply_button_clicked_cb(GtkButton *, qel_tools *record) {
  const std::string new_output = gtk_entry_get_text(GTK_ENTRY(record->entry3));
  // The placeholder put in by qelvox_gui_qlvo2qlvi() means that no new output name was chosen; the
  // conversion then gets nullptr for it. The two strings must stay identical, or the placeholder
  // itself would be passed on as a file name.
  const bool keep_name = new_output == "(optional)";
  const std::string new_output_path = keep_name ? "" : to_file_name(new_output.c_str());
  close_after(record, stylesheet_apply(record,
                                       "An QLVO file and an QLVI file must be selected for the conversion to be "
                                       "performed",
                                       [&](const char *source, const char *target) {
                                         return qel_qlvo_to_qlvi_xslt(source, target,
                                                                      keep_name ? nullptr : new_output_path.c_str());
                                       }));
}

void qlvo2csv_apply_button_clicked_cb(GtkButton *, qel_tools *record) {
  // Becomes 1 when "after detector convolution" is selected and 0 for "before". The HTML, SVG and
  // SPE handlers pass the choice in the same way.
  const unsigned conv = convoluted(record);
  close_after(record, stylesheet_apply(record,
                                       "An QLVO file and a CSV file must be selected for the conversion to be "
                                       "performed",
                                       [&](const char *source, const char *target) {
                                         return qel_qlvo_to_csv_xslt(source, target, conv);
                                       }));
}

void qlvo2html_apply_button_clicked_cb(GtkButton *, qel_tools *record) {
  const unsigned conv = convoluted(record);
  close_after(record, stylesheet_apply(record,
                                       "An QLVO file and an HTML file must be selected for the conversion to be "
                                       "performed",
                                       [&](const char *source, const char *target) {
                                         return qel_qlvo_to_htm_xslt(source, target, conv);
                                       }));
}

void qlvo2svg_apply_button_clicked_cb(GtkButton *, qel_tools *record) {
  const unsigned conv = convoluted(record);
  close_after(record, stylesheet_apply(record,
                                       "An QLVO file and an SVG file must be selected for the conversion to be "
                                       "performed",
                                       [&](const char *source, const char *target) {
                                         return qel_qlvo_to_svg_xslt(source, target, conv);
                                       }));
}

void qlvo2spe_apply_button_clicked_cb(GtkButton *, qel_tools *record) {
  const unsigned conv = convoluted(record);
  // Stays 0 until a QLVO file has been opened. Apply does nothing harmful in that state, since the
  // source entry is then empty too and stylesheet_apply() stops there.
  const int interaction = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(record->spinner));
  // This window stays open, so that another interaction count can be exported from the same file.
  // The button is turned on again only after an attempted conversion; when the entries were
  // incomplete it was never turned off.
  if (stylesheet_apply(record, "An QLVO file and an SPE file must be selected for the conversion to be performed",
                       [&](const char *source, const char *target) {
                         return qel_qlvo_to_spe_xslt(source, target, conv, interaction);
                       }))
    gtk_widget_set_sensitive(record->apply, TRUE);
}

// Does its own checks and reports instead of using stylesheet_apply(), since it reads chooser
// buttons and writes a whole set of files. The window stays open after success and failure alike.
void qlvi2xrmc_apply_button_clicked_cb(GtkButton *, qel_tools *record) {
  const std::string input_file = chooser_path(record->qlvi_fileW);
  const std::string folder = chooser_path(record->xrmc_folderW);
  if (input_file.empty() || folder.empty()) {
    error_message(record->window,
                  "An QLVI file and an XRMC folder must be selected for the conversion to be performed");
    return;
  }
  // Value-initialized, so each option not set below is zero. Only pile-up and Poisson noise come
  // from the window's check boxes; the others are fixed here.
  qel_main_options options{};
  options.use_M_lines = 1;
  options.use_cascade_auger = 1;
  options.use_cascade_radiative = 1;
  options.use_variance_reduction = 1;
  options.use_sum_peaks = ticked(record->enable_pileupW) ? 1 : 0;
  options.use_escape_peaks = 1;
  options.use_poisson = ticked(record->enable_poissonW) ? 1 : 0;
  options.custom_detector_response = nullptr;

  // Two spellings of each path are kept: the raw one opens files, the UTF-8 one goes into dialogs,
  // which GTK requires to be UTF-8.
  const std::string shown_input = to_display(input_file), shown_folder = to_display(folder);
  qel_input *input = nullptr;
  if (qel_read_input_xml(input_file.c_str(), &input) != 1) {
    GcharPtr text(g_strdup_printf("Could not read in QLVI file %s\nAborting...", shown_input.c_str()), g_free);
    error_message(record->window, text.get());
    return;
  }
  // Kept in a variable because the success message needs it again for the command line. The other
  // names are temporaries that live until the conversion call returns.
  const std::string xrmc_input = in_folder(folder, "input.dat");
  const int converted =
      qel_copy_input_to_xrmc(input, xrmc_input.c_str(), in_folder(folder, "composition.dat").c_str(),
                             in_folder(folder, "detector.dat").c_str(), in_folder(folder, "geom3d.dat").c_str(),
                             in_folder(folder, "quadric.dat").c_str(), in_folder(folder, "sample.dat").c_str(),
                             in_folder(folder, "source.dat").c_str(), in_folder(folder, "spectrum.dat").c_str(),
                             in_folder(folder, "convoluted_spectra.dat").c_str(), nullptr, nullptr, options);
  // Released before the result is looked at, so the failure return below does not leak it.
  qel_free_input(input);
  if (converted == 0) {
    GcharPtr text(g_strdup_printf("Could not convert %s to XRMC files in %s\nAborting...", shown_input.c_str(),
                                  shown_folder.c_str()),
                  g_free);
    error_message(record->window, text.get());
    return;
  }
  // The names go into markup: escaped, so that "&" or "<" in them cannot
  // make the text invalid and the dialog empty.
  GcharPtr text(g_markup_printf_escaped("QEL-VOX input-file %s was successfully converted to XRMC files in "
                                        "%s\nLaunch the simulation using the command: \n\n<i>xrmc %s</i>",
                                        shown_input.c_str(), shown_folder.c_str(), to_display(xrmc_input).c_str()),
                g_free);
  show_markup(record->window, GTK_MESSAGE_INFO, text.get());
}

// ------------------------------------------------------------ windows

void qelvox_gui_qlvo2qlvi(GtkWidget *, gpointer main_window) {
  ToolFrame frame = common_frame(
      "Convert QLVO to QLVI", main_window,
      "This tool allows for the extraction of an QEL-VOX inputfile (QLVI) from an QEL-VOX outputfile. It is possible "
      "to change the name of the outputfile in the extracted QLVI file");
  qel_tools *apply = source_and_target(frame, "QLVI file", qlvo_open_button_clicked_cb, qlvi_save_button_clicked_cb);
  // A third row, beyond the usual source and target. Apply does not require it: stylesheet_apply()
  // checks only entry1 and entry2.
  apply->entry3 = file_row(frame, "New QLVO file", GTK_STOCK_SAVE, qlvo_save_button_clicked_cb);
  gtk_entry_set_text(GTK_ENTRY(apply->entry3), "(optional)");
  apply_row(frame.box, apply, qlvo2qlvi_apply_button_clicked_cb);
  gtk_widget_show_all(frame.window);
}

namespace {

// The whole window for the tools that differ only in texts, target chooser and Apply handler: CSV,
// HTML and SVG. The calls run from top to bottom of the window, and the record is complete before
// the window is shown.
void radio_tool(const char *title, gpointer main_window, const char *description, const char *target_label,
                ChooserHandler target_handler, ApplyHandler apply_handler) {
  ToolFrame frame = common_frame(title, main_window, description);
  qel_tools *apply = source_and_target(frame, target_label, qlvo_open_button_clicked_cb, target_handler);
  spectrum_radios(frame, apply);
  apply_row(frame.box, apply, apply_handler);
  gtk_widget_show_all(frame.window);
}

}  // namespace

void qelvox_gui_qlvo2csv(GtkWidget *, gpointer main_window) {
  radio_tool("Convert QLVO to CSV", main_window,
             "This tool allows for the extraction of the generated spectra as comma separated value files (CSV) from "
             "QEL-VOX outputfiles. Both the convoluted and unconvoluted data are available for extraction",
             "CSV file", csv_save_button_clicked_cb, qlvo2csv_apply_button_clicked_cb);
}

void qelvox_gui_qlvo2html(GtkWidget *, gpointer main_window) {
  radio_tool("Convert QLVO to HTML", main_window,
             "This tool allows for the generation of an interactive report of the generated spectra and line "
             "intensities as an HTML file, which should be viewable with most browsers. Both the convoluted and "
             "unconvoluted data are available for extraction",
             "HTML file", html_save_button_clicked_cb, qlvo2html_apply_button_clicked_cb);
}

void qelvox_gui_qlvo2svg(GtkWidget *, gpointer main_window) {
  radio_tool("Convert QLVO to SVG", main_window,
             "This tool allows for the extraction of the generated spectra as scalable vector graphic files (SVG). "
             "Both the convoluted and unconvoluted data are available for extraction",
             "SVG file", svg_save_button_clicked_cb, qlvo2svg_apply_button_clicked_cb);
}

void qelvox_gui_qlvo2spe(GtkWidget *, gpointer main_window) {
  ToolFrame frame =
      common_frame("Convert QLVO to SPE", main_window,
                   "This tool allows for the extraction of the generated spectra as SPE files. Both the convoluted and "
                   "unconvoluted data are available for extraction. Since the QLVO files contain spectra generated for "
                   "increasing number of interactions, the user is required to indicate the desired spectrum.");
  // The open chooser sets the spinner from the file it read.
  qel_tools *open = new_record(frame.window);
  // The source row is given the open record instead of one of its own, so that its handler finds
  // the spinner there. file_row() still sets that record's entry.
  qel_tools *apply =
      source_and_target(frame, "SPE file", qlvo_full_open_button_clicked_cb, spe_save_button_clicked_cb, open);
  spectrum_radios(frame, apply);
  // A placeholder range of 0 to 0 with step 1; the real limits are known only once a file has been
  // read.
  GtkAdjustment *range = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 0, 1, 1, 0));
  apply->spinner = gtk_spin_button_new(range, 1, 0);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(apply->spinner), TRUE);
  // Insensitive until qlvo_full_open_button_clicked_cb() has read a file and set the limits.
  gtk_widget_set_sensitive(apply->spinner, FALSE);
  // Both records need the spinner: the open handler sets its range through one, the Apply handler
  // reads its value through the other. This must be done before the user can click the open
  // button.
  open->spinner = apply->spinner;
  GtkWidget *row = gtk_hbox_new(FALSE, 2);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Number of interactions"), FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(row), apply->spinner, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(frame.box), row, FALSE, FALSE, 2);
  apply_row(frame.box, apply, qlvo2spe_apply_button_clicked_cb);
  gtk_widget_show_all(frame.window);
}

void qelvox_gui_qlvi2xrmc(GtkWidget *, gpointer main_window) {
  // Built without common_frame(), because chooser buttons stand in for the table of entries. They
  // hold the selection themselves, and the Apply handler asks them for it.
  GtkWidget *window = tool_window("Convert QLVI to XRMC", main_window);
  GtkWidget *box = gtk_vbox_new(FALSE, 2);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_box_pack_start(GTK_BOX(box),
                     framed_description("Convert QEL-VOX input-files to the corresponding XRMC input-files. Running "
                                        "these new files requires XRMC's QEL-VOX plug-in."),
                     FALSE, FALSE, 2);
  qel_tools *apply = new_record(window);

  GtkWidget *row = gtk_hbox_new(FALSE, 2);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("QLVI file"), FALSE, FALSE, 2);
  apply->qlvi_fileW = gtk_file_chooser_button_new("Select an QEL-VOX input-file", GTK_FILE_CHOOSER_ACTION_OPEN);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(apply->qlvi_fileW), filter_of(input_pattern, input_filter));
  gtk_file_chooser_button_set_width_chars(GTK_FILE_CHOOSER_BUTTON(apply->qlvi_fileW), 60);
  gtk_box_pack_start(GTK_BOX(row), apply->qlvi_fileW, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 2);

  row = gtk_hbox_new(FALSE, 2);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("XRMC folder"), FALSE, FALSE, 2);
  apply->xrmc_folderW = gtk_file_chooser_button_new("Select a folder in which the XRMC files will be stored",
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_file_chooser_button_set_width_chars(GTK_FILE_CHOOSER_BUTTON(apply->xrmc_folderW), 60);
  gtk_box_pack_start(GTK_BOX(row), apply->xrmc_folderW, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 2);

  apply->enable_pileupW = gtk_check_button_new_with_label("Enable pulse pile-up simulation");
  // The preferences give only the initial state of the boxes. Changing a box affects this window's
  // conversion and is not written back here.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(apply->enable_pileupW), preference(window, QELVOX_GUI_PREFS_PILE_UP));
  gtk_box_pack_start(GTK_BOX(box), apply->enable_pileupW, FALSE, FALSE, 2);
  apply->enable_poissonW = gtk_check_button_new_with_label("Enable Poisson noise generation");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(apply->enable_poissonW), preference(window, QELVOX_GUI_PREFS_POISSON));
  gtk_box_pack_start(GTK_BOX(box), apply->enable_poissonW, FALSE, FALSE, 2);
  apply_row(box, apply, qlvi2xrmc_apply_button_clicked_cb);
  gtk_widget_show_all(window);
}

// The tool window that is open now, or nullptr. The caller gets a borrowed pointer that is valid
// until the window is destroyed.
GtkWidget *qelvox_gui_tool_window() { return open_tool_window; }
