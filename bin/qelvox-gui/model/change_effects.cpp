/*
 * Carries out one change on the input record it is given, in place. Typed fields are found through
 * a pointer to the member for the kind, layer kinds swap in copies from a working composition, and
 * energy kinds rebuild a list. For most energy changes the C array is copied into a vector,
 * altered there, sorted and stored back as a new GLib allocation, with pointer and count updated
 * together. Old data are freed before the replacement is copied in, so a source composition,
 * spectrum or record must not be the input's own.
 */
#include "model/change_effects.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "model/change_kind.h"
#include "model/input_fields.h"
#include "model/source_spectra.h"
#include "qel_aux.h"

// The output file is tried first, then the integer members, then the real ones; a null pointer
// from a lookup means the kind is not of that type. The text is not checked here, so one without a
// leading number would store 0. When false is returned the input is unchanged.
bool apply_field_text(qel_input &input, int kind, const std::string &text) {
  if (kind == OUTPUTFILE) {
    g_free(input.general->outputfile);
    input.general->outputfile = g_strdup(text.c_str());
    return true;
  }
  if (int32_t *count = count_member(&input, kind)) {
    *count = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return true;
  }
  if (double *real = real_member(&input, kind)) {
    *real = g_ascii_strtod(text.c_str(), nullptr);
    return true;
  }
  return false;
}

void apply_detector_type(qel_input &input, int detector_type) { input.detector->detector_type = detector_type; }
void apply_nchannels(qel_input &input, int nchannels) { input.detector->nchannels = nchannels; }

namespace {

// The array and count come in as references, so the owning record is updated directly. Each layer
// is released before the array, because g_free on the array alone would leak what the layers own.
// Both members are reset before the copy so that they do not refer to freed memory meanwhile.
void replace_layers(qel_layer *&layers, int &n_layers, qel_composition *working) {
  for (int i = 0; i < n_layers; i++) qel_free_layer(&layers[i]);
  g_free(layers);
  layers = nullptr;
  n_layers = 0;
  qel_copy_composition2abs_or_crystal(working, &layers, &n_layers);
}

// A null array or a count of 0 gives an empty vector. The result holds its own records, so the
// array may be freed afterwards.
template <typename Record>
std::vector<Record> as_vector(const Record *records, int n) {
  return n > 0 && records != nullptr ? std::vector<Record>(records, records + n) : std::vector<Record>();
}

// Sorted by energy with the library's comparison, stored back as a new
// array (none when empty).
template <typename Record>
void store_sorted(Record *&records, int &n, std::vector<Record> list, int (*compare)(const void *, const void *)) {
  // The library's three-way result is turned into the "less than" the sort needs. Being stable,
  // the sort leaves records that compare equal in the order they had in the list.
  std::stable_sort(list.begin(), list.end(),
                   [compare](const Record &a, const Record &b) { return compare(&a, &b) < 0; });
  g_free(records);
  // The records are copied byte by byte, which is only right while they are plain structs that own
  // no memory.
  records = list.empty() ? nullptr : static_cast<Record *>(g_memdup2(list.data(), sizeof(Record) * list.size()));
  n = static_cast<int>(list.size());
}

// New records are appended before sorting, so one that compares equal to an existing record lands
// after it.
template <typename Record>
void add_records(Record *&records, int &n, const std::vector<Record> &added,
                 int (*compare)(const void *, const void *)) {
  std::vector<Record> list = as_vector(records, n);
  list.insert(list.end(), added.begin(), added.end());
  store_sorted(records, n, std::move(list), compare);
}

// A row out of range changes no record. The edited record may move: with energies 10, 20, 30,
// setting row 0 to 25 gives 20, 25, 30, so row numbers held from before may no longer fit.
template <typename Record>
void edit_record(Record *&records, int &n, int row, const Record &record,
                 int (*compare)(const void *, const void *)) {
  std::vector<Record> list = as_vector(records, n);
  if (row >= 0 && row < n) list[row] = record;
  store_sorted(records, n, std::move(list), compare);
}

// Rows are positions in the list before the removal, so deleting 0 and 2 of four keeps 1 and 3.
// Repeated or out-of-range rows do no harm, and the order left needs no new sort.
template <typename Record>
void delete_records(Record *&records, int &n, const std::vector<int> &rows) {
  std::vector<Record> kept;
  for (int i = 0; i < n; i++) {
    if (std::find(rows.begin(), rows.end(), i) == rows.end()) kept.push_back(records[i]);
  }
  g_free(records);
  records = kept.empty() ? nullptr : static_cast<Record *>(g_memdup2(kept.data(), sizeof(Record) * kept.size()));
  n = static_cast<int>(kept.size());
}

// Both intensities take the same factor, which keeps their ratio. Energies do not change, so the
// list needs no sorting, but a row listed twice is scaled twice.
template <typename Record>
void scale_records(Record *records, int n, const std::vector<int> &rows, double factor) {
  for (int row : rows) {
    if (row < 0 || row >= n) continue;
    records[row].horizontal_intensity *= factor;
    records[row].vertical_intensity *= factor;
  }
}

}  // namespace

bool apply_layer_change(qel_input &input, int kind, qel_composition *working) {
  switch (kind) {
    // These kinds are listed singly because COMPOSITION_REFERENCE lies among them and must not
    // replace the layers.
    case COMPOSITION_ORDER:
    case COMPOSITION_DELETE:
    case COMPOSITION_ADD:
    case COMPOSITION_EDIT:
    case COMPOSITION_CUT:
    case COMPOSITION_PASTE:
      qel_free_composition(input.composition);
      qel_copy_composition(working, &input.composition);
      return true;
    case COMPOSITION_REFERENCE:
      input.composition->reference_layer = working->reference_layer;
      return true;
    default:
      break;
  }
  // This and the two tests below rely on each group's kinds being consecutive, from its ORDER to
  // its PASTE value. A kind inserted between them would be taken for a layer change.
  if (kind >= EXC_COMPOSITION_ORDER && kind <= EXC_COMPOSITION_PASTE) {
    replace_layers(input.absorbers->exc_layers, input.absorbers->n_exc_layers, working);
    return true;
  }
  if (kind >= DET_COMPOSITION_ORDER && kind <= DET_COMPOSITION_PASTE) {
    replace_layers(input.absorbers->det_layers, input.absorbers->n_det_layers, working);
    return true;
  }
  if (kind >= CRYSTAL_COMPOSITION_ORDER && kind <= CRYSTAL_COMPOSITION_PASTE) {
    replace_layers(input.detector->crystal_layers, input.detector->n_crystal_layers, working);
    return true;
  }
  return false;
}

void apply_discrete_add(qel_input &input, const std::vector<qel_energy_discrete> &lines) {
  qel_excitation *e = input.excitation;
  add_records(e->discrete, e->n_discrete, lines, qel_cmp_struct_qel_energy_discrete);
}

// An empty list clears the lines: the array becomes null and the count 0.
void apply_discrete_replace_all(qel_input &input, const std::vector<qel_energy_discrete> &lines) {
  qel_excitation *e = input.excitation;
  store_sorted(e->discrete, e->n_discrete, lines, qel_cmp_struct_qel_energy_discrete);
}

void apply_discrete_edit(qel_input &input, int row, const qel_energy_discrete &line) {
  qel_excitation *e = input.excitation;
  edit_record(e->discrete, e->n_discrete, row, line, qel_cmp_struct_qel_energy_discrete);
}

void apply_discrete_delete(qel_input &input, const std::vector<int> &rows) {
  delete_records(input.excitation->discrete, input.excitation->n_discrete, rows);
}

void apply_discrete_scale(qel_input &input, const std::vector<int> &rows, double factor) {
  scale_records(input.excitation->discrete, input.excitation->n_discrete, rows, factor);
}

void apply_continuous_add(qel_input &input, const std::vector<qel_energy_continuous> &points) {
  qel_excitation *e = input.excitation;
  add_records(e->continuous, e->n_continuous, points, qel_cmp_struct_qel_energy_continuous);
}

void apply_continuous_replace_all(qel_input &input, const std::vector<qel_energy_continuous> &points) {
  qel_excitation *e = input.excitation;
  store_sorted(e->continuous, e->n_continuous, points, qel_cmp_struct_qel_energy_continuous);
}

void apply_continuous_edit(qel_input &input, int row, const qel_energy_continuous &point) {
  qel_excitation *e = input.excitation;
  edit_record(e->continuous, e->n_continuous, row, point, qel_cmp_struct_qel_energy_continuous);
}

void apply_continuous_delete(qel_input &input, const std::vector<int> &rows) {
  delete_records(input.excitation->continuous, input.excitation->n_continuous, rows);
}

void apply_continuous_scale(qel_input &input, const std::vector<int> &rows, double factor) {
  scale_records(input.excitation->continuous, input.excitation->n_continuous, rows, factor);
}

// A generated spectrum may hold its entries out of order and the same
// energy twice; the input's lists may not.
void apply_excitation_replace(qel_input &input, qel_excitation *spectrum) {
  qel_free_excitation(input.excitation);
  qel_copy_excitation(spectrum, &input.excitation);
  qelvox_gui::sort_and_merge(*input.excitation);
}

// Only the spectrum's discrete lines are appended; its continuous part is not read. The joined
// list is stored unsorted, since sort_and_merge puts it in order afterwards.
void apply_excitation_add_discrete(qel_input &input, qel_excitation *spectrum) {
  qel_excitation *e = input.excitation;
  std::vector<qel_energy_discrete> list = as_vector(e->discrete, e->n_discrete);
  const std::vector<qel_energy_discrete> added = as_vector(spectrum->discrete, spectrum->n_discrete);
  list.insert(list.end(), added.begin(), added.end());
  g_free(e->discrete);
  e->discrete = list.empty() ? nullptr
                             : static_cast<qel_energy_discrete *>(g_memdup2(list.data(), sizeof(list[0]) * list.size()));
  e->n_discrete = static_cast<int>(list.size());
  qelvox_gui::sort_and_merge(*e);
}

// Each flag is tested on its own, so they combine: 5 replaces composition and excitation and
// leaves the rest.
void apply_import(qel_input &input, qel_input *from, int sections) {
  if (sections & 1) {
    qel_free_composition(input.composition);
    qel_copy_composition(from->composition, &input.composition);
  }
  if (sections & 2) {
    qel_free_geometry(input.geometry);
    qel_copy_geometry(from->geometry, &input.geometry);
  }
  if (sections & 4) {
    qel_free_excitation(input.excitation);
    qel_copy_excitation(from->excitation, &input.excitation);
  }
  if (sections & 32) {
    qel_free_detector(input.detector);
    qel_copy_detector(from->detector, &input.detector);
  }
  // Both absorber sides live in one record, so only the side named is freed and refilled inside
  // it, and the other side survives.
  if (sections & 8) {
    qel_free_exc_absorbers(input.absorbers);
    qel_copy_exc_absorbers(from->absorbers, input.absorbers);
  }
  if (sections & 16) {
    qel_free_det_absorbers(input.absorbers);
    qel_copy_det_absorbers(from->absorbers, input.absorbers);
  }
}
