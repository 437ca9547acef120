// Import of a PyMca fit file: the spectrometer and sample it describes as a
// simulation input, and what the fit measured as a quantification record.
// All messages go to standard error unless noted.

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "files/pymca_keyfile.h"
#include "files/pymca_records.h"
#include "qel_aux.h"
#include "qel_pht.h"
#include "qel_pymca.h"

namespace qel::pymca {

namespace {

// Upper bound for elements in layers, peaks and PyMca concentrations. It also keeps the index in
// range where read_multilayer_composition writes into its flags array of 100 entries.
constexpr int max_atomic_number = 94;  // the physics tables end here
constexpr double max_energy_keV = 200.0;
// Two flagged lines no further apart than this count as the same energy: 20.0 listed twice is
// refused, while 20.0 and 20.001 are both kept.
constexpr double energy_tolerance_keV = 1e-9;
// The measured spectrum holds at most this many values; a larger channel
// count can only come from a broken calibration.
constexpr double max_nchannels = 100000.0;
constexpr double pi = 3.141592653589793;

// Prints the text verbatim and returns false, so a caller can report and leave in one statement.
// In the functions that return int the false becomes 0, which is their failure value. A call with
// a single argument picks this overload over the template, so a percent sign in such a message is
// not taken as a conversion.
bool fail(const char *message) {
  std::fputs(message, stderr);
  return false;
}

// The arguments go through C varargs: strings have to be passed as c_str(), and each conversion
// must match its argument, for example %zu for a size().
template <typename... Values>
bool fail(const char *format, Values... values) {
  std::fprintf(stderr, format, values...);
  return false;
}

// Lets a unique_ptr close the key file, so the many early returns in import need no cleanup of
// their own.
struct KeyFileDeleter {
  void operator()(GKeyFile *file) const { g_key_file_free(file); }
};

// Compounds come from the physics library and are released with its own function, not with delete
// or g_free.
struct CompoundDeleter {
  void operator()(compoundData *compound) const { pht::FreeCompoundData(compound); }
};
using CompoundPtr = std::unique_ptr<compoundData, CompoundDeleter>;

// Callers treat a result below 1 as an unknown symbol; the upper limit of 94 is tested separately
// where it matters.
int atomic_number(const std::string &symbol) { return pht::SymbolToAtomicNumber(symbol.c_str()); }

// Used for messages. The library allocates the symbol, so it is copied into a string and freed
// with phtFree; without a symbol the number itself is returned as text, for instance "120".
std::string symbol_of(int Z) {
  std::unique_ptr<char, decltype(&pht::phtFree)> symbol(pht::AtomicNumberToSymbol(Z), pht::phtFree);
  return symbol ? std::string(symbol.get()) : std::to_string(Z);
}

// Returns a null pointer after reporting the failure, so callers only have to test the pointer and
// return.
CompoundPtr parse_compound(const std::string &formula) {
  CompoundPtr compound(pht::CompoundParser(formula.c_str()));
  if (!compound) std::fprintf(stderr, "Could not parse compound %s\n", formula.c_str());
  return compound;
}

// The layer records index their flags and tables by atomic number up to 94;
// the parser knows heavier elements.
bool elements_supported(const compoundData &compound, const std::string &name) {
  // Stops at the first element out of range. get_composition runs this before a layer is made, so
  // later code may index tables by the Z of a layer without testing it again.
  for (int i = 0; i < compound.nElements; i++) {
    if (compound.Elements[i] < 1 || compound.Elements[i] > max_atomic_number) {
      std::fprintf(stderr, "Element %i of %s is not supported: atomic numbers must be between 1 and %i\n",
                   compound.Elements[i], name.c_str(), max_atomic_number);
      return false;
    }
  }
  return true;
}

// Sorts the layer's elements by ascending Z, the weights following.
void sort_layer(qel_layer &layer) {
  // Z and weight are parallel arrays, so they are paired up for sorting and written back together;
  // sorting one alone would assign weights to the wrong elements.
  std::vector<std::pair<int, double>> elements;
  for (int i = 0; i < layer.n_elements; i++) elements.emplace_back(layer.Z[i], layer.weight[i]);
  std::stable_sort(elements.begin(), elements.end(), [](auto &a, auto &b) { return a.first < b.first; });
  for (int i = 0; i < layer.n_elements; i++) {
    layer.Z[i] = elements[static_cast<std::size_t>(i)].first;
    layer.weight[i] = elements[static_cast<std::size_t>(i)].second;
  }
}

// A list whose entries are read beyond what it holds is refused.
bool enough_items(const std::vector<std::string> &list, std::size_t needed, const char *key) {
  // The readers index their lists directly, so this has to come before the first access: 4 items
  // for an absorber or multilayer entry, 6 for Matrix, whose last two items are the angles.
  if (list.size() >= needed) return true;
  return fail("%s has %zu items where at least %zu are needed\n", key, list.size(), needed);
}

// Appends the layer that an active attenuator-style list describes
// (active flag, material, density, thickness).
bool append_listed_layer(GKeyFile *file, const std::vector<std::string> &list, const char *key, LayerList &layers) {
  if (!enough_items(list, 4, key)) return false;
  // An inactive entry counts as success and adds nothing, so a true result does not mean that the
  // list grew.
  if (item_int(list[0]) != 1) return true;
  layers.layers().push_back(qel_layer{});
  // Points into the vector, so nothing may be appended to the list while slot is in use: a
  // reallocation would leave it dangling.
  qel_layer *slot = &layers.layers().back();
  std::string material = list[1];
  // With alloc set to 0 the composition is written into the zeroed slot instead of a new layer. On
  // failure the slot is removed again, so that no empty layer stays behind in the list.
  if (get_composition(file, material.data(), &slot, 0) == 0) {
    layers.layers().pop_back();
    return false;
  }
  // Density and thickness are set after the composition has been copied in, so that the values
  // from the list are the ones that remain.
  slot->density = item_double(list[2]);
  slot->thickness = item_double(list[3]);
  return true;
}

// Copies a vector into a GLib array for the C records, where g_free releases it. An empty vector
// gives a null pointer, so readers must go by the count stored next to the array. The element type
// has to be plain data, because the new memory is raw and is filled by assignment.
template <typename T>
T *new_array(const std::vector<T> &values) {
  if (values.empty()) return nullptr;
  T *array = g_new(T, values.size());
  std::copy(values.begin(), values.end(), array);
  return array;
}

bool contains(const std::vector<int> &values, int value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool layer_has(const qel_layer &layer, int Z) { return std::find(layer.Z, layer.Z + layer.n_elements, Z) != layer.Z + layer.n_elements; }

bool read_areas(GKeyFile *file, const std::string &symbol, const char *first, const char *second, double &area) {
  area = 0.0;
  for (const char *line : {first, second}) {
    for (const char *suffix : {"", " Si_KL3esc", " Si_KM3esc"}) {
      const std::string group = "result." + symbol + " " + line + suffix;
      area += double_value(file, group, "fitarea").value_or(0.0);
    }
  }
  return true;
}

// The quantification set-up: the matrix reference element and the elements
// to quantify.
bool read_quantification_setup(GKeyFile *file, qel_pymca &record, const LayerList &sample, int use_matrix_override,
                               int use_roi_normalization, bool &override_matrix) {
  // A missing key counts as 0, which means that no reference element is used.
  record.usematrix = int_value(file, "result.config.concentrations", "usematrix").value_or(0);
  if (use_roi_normalization && record.usematrix == 0)
    return fail(
        "Inconsistency detected: --enable-roi-normalization requires the option \"From matrix composition\" to be "
        "selected in PyMca\n");
  // ilay_pymca still counts from 1 here; import lowers it only later. read_multilayer_composition
  // has already checked that it lies within the sample, which makes this index valid.
  const qel_layer &quantified = sample.layers()[static_cast<std::size_t>(record.ilay_pymca - 1)];
  if (record.usematrix == 1) {
    auto reference = string_value(file, "result.config.concentrations", "reference");
    // Without a reference element the matrix cannot be anchored.
    if (!reference) return fail("The matrix reference element is missing in result.config.concentrations\n");
    const std::string symbol = strip(*reference);
    if (symbol == "Auto")
      return fail(
          "When using ROI normalization, the \"The matrix reference element\" has to be different from Auto\n");
    record.reference = atomic_number(symbol);
    if (record.reference < 1) return fail("Invalid Matrix reference element detected.\n");
    // The reference has to occur in the layer of interest itself; finding it in another layer of
    // the sample is not enough.
    if (!layer_has(quantified, record.reference)) {
      std::fprintf(stderr, "Reference element %s is not part of the matrix composition\n", symbol.c_str());
      record.reference = 0;
      return false;
    }
    if (quantified.n_elements < 2)
      return fail(
          "Matrix layer of interest must consist of at least two elements when --enable-roi-normalization is "
          "used\n");
  }

  // The ignore list must have been read before this point, or nothing would be left out. With no
  // ignored elements the pointer is null and the count 0, which gives an empty vector.
  std::vector<int> ignored(record.ignore_elements, record.ignore_elements + record.n_ignore_elements);
  std::vector<int> quant;
  override_matrix = false;
  for (int i = 0; i < record.n_peaks; i++) {
    const int Z = record.z_arr[i];
    // Written as a negated comparison so that a NaN area is dropped as well as a zero or negative
    // one.
    if (!(record.k_alpha[i] + record.l_alpha[i] > 0.0)) continue;
    // The reference element anchors the matrix and is therefore not quantified itself.
    if (record.usematrix != 0 && Z == record.reference) continue;
    if (contains(ignored, Z)) continue;
    bool skipped = false;
    // An element that occurs in a layer other than the quantified one is left out. One that occurs
    // only in the quantified layer is left out too, unless use_matrix_override is 1. An element
    // found in no layer is quantified.
    for (int l = 0; l < sample.size() && !skipped; l++) {
      if (!layer_has(sample.layers()[static_cast<std::size_t>(l)], Z)) continue;
      if (use_matrix_override == 1 && l == record.ilay_pymca - 1) {
        override_matrix = true;
      } else {
        override_matrix = false;
        skipped = true;
      }
    }
    if (!skipped) quant.push_back(Z);
  }
  std::sort(quant.begin(), quant.end());
  record.n_z_arr_quant = static_cast<int>(quant.size());
  record.z_arr_quant = new_array(quant);
  return true;
}

// Fills the general section, with 100000 photons per interval and per line as defaults. The
// strings are allocated even though they are empty, so that the record owns them like any others.
bool read_general(GKeyFile *file, qel_general &general) {
  general.version = 1.0f;
  general.outputfile = g_strdup("");
  general.comments = g_strdup("");
  general.n_photons_interval = 100000;
  general.n_photons_line = 100000;
  // The presence test separates two cases that int_value alone would merge: an absent key keeps
  // the default, while a key that is present but unreadable or below 1 ends the import.
  if (g_key_file_has_key(file, "xrfmc.setup", "histories", nullptr)) {
    auto histories = int_value(file, "xrfmc.setup", "histories");
    if (!histories || *histories < 1)
      return fail("histories key in xrfmc.setup must be a strictly positive integer... Fatal error\n");
    general.n_photons_line = *histories;
  }
  // Unlike histories this key has no default, so leaving it out is an error.
  auto interactions = int_value(file, "xrfmc.setup", "nmax_interaction");
  if (!interactions || *interactions < 1)
    return fail("Maximum number of interactions must be at least one... Fatal error\n");
  general.n_interactions_trajectory = *interactions;
  return true;
}

// The rules the input reader applies to excitation lines.
bool excitation_acceptable(const qel_excitation &excitation) {
  for (int i = 0; i < excitation.n_discrete; i++) {
    const double energy = excitation.discrete[i].energy;
    if (energy > max_energy_keV)
      return fail("Excitation energy %g keV is above the supported maximum of %g keV\n", energy, max_energy_keV);
    // Comparing neighbours is enough because read_excitation_spectrum has sorted the lines by
    // energy; in an unsorted list duplicates that are not adjacent would slip through.
    if (i > 0 && std::fabs(energy - excitation.discrete[i - 1].energy) <= energy_tolerance_keV)
      return fail("Duplicate excitation energy %g keV in the flagged energies of the fit\n", energy);
  }
  return true;
}

// The larger of the channels that hold the excitation and 1.1 times the
// fit region.
bool channel_count(GKeyFile *file, const qel_excitation &excitation, qel_detector &detector) {
  auto xmax = config_double(file, "fit", "xmax");
  // With at least one line present, the last index used below is valid.
  if (!xmax || excitation.n_discrete < 1) return false;
  // The gain is a divisor further down. The negated test also refuses NaN.
  if (!(detector.gain > 0.0)) return fail("Detector gain must be positive... Fatal error\n");
  // The lines are sorted, so the last one has the highest energy.
  const double last_energy = excitation.discrete[excitation.n_discrete - 1].energy;
  // Gives the channel in which the highest energy falls, plus ten percent. With zero 0, gain 0.02
  // and a highest line of 20 keV this is about 1100; a fit region ending at 1200 gives 1320, and
  // the larger value is used.
  const double from_energy = std::trunc((last_energy - detector.zero) * 1.1 / detector.gain);
  const double from_region = std::trunc(1.1 * *xmax);
  const double channels = std::max(from_energy, from_region);
  // The range is tested while the value is still a double, since converting a NaN or a value too
  // large for int is undefined.
  if (!(channels >= 1.0 && channels <= max_nchannels))
    return fail("The detector calibration and fit region give %g channels: at most %g are supported\n", channels,
                max_nchannels);
  detector.nchannels = static_cast<int>(channels);
  return true;
}

// Sums the measured counts over the fit region into sum_xmin_xmax. The values in ydata are taken
// from the start of the list and not from position xmin, so the list is expected to begin at the
// fit region.
bool read_fit_region(GKeyFile *file, qel_pymca &record) {
  record.xmin = int_value(file, "result.config.fit", "xmin").value_or(0);
  record.xmax = int_value(file, "result.config.fit", "xmax").value_or(0);
  if (record.xmin < 0 || record.xmax < record.xmin)
    return fail("Invalid fit region in result.config.fit: xmin %i, xmax %i\n", record.xmin, record.xmax);
  auto ydata = string_value(file, "result", "ydata");
  if (!ydata) return fail("Could not find ydata key in result\n");
  // The split stops at 100000 tokens, with the remaining text left in the last one, so a longer
  // list does not give more items than that.
  std::unique_ptr<gchar *, decltype(&g_strfreev)> items(g_strsplit(ydata->c_str(), " ", 100000), g_strfreev);
  // Token 0 is not a value that is summed, which is why one item more than the number of channels
  // is required. For xmin 100 and xmax 102 this is 4: tokens 1 to 3 hold the three channels.
  const long needed = static_cast<long>(record.xmax) - record.xmin + 2;
  if (static_cast<long>(g_strv_length(items.get())) < needed)
    return fail("ydata in result holds fewer values than the fit region from channel %i to %i\n", record.xmin,
                record.xmax);
  record.sum_xmin_xmax = 0.0;
  for (long i = 1; i < needed; i++) record.sum_xmin_xmax += item_double(items.get()[i]);
  return true;
}

// A missing key means that no element is ignored, whereas an unknown symbol ends the import. The
// numbers serve only for comparison with the peaks, so they are not held to the limit of 94.
bool read_ignored_elements(GKeyFile *file, qel_pymca &record) {
  std::vector<int> ignored;
  for (const std::string &item : list_value(file, "xrfmc.setup", "ignore_elements").value_or(std::vector<std::string>{})) {
    const std::string symbol = strip(item);
    const int Z = atomic_number(symbol);
    if (Z < 1) return fail("Invalid chemical symbol %s found in ignore_elements\n", symbol.c_str());
    ignored.push_back(Z);
  }
  record.n_ignore_elements = static_cast<int>(ignored.size());
  record.ignore_elements = new_array(ignored);
  return true;
}

// Replaces the quantified elements of the quantified layer by one element
// of similar atomic number that is not quantified.
bool override_matrix_layer(qel_layer &layer, const qel_pymca &record) {
  // Splits the layer in two: elements that are quantified are merged into a total weight and a
  // weighted mean Z, the others are carried over unchanged.
  std::vector<int> quant(record.z_arr_quant, record.z_arr_quant + record.n_z_arr_quant);
  std::vector<int> kept_Z;
  std::vector<double> kept_weight;
  double sum = 0.0, weighted_Z = 0.0;
  int overridden = 0;
  for (int i = 0; i < layer.n_elements; i++) {
    if (contains(quant, layer.Z[i])) {
      sum += layer.weight[i];
      weighted_Z += layer.Z[i] * layer.weight[i];
      overridden++;
    } else {
      kept_Z.push_back(layer.Z[i]);
      kept_weight.push_back(layer.weight[i]);
    }
  }
  // Guards the division below and catches a layer in which nothing is quantified.
  if (overridden == 0 || !(sum > 0.0))
    return fail("Error in matrix override function: no elements were found that could be overridden\n");
  // The mean is rounded to the nearest integer, halves upwards. Fe (26) and Cu (29) with weights
  // of 0.5 each give 27.5, hence 28.
  const int average = static_cast<int>(std::lround(weighted_Z / sum));
  std::printf("Matrix element start value: %i\n", average);
  // Limits the search to at most six steps to either side, and to fewer near 10. For a start value
  // of 15 the distance is 5, so the candidates run from 11 to 19.
  const int distance = std::min(std::abs(average - 10), 7);
  int replacement = 0;
  if (distance <= 1) {
    replacement = average - 1;
  } else {
    // Goes outwards from the start value, trying the higher neighbour before the lower one, and
    // ends at the first that is not quantified. In the example of Fe and Cu with start value 28,
    // 29 is taken, so 27 is chosen. The start value itself is not tried.
    for (int i = 1; i < distance && replacement == 0; i++) {
      if (!contains(quant, average + i))
        replacement = average + i;
      else if (!contains(quant, average - i))
        replacement = average - i;
    }
  }
  // Covers both a search without result, which leaves 0, and a candidate outside the supported
  // elements.
  if (replacement < 1 || replacement > max_atomic_number)
    return fail("Matrix override: search for alternative matrix elements produced no results\n");
  kept_Z.push_back(replacement);
  kept_weight.push_back(sum * 0.5);
  // The old arrays can go because the values to keep are already copied into the vectors. They are
  // replaced together with n_elements so that count and arrays stay in step.
  g_free(layer.Z);
  g_free(layer.weight);
  layer.n_elements = static_cast<int>(kept_Z.size());
  layer.Z = new_array(kept_Z);
  layer.weight = new_array(kept_weight);
  std::printf("Matrix adjusted with one element: %i\n", replacement);
  return true;
}

}  // namespace

// Frees the record along with the seven arrays it owns. g_free ignores null pointers, so a record
// that was abandoned halfway can be passed as well, provided it was allocated zeroed. A new array
// member has to be added to this list.
void free_pymca(qel_pymca *record) {
  if (record == nullptr) return;
  for (void *array : {static_cast<void *>(record->z_arr), static_cast<void *>(record->k_alpha),
                      static_cast<void *>(record->l_alpha), static_cast<void *>(record->z_arr_quant),
                      static_cast<void *>(record->z_arr_pymca_conc), static_cast<void *>(record->weight_arr_pymca_conc),
                      static_cast<void *>(record->ignore_elements)})
    g_free(array);
  g_free(record);
}

namespace {

// Runs the readers in dependency order: sample, peak areas, absorbers, geometry, detector,
// excitation, ignored elements and quantification set-up, then builds the input record and, for a
// quantification, completes the fit record. Results stay in owning pointers and reach the caller's
// pointers only at the two successful exits. With use_single_run the parts that concern the fit
// are skipped and only the input is handed out.
int import(char *pymca_file, qel_input **input_out, qel_pymca **pymca_out, int use_matrix_override,
           int use_roi_normalization, int use_single_run) {
  // Owns the file until import returns; kf below is only a plain pointer for the C functions.
  std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
  GError *error = nullptr;
  if (!g_key_file_load_from_file(file.get(), pymca_file, G_KEY_FILE_NONE, &error)) {
    std::fprintf(stderr, "Could not parse file %s\n", pymca_file);
    std::fprintf(stderr, "Error message: %s\n", error->message);
    g_error_free(error);
    return 0;
  }
  GKeyFile *kf = file.get();
  // GLib splits lists at semicolons by default, while this format uses commas, so the separator
  // must be set before the first list is read.
  g_key_file_set_list_separator(kf, ',');
  // Zeroed memory matters here: arrays not filled yet are null and their counts 0 if the import
  // stops early.
  PymcaPtr record(g_new0(qel_pymca, 1));

  // The layer to quantify counts from 1. In a single run it is not read and stays 0, and the code
  // that indexes by it is skipped.
  if (!use_single_run) {
    auto layer = int_value(kf, "xrfmc.setup", "layer");
    if (!layer || *layer < 1) {
      std::printf("Found invalid value for xrfmc.setup:layer\nMust be greater or equal to 1\n");
      return 0;
    }
    record->ilay_pymca = *layer;
  }

  LayerList sample;
  {
    std::fill(std::begin(record->flags), std::end(record->flags), 0);
    qel_layer *layers = nullptr;
    int n_layers = 0;
    int reference_layer = 0;
    const int read = read_multilayer_composition(kf, &layers, &n_layers, record->flags, record->ilay_pymca,
                                                 use_single_run, &reference_layer);
    // The structures are copied and just the outer array is freed below, because sample now holds
    // the element arrays inside them. This comes before the result is tested, since the reader
    // hands back the layers it had finished even when it fails.
    for (int i = 0; i < n_layers; i++) sample.layers().push_back(layers[i]);
    g_free(layers);
    if (read == 0) return 0;
  }
  // The peaks have to be known before read_quantification_setup, which picks the elements to
  // quantify from them.
  if (!use_single_run && get_peak_areas(kf, record.get()) == 0) return 0;

  LayerList detector_path, beam_path, crystal;
  // Each list is paired with the kind that selects its entries, so one loop can fill all three in
  // the same way. The members are references, so the loop fills the lists declared above.
  const struct {
    LayerList &list;
    int kind;
  } absorber_kinds[] = {{detector_path, ABSORBER_DETECTOR}, {beam_path, ABSORBER_BEAM}, {crystal, ABSORBER_CRYSTAL}};
  for (const auto &[list, kind] : absorber_kinds) {
    qel_layer *layers = nullptr;
    int n_layers = 0;
    const int read = read_absorbers(kf, &layers, &n_layers, kind);
    for (int i = 0; i < n_layers; i++) list.layers().push_back(layers[i]);
    g_free(layers);
    if (read == 0) return 0;
  }
  // Reached both when the Detector entry is missing and when it is inactive, because
  // read_absorbers treats neither as an error.
  if (crystal.size() == 0) return fail("Detector contains no detector crystal. Define a Detector layer in PyMCA\n");

  GeometryPtr geometry;
  DetectorPtr detector;
  ExcitationPtr excitation;
  {
    qel_geometry *g = nullptr;
    const int read = read_geometry(kf, &g);
    // The pointer is taken over before the result is tested, so that whatever the reader handed
    // out is owned on the failure path too.
    geometry.reset(g);
    if (read == 0) return 0;
    qel_detector *d = nullptr;
    const int read_detector = read_detector_params(kf, &d);
    detector.reset(d);
    if (read_detector == 0) return 0;
    qel_excitation *e = nullptr;
    // The detector is passed along because the live time is stored with the excitation settings in
    // the file but belongs to the detector record.
    const int read_excitation = read_excitation_spectrum(kf, &e, detector.get());
    excitation.reset(e);
    if (read_excitation == 0) return 0;
    if (!excitation_acceptable(*excitation)) return 0;
  }

  // Must precede the quantification set-up, which leaves these elements out.
  if (!read_ignored_elements(kf, *record)) return 0;
  bool override_matrix = false;
  if (!use_single_run &&
      !read_quantification_setup(kf, *record, sample, use_matrix_override, use_roi_normalization, override_matrix))
    return 0;

  // Allocated zeroed, so that the sections and layer lists not yet attached are null if one of the
  // next steps fails.
  InputRecordPtr input(g_new0(qel_input, 1));
  input->general = g_new0(qel_general, 1);
  input->composition = g_new0(qel_composition, 1);
  input->absorbers = g_new0(qel_absorbers, 1);
  input->geometry = geometry.release();
  input->excitation = excitation.release();
  input->detector = detector.release();
  // From here the record owns everything it points to.
  if (!read_general(kf, *input->general)) return 0;
  input->composition->layers = sample.release(input->composition->n_layers);
  input->composition->reference_layer = 1;
  input->absorbers->exc_layers = beam_path.release(input->absorbers->n_exc_layers);
  input->absorbers->det_layers = detector_path.release(input->absorbers->n_det_layers);
  input->detector->crystal_layers = crystal.release(input->detector->n_crystal_layers);
  // Needs the calibration as well as the sorted excitation lines, hence its place after both are
  // attached.
  if (!channel_count(kf, *input->excitation, *input->detector)) return 0;

  if (use_single_run) {
    *input_out = input.release();
    // The fit record is freed on return and pymca_out keeps the null set by qel_read_input_pymca.
    return 1;
  }

  if (!read_fit_region(kf, *record)) return 0;
  if (read_scatter_intensity(kf, record.get()) == 0) return 0;
  if (read_pymca_concentrations(kf, record.get()) == 0) return 0;
  // Changes the layer number from counting from 1 to counting from 0, so layer 1 becomes index 0.
  // The steps above that subtract 1 themselves must run before this line, and the override below
  // relies on the new form.
  record->ilay_pymca--;
  if (override_matrix &&
      !override_matrix_layer(input->composition->layers[record->ilay_pymca], *record))
    return 0;
  *input_out = input.release();
  *pymca_out = record.release();
  return 1;
}

}  // namespace

}  // namespace qel::pymca

using namespace qel::pymca;

extern "C" {

// The entry point for C callers: returns 1 on success and 0 on failure. Both outputs are cleared
// first, so after a failure they are null and there is nothing to free. After a successful single
// run the input is set while pymca_input remains null.
int qel_read_input_pymca(char *pymca_file, qel_input **input, qel_pymca **pymca_input, int use_matrix_override,
                         int use_roi_normalization, int use_single_run) {
  *input = nullptr;
  *pymca_input = nullptr;
  return import(pymca_file, input, pymca_input, use_matrix_override, use_roi_normalization, use_single_run);
}

// Turns a material name or a chemical formula into a layer sorted by Z. A name that is defined as
// a material in the file is mixed from its compounds; anything else is parsed as a formula. With
// alloc equal to 1 the caller receives a new layer through the pointer, otherwise the result is
// copied into the layer that the pointer already refers to.
int get_composition(GKeyFile *pymcaFile, char *compositionString, qel_layer **layer, int alloc) {
  const std::string name = strip_leading(compositionString);
  std::optional<std::string> group;
  // The materials stored with the fit result take precedence over those at the top level. Because
  // both are tried before the formula parser, a defined material hides a formula of the same name.
  for (const std::string &candidate : {"result.config.materials." + name, "materials." + name})
    if (g_key_file_has_group(pymcaFile, candidate.c_str())) {
      group = candidate;
      break;
    }

  CompoundPtr compound;
  if (!group) {
    compound = parse_compound(name);
    if (!compound) return 0;
  } else {
    GError *error = nullptr;
    gsize n_fractions = 0, n_compounds = 0;
    gdouble *fractions = g_key_file_get_double_list(pymcaFile, group->c_str(), "CompoundFraction", &n_fractions, &error);
    if (fractions == nullptr) {
      std::fprintf(stderr, "Error parsing compoundfractions\nGLib error message: %s\n", error->message);
      g_error_free(error);
      return 0;
    }
    // The guard is set up right after the null test, so the later returns release the array.
    std::unique_ptr<gdouble, decltype(&g_free)> fraction_guard(fractions, g_free);
    gchar **compounds = g_key_file_get_string_list(pymcaFile, group->c_str(), "CompoundList", &n_compounds, &error);
    if (compounds == nullptr) {
      std::fprintf(stderr, "Error parsing compoundlist\nGLib error message: %s\n", error->message);
      g_error_free(error);
      return 0;
    }
    std::unique_ptr<gchar *, decltype(&g_strfreev)> compound_guard(compounds, g_strfreev);
    // Fractions and compounds are matched by position, so the loop below depends on equal lengths.
    if (n_fractions != n_compounds) return fail("CompoundList and CompoundFractions have different lengths\n");
    if (n_compounds == 0) return fail("CompoundList of material %s is empty\n", name.c_str());
    compound = parse_compound(strip_leading(compounds[0]));
    if (!compound) return 0;
    for (gsize i = 1; i < n_compounds; i++) {
      CompoundPtr next = parse_compound(strip_leading(compounds[i]));
      if (!next) return 0;
      // Mixes one compound at a time. The first step weights the first compound by its fraction;
      // after that the mixture enters with 1.0, because its parts already carry their fractions.
      // For fractions 0.5, 0.3 and 0.2 the calls use the pairs (0.5, 0.3) and (1.0, 0.2). The new
      // mixture is computed before reset frees the old one, so passing the old one as an argument
      // is valid.
      compound.reset(pht::add_compound_data(*compound, i == 1 ? fractions[0] : 1.0, *next, fractions[i]));
      if (!compound) return fail("Could not mix the compounds of material %s\n", name.c_str());
    }
  }
  if (!elements_supported(*compound, name)) return 0;

  qel_layer *made = compoundData2qel_layer(compound.get());
  // Sorted before it is handed out or copied, so both ways of returning the layer give the same
  // order.
  sort_layer(*made);
  if (alloc == 1) {
    *layer = made;
    return 1;
  }
  // The target gets its own copy, so the temporary layer is released in two steps: first its
  // contents, then the structure.
  qel_copy_layer2(made, *layer);
  qel_free_layer(made);
  g_free(made);
  return 1;
}

// Reads the sample from the Matrix entry, either as one material or as the active layers of a
// multilayer, and marks the elements of the quantified layer in flags. Layers already in the
// caller's array are taken over and stay at the front, so the array must be GLib memory or null
// with a count of 0.
int read_multilayer_composition(GKeyFile *pymcaFile, qel_layer **multilayer_layers, int *n_multilayer_layers,
                                int flags[100], int ilay_pymca, int use_single_run, int *reference_layer) {
  LayerList layers;
  for (int i = 0; i < *n_multilayer_layers; i++) layers.layers().push_back((*multilayer_layers)[i]);
  g_free(*multilayer_layers);
  *multilayer_layers = nullptr;
  *n_multilayer_layers = 0;
  // Each return after this point goes through here, failures included; otherwise the layers taken
  // from the caller would not get back to them.
  const auto hand_back = [&](int result) {
    *multilayer_layers = layers.release(*n_multilayer_layers);
    return result;
  };

  auto matrix = config_list(pymcaFile, "attenuators", "Matrix");
  if (!matrix) return hand_back(fail("No Matrix reference found in model... Fatal error\n"));
  if (!enough_items(*matrix, 6, "Matrix")) return hand_back(0);
  // The sample itself has to be active, whereas an inactive layer inside a multilayer is merely
  // skipped.
  if (item_int((*matrix)[0]) != 1) return hand_back(fail("Matrix layer inactive... Fatal error\n"));

  const std::string material = strip((*matrix)[1]);
  if (material != "MULTILAYER") {
    qel_layer *made = nullptr;
    std::string name = material;
    if (get_composition(pymcaFile, name.data(), &made, 1) == 0) return hand_back(0);
    made->density = item_double((*matrix)[2]);
    made->thickness = item_double((*matrix)[3]);
    // Copies the structure with its pointers, so only the shell is freed afterwards; freeing the
    // contents as well would leave the list with dangling arrays.
    layers.layers().push_back(*made);
    g_free(made);
    *reference_layer = 1;
  } else {
    auto reference = config_string(pymcaFile, "multilayer", "ReferenceLayer");
    if (!reference) std::fputs("Could not find reference for ReferenceLayer... Assuming first layer\n", stderr);
    bool matched = false;
    *reference_layer = 1;
    // The keys Layer0 to Layer9 must all be present, even those of inactive layers. Only active
    // ones are added, so positions in the result can differ from the key numbers: with Layer0 and
    // Layer2 active, Layer2 is the second layer.
    for (int i = 0; i < 10; i++) {
      const std::string key = "Layer" + std::to_string(i);
      auto list = config_list(pymcaFile, "multilayer", key.c_str());
      if (!list) return hand_back(fail("Could not find key %s in multilayer... Fatal error", key.c_str()));
      if (!enough_items(*list, 4, key.c_str())) return hand_back(0);
      if (item_int((*list)[0]) != 1) continue;
      if (reference && !matched && *reference == key) {
        matched = true;
        *reference_layer = layers.size();
      }
      if (!append_listed_layer(pymcaFile, *list, key.c_str(), layers)) return hand_back(0);
    }
    if (reference && !matched) std::fputs("ReferenceLayer was not active... Assuming first layer\n", stderr);
  }

  if (!use_single_run) {
    // Compares against the active layers, since only these are in the list. It protects the index
    // in the next statement and those in import.
    if (layers.size() < ilay_pymca)
      return hand_back(fail(
          "Invalid value for xrfmc.setup.layer found\nMust be less or equal than the number of layers in Matrix\n"));
    const qel_layer &quantified = layers.layers()[static_cast<std::size_t>(ilay_pymca - 1)];
    // The entries are only set, not cleared, so the caller has to pass an array of zeros. The
    // index stays in range because get_composition admits no Z above 94.
    for (int i = 0; i < quantified.n_elements; i++) flags[quantified.Z[i]] = 1;
  }
  return hand_back(1);
}

// Collects for each configured element the K-alpha and L-alpha areas of the fit and stores them as
// parallel arrays sorted by Z. The record is changed only after all elements have been read, so a
// failure leaves its previous arrays in place.
int get_peak_areas(GKeyFile *pymcaFile, qel_pymca *pymca_input) {
  gsize n_keys = 0;
  std::unique_ptr<gchar *, decltype(&g_strfreev)> keys(
      g_key_file_get_keys(pymcaFile, "result.config.peaks", &n_keys, nullptr), g_strfreev);
  if (!keys || n_keys == 0) return fail("No peaks were configured for the fit: aborting\n");

  // Keeps an element and its areas together while sorting; the record itself wants three separate
  // arrays.
  struct Peak {
    int Z;
    double k_alpha;
    double l_alpha;
  };
  std::vector<Peak> peaks;
  for (gsize e = 0; e < n_keys; e++) {
    const std::string symbol = strip(keys.get()[e]);
    const int Z = atomic_number(symbol);
    if (Z < 1 || Z > max_atomic_number)
      return fail("Invalid chemical symbol %s found in result.config.peaks\n", symbol.c_str());
    auto lines = list_value(pymcaFile, "result.config.peaks", keys.get()[e]);
    // A set drops repeated groups and makes the tests below independent of their order in the
    // file.
    std::set<std::string> groups;
    for (const std::string &item : lines.value_or(std::vector<std::string>{}))
      if (!strip(item).empty()) groups.insert(strip(item));
    if (groups.empty())
      return fail("Element %s appears to have no peaks configured although mentioned in result.config.peaks\n",
                  symbol.c_str());
    if (groups.count("M")) std::printf("M-lines are not yet supported...\n");
    const bool K = groups.count("K"), Ka = groups.count("Ka"), Kb = groups.count("Kb");
    const bool L = groups.count("L"), L1 = groups.count("L1"), L2 = groups.count("L2"), L3 = groups.count("L3");
    const char *k_lines[2];
    // The K lines were fitted either as one group or as Ka and Kb apart, and the group names in
    // the result differ accordingly. Ka without Kb, or K together with one of them, is refused.
    // With no K group at all the second branch applies, and its groups, if absent, give area 0.
    if (K && !Ka && !Kb) {
      k_lines[0] = "K.KL3", k_lines[1] = "K.KL2";
    } else if (!K && Ka == Kb) {
      k_lines[0] = "Ka.KL3a", k_lines[1] = "Ka.KL2a";
    } else {
      return fail("Invalid combination of K-lines detected for element %s\n", symbol.c_str());
    }
    const char *l_lines[2];
    // The same scheme for the L lines: either L alone, or L1, L2 and L3 all present or all absent.
    // L3 by itself is refused.
    if (L && !L1 && !L2 && !L3) {
      l_lines[0] = "L.L3M5*", l_lines[1] = "L.L3M4*";
    } else if (!L && L1 == L2 && L2 == L3) {
      l_lines[0] = "L3.L3M5", l_lines[1] = "L3.L3M4";
    } else {
      return fail("Invalid combination of L-lines detected for element %s\n", symbol.c_str());
    }
    Peak peak{Z, 0.0, 0.0};
    read_areas(pymcaFile, symbol, k_lines[0], k_lines[1], peak.k_alpha);
    read_areas(pymcaFile, symbol, l_lines[0], l_lines[1], peak.l_alpha);
    peaks.push_back(peak);
  }
  // Sorting puts equal elements side by side, which the duplicate test after it needs.
  std::stable_sort(peaks.begin(), peaks.end(), [](const Peak &a, const Peak &b) { return a.Z < b.Z; });
  for (std::size_t i = 1; i < peaks.size(); i++)
    if (peaks[i].Z == peaks[i - 1].Z)
      return fail("Element %s is configured twice in result.config.peaks\n", symbol_of(peaks[i].Z).c_str());

  // Releases arrays from an earlier call; these pointers must therefore be null or GLib memory.
  g_free(pymca_input->z_arr);
  g_free(pymca_input->k_alpha);
  g_free(pymca_input->l_alpha);
  pymca_input->n_peaks = static_cast<int>(peaks.size());
  pymca_input->z_arr = g_new(int, peaks.size());
  pymca_input->k_alpha = g_new(double, peaks.size());
  pymca_input->l_alpha = g_new(double, peaks.size());
  for (std::size_t i = 0; i < peaks.size(); i++) {
    pymca_input->z_arr[i] = peaks[i].Z;
    pymca_input->k_alpha[i] = peaks[i].k_alpha;
    pymca_input->l_alpha[i] = peaks[i].l_alpha;
  }
  return 1;
}

// Appends the active layers of one kind to the caller's list, which is taken over and handed back
// as in read_multilayer_composition. A named entry that is missing is reported and skipped, while
// one that is too short or has an unreadable composition makes the call fail.
int read_absorbers(GKeyFile *pymcaFile, qel_layer **layers, int *n_layers, int kind) {
  LayerList list;
  for (int i = 0; i < *n_layers; i++) list.layers().push_back((*layers)[i]);
  g_free(*layers);
  *layers = nullptr;
  *n_layers = 0;
  const auto hand_back = [&](int result) {
    *layers = list.release(*n_layers);
    return result;
  };

  std::vector<std::string> names;
  switch (kind) {
    case ABSORBER_BEAM:
      names = {"BeamFilter0", "BeamFilter1"};
      break;
    case ABSORBER_CRYSTAL:
      names = {"Detector"};
      break;
    case ABSORBER_DETECTOR: {
      // Chooses the group whose keys are listed, with the one from the fit result first.
      const char *group = g_key_file_has_group(pymcaFile, "result.config.attenuators") ? "result.config.attenuators"
                          : g_key_file_has_group(pymcaFile, "attenuators")              ? "attenuators"
                                                                                         : nullptr;
      if (group == nullptr) return hand_back(fail("Could not find attenuators in inputfile... Aborting\n"));
      std::unique_ptr<gchar *, decltype(&g_strfreev)> keys(g_key_file_get_keys(pymcaFile, group, nullptr, nullptr),
                                                          g_strfreev);
      for (gchar **key = keys.get(); key != nullptr && *key != nullptr; key++) {
        const std::string name = *key;
        // Whatever is not the sample, the crystal or a beam filter counts as lying between sample
        // and detector, so absorbers need no fixed names.
        if (name != "Matrix" && name != "Detector" && name != "BeamFilter0" && name != "BeamFilter1")
          names.push_back(name);
      }
      break;
    }
    default:
      return hand_back(fail("Invalid kind detected in read_absorbers... Fatal error\n"));
  }
  for (const std::string &name : names) {
    auto entry = config_list(pymcaFile, "attenuators", name.c_str());
    if (!entry) {
      std::fprintf(stderr, "Could not find reference for %s... Looks suspicious\n", name.c_str());
      continue;
    }
    if (!append_listed_layer(pymcaFile, *entry, name.c_str(), list)) return hand_back(0);
  }
  return hand_back(1);
}

// Derives positions and directions from the two angles of the Matrix entry and the distances. The
// structure is handed out only after all checks, so on failure the caller's pointer is untouched.
int read_geometry(GKeyFile *pymcaFile, qel_geometry **geometry) {
  auto matrix = config_list(pymcaFile, "attenuators", "Matrix");
  if (!matrix) return fail("Could not find reference for %s... Aborting\n", "Matrix");
  if (!enough_items(*matrix, 6, "Matrix")) return 0;
  GeometryPtr g(g_new0(qel_geometry, 1));

  auto area = config_double(pymcaFile, "concentrations", "area");
  if (!area) return fail("Could not find reference for %s... Aborting\n", "area");
  if (!(*area > 0.0)) return fail("Detector area must be positive... Fatal error\n");
  g->area_detector = *area;
  g->d_sample_source = double_value(pymcaFile, "xrfmc.setup", "source_sample_distance").value_or(0.0);
  if (!(g->d_sample_source > 0.0)) return fail("Sample-source distance must be positive... Fatal error\n");
  g->collimator_height = double_value(pymcaFile, "xrfmc.setup", "collimator_height").value_or(0.0);
  if (!(g->collimator_height >= 0.0)) return fail("Collimator height must be greater or equal to zero... Fatal error\n");
  g->collimator_diameter = double_value(pymcaFile, "xrfmc.setup", "collimator_diameter").value_or(0.0);
  if (!(g->collimator_diameter >= 0.0))
    return fail("Collimator opening diameter must be greater or equal to zero... Fatal error\n");
  auto distance = config_double(pymcaFile, "concentrations", "distance");
  if (!distance) return fail("Could not find reference for %s... Aborting\n", "distance");
  if (!(*distance > 0.0)) return fail("Detector-sample distance must be positive... Fatal error\n");

  // Items 4 and 5 are the incoming and the outgoing angle in degrees; the trigonometric functions
  // need radians.
  const double a = item_double((*matrix)[4]) * pi / 180.0;
  const double b = item_double((*matrix)[5]) * pi / 180.0;
  if (a < 0.0 || b < 0.0) return fail("The incoming and outgoing angles must be positive... Fatal error\n");
  // Flips the surface normal where needed so that its z component is not negative, which happens
  // for incoming angles between 180 and 360 degrees.
  const double sign = std::sin(a) < 0.0 ? -1.0 : 1.0;
  g->n_sample_orientation[0] = 0.0;
  g->n_sample_orientation[1] = sign * std::cos(a);
  g->n_sample_orientation[2] = sign * std::sin(a);
  g->p_detector_window[0] = 0.0;
  // The sample lies on the z axis at the source distance and the detector window at the given
  // distance from it. For angles of 45 and 45 degrees, distance 2 and source distance 100, the
  // window is at about (0, -2, 100).
  g->p_detector_window[1] = -*distance * std::sin(a + b);
  g->p_detector_window[2] = *distance * std::cos(a + b) + g->d_sample_source;
  g->n_detector_orientation[0] = 0.0;
  // The opposite of the direction from sample to window, so the detector looks back at the sample;
  // in the example of 45 and 45 degrees this is about (0, 1, 0).
  g->n_detector_orientation[1] = std::sin(a + b);
  g->n_detector_orientation[2] = -std::cos(a + b);
  g->d_source_slit = double_value(pymcaFile, "xrfmc.setup", "slit_distance").value_or(0.0);
  g->slit_size_x = double_value(pymcaFile, "xrfmc.setup", "slit_width_x").value_or(0.0);
  g->slit_size_y = double_value(pymcaFile, "xrfmc.setup", "slit_width_y").value_or(0.0);
  *geometry = g.release();
  return 1;
}

// Prefers the calibration that the fit arrived at and falls back to the configured values if the
// list of fitted parameters is absent or has fewer than five items. The order of the first four is
// zero, gain, noise, fano. A gain that is not positive is refused later, in channel_count.
int read_detector_params(GKeyFile *pymcaFile, qel_detector **detector) {
  DetectorPtr d(g_new0(qel_detector, 1));
  auto fitted = list_value(pymcaFile, "result", "fittedpar");
  if (fitted && fitted->size() > 4) {
    d->zero = item_double((*fitted)[0]);
    d->gain = item_double((*fitted)[1]);
    d->noise = item_double((*fitted)[2]);
    d->fano = item_double((*fitted)[3]);
  } else {
    const struct {
      const char *key;
      double *field;
    } keys[] = {{"gain", &d->gain}, {"zero", &d->zero}, {"fano", &d->fano}, {"noise", &d->noise}};
    for (const auto &[key, field] : keys) {
      auto value = config_double(pymcaFile, "detector", key);
      if (!value) return fail("Could not find %s key in inputfile... Aborting\n", key);
      *field = *value;
    }
  }
  d->pulse_width = double_value(pymcaFile, "xrfmc.setup", "pulse_width").value_or(0.0);
  auto element = config_string(pymcaFile, "detector", "detele");
  if (!element) return fail("Could not find detele key in inputfile... Aborting\n");
  if (*element == "Si")
    d->detector_type = 0;
  else if (*element == "Ge")
    d->detector_type = 1;
  else
    return fail("Unsupported detector element detected. Choose either Si or Ge... Fatal error\n");
  *detector = d.release();
  return 1;
}

// Turns the flagged energies of the fit into discrete lines sorted by energy and stores the live
// time in the detector, which must already exist.
int read_excitation_spectrum(GKeyFile *pymcaFile, qel_excitation **excitation, qel_detector *detector) {
  const double P = double_value(pymcaFile, "xrfmc.setup", "p_polarisation").value_or(0.0);
  auto flux = config_double(pymcaFile, "concentrations", "flux");
  if (!flux) return fail("Could not find reference for %s... Aborting\n", "flux");
  auto time = config_double(pymcaFile, "concentrations", "time");
  if (!time) return fail("Could not find reference for %s... Aborting\n", "time");
  if (!(*flux > 0.0)) return fail("Flux must be a positive value... Fatal error\n");
  if (!(*time > 0.0)) return fail("Livetime must be a positive value... Fatal error\n");
  detector->live_time = *time;

  std::optional<std::vector<std::string>> lists[3];
  const char *keys[3] = {"energy", "energyweight", "energyflag"};
  for (int i = 0; i < 3; i++) {
    lists[i] = config_list(pymcaFile, "fit", keys[i]);
    if (!lists[i]) return fail("Could not find reference for %s... Aborting\n", keys[i]);
  }
  const auto &energies = *lists[0], &weights = *lists[1], &flags = *lists[2];
  // The three lists are read by common index, so they must have the same length.
  if (energies.size() != weights.size() || energies.size() != flags.size())
    return fail("Inconsistency detected in energy arrays length... Fatal error\n");
  double W = 0.0;
  // Only flagged lines enter the sum, so the flux is shared among the lines that are used and the
  // weights need not add up to 1.
  for (std::size_t i = 0; i < energies.size(); i++)
    if (item_int(flags[i]) != 0) W += item_double(weights[i]);
  if (!(W > 0.0)) return fail("Sum of flagged energy weights must be strictly positive... Fatal error\n");

  const double sigma_x = double_value(pymcaFile, "xrfmc.setup", "source_size_x").value_or(0.0);
  const double sigma_y = double_value(pymcaFile, "xrfmc.setup", "source_size_y").value_or(0.0);
  const double sigma_xp = double_value(pymcaFile, "xrfmc.setup", "source_diverg_x").value_or(0.0);
  const double sigma_yp = double_value(pymcaFile, "xrfmc.setup", "source_diverg_y").value_or(0.0);
  std::vector<qel_energy_discrete> lines;
  for (std::size_t i = 0; i < energies.size(); i++) {
    if (item_int(flags[i]) == 0) continue;
    qel_energy_discrete line{};
    line.energy = item_double(energies[i]);
    if (!(line.energy > 0.0)) return fail("A flagged energy turned out to be negative or zero... Fatal error\n");
    const double w = item_double(weights[i]);
    // Each line gets its share of the flux, split by the degree of polarisation P. For a flux of
    // 1e10 and weights 1 and 3, the first line receives 2.5e9: with P = 0 that is 1.25e9 in each
    // direction, with P = 1 all of it is horizontal.
    line.horizontal_intensity = *flux * w * (P + 1.0) * 0.5 / W;
    line.vertical_intensity = *flux * w * (1.0 - P) * 0.5 / W;
    line.sigma_x = sigma_x;
    line.sigma_y = sigma_y;
    line.sigma_xp = sigma_xp;
    line.sigma_yp = sigma_yp;
    line.distribution_type = QEL_DISCRETE_MONOCHROMATIC;
    line.scale_parameter = 0.0;
    lines.push_back(line);
  }
  // Later steps rely on this order: the duplicate test compares neighbours and channel_count takes
  // the last line as the highest.
  std::stable_sort(lines.begin(), lines.end(), [](auto &a, auto &b) { return a.energy < b.energy; });
  ExcitationPtr e(g_new0(qel_excitation, 1));
  e->n_discrete = static_cast<int>(lines.size());
  e->discrete = new_array(lines);
  *excitation = e.release();
  return 1;
}

// Finds the scatter peak with the largest area, escape peaks included, and records its energy and
// area. Without any scatter peak both stay 0, which is not an error.
int read_scatter_intensity(GKeyFile *pymcaFile, qel_pymca *pymca_input) {
  pymca_input->scatter_energy = 0.0;
  pymca_input->scatter_intensity = 0.0;
  auto parameters = list_value(pymcaFile, "result", "parameters");
  if (!parameters) return fail("Could not find parameters tag in pymca fit file\nAborting\n");
  for (const std::string &item : *parameters) {
    const std::string parameter = strip_leading(item);
    // Compares the first 12 characters, the length of "Scatter Peak", so numbered names match too.
    if (parameter.compare(0, 12, "Scatter Peak") != 0) continue;
    auto peaks = list_value(pymcaFile, "result." + parameter, "peaks");
    if (!peaks || peaks->empty()) return fail("Scatter Peak found but no peaks were defined\nAborting\n");
    const std::string peak_group = "result." + parameter + "." + strip_leading((*peaks)[0]);
    const double energy = double_value(pymcaFile, peak_group, "energy").value_or(0.0);
    double area = double_value(pymcaFile, peak_group, "fitarea").value_or(0.0);
    for (const std::string &escape : list_value(pymcaFile, "result." + parameter, "escapepeaks")
                                         .value_or(std::vector<std::string>{})) {
      const std::string escape_group = "result." + parameter + "." + strip_leading(escape) + "esc";
      area += double_value(pymcaFile, escape_group, "fitarea").value_or(0.0);
    }
    // The strict comparison keeps the first of several equal peaks and ignores those with area 0.
    if (area > pymca_input->scatter_intensity) {
      pymca_input->scatter_energy = energy;
      pymca_input->scatter_intensity = area;
    }
  }
  return 1;
}

// Takes over the mass fractions that PyMca calculated. The pointers are reset without being freed,
// so the record must not own such arrays yet. A file without concentrations succeeds with empty
// lists.
int read_pymca_concentrations(GKeyFile *pymcaFile, qel_pymca *pymca_input) {
  pymca_input->n_z_arr_pymca_conc = 0;
  pymca_input->z_arr_pymca_conc = nullptr;
  pymca_input->weight_arr_pymca_conc = nullptr;
  if (!g_key_file_has_group(pymcaFile, "concentrations")) {
    std::printf("No concentrations were calculated by PyMca... Using default values\n");
    return 1;
  }
  auto elements = list_value(pymcaFile, "concentrations", "elements");
  if (!elements) return fail("No elements key found in concentrations\nAborting\n");
  std::vector<int> Z;
  std::vector<double> weights;
  for (const std::string &item : *elements) {
    const std::string symbol = strip_leading(item);
    const int z = atomic_number(symbol);
    if (z < 1 || z > max_atomic_number)
      return fail("Invalid chemical symbol %s found in concentrations:elements\n", symbol.c_str());
    // The first line group with a positive fraction is used, K before Ka, L and La. The break
    // keeps an element quantified from both K and L lines from being entered twice. An element
    // without a positive fraction is left out, so the result can be shorter than the list in the
    // file.
    for (const char *line : {" K", " Ka", " L", " La"}) {
      const std::string key = symbol + line;
      const double fraction = double_value(pymcaFile, "concentrations.mass fraction", key.c_str()).value_or(0.0);
      if (fraction > 0.0) {
        Z.push_back(z);
        weights.push_back(fraction);
        break;
      }
    }
  }
  pymca_input->n_z_arr_pymca_conc = static_cast<int>(Z.size());
  pymca_input->z_arr_pymca_conc = new_array(Z);
  pymca_input->weight_arr_pymca_conc = new_array(weights);
  return 1;
}

}  // extern "C"
