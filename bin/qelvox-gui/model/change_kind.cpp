/*
 * Supplies the wording that describes a change, looked up by its kind. A constant table pairs
 * kinds with fixed phrases, and the lookup walks it until one matches, giving no value for a kind
 * without a row. The phrase for an import is built separately, because it contains a file name
 * that a fixed table cannot hold. No state is changed, so the two functions can be called in any
 * order.
 */
#include "model/change_kind.h"

#include <array>

#include "model/file_names.h"

namespace {

// The text points to a string literal, which lives as long as the program, so a row owns nothing
// and the table can be constexpr.
struct KindText {
  int kind;
  const char *text;
};

// Each row states its kind, so rows may be moved and gaps between kind values do no harm. A kind
// left out still compiles and simply has no description. Kinds with the same effect on the input
// keep separate phrases: COMPOSITION_ADD and COMPOSITION_EDIT both replace the whole sample, yet
// read differently here.
constexpr KindText descriptions[] = {
    {OUTPUTFILE, "selection of outputfile"},
    {N_PHOTONS_INTERVAL, "change of number of photons per interval"},
    {N_PHOTONS_LINE, "change of number of photons per line"},
    {N_INTERACTIONS_TRAJECTORY, "change of number of interactions per trajectory"},
    {COMPOSITION_ORDER, "change of composition ordering"},
    {COMPOSITION_REFERENCE, "change of reference layer"},
    {COMPOSITION_DELETE, "removal of layer"},
    {COMPOSITION_ADD, "addition of layer"},
    {COMPOSITION_EDIT, "editing of layer"},
    {COMPOSITION_CUT, "cutting of layer"},
    {COMPOSITION_PASTE, "pasting of layer"},
    {D_SAMPLE_SOURCE, "change of sample-source distance"},
    {N_SAMPLE_ORIENTATION_X, "change of sample orientation vector x"},
    {N_SAMPLE_ORIENTATION_Y, "change of sample orientation vector y"},
    {N_SAMPLE_ORIENTATION_Z, "change of sample orientation vector z"},
    {P_DETECTOR_WINDOW_X, "change of detector window position x"},
    {P_DETECTOR_WINDOW_Y, "change of detector window position y"},
    {P_DETECTOR_WINDOW_Z, "change of detector window position z"},
    {N_DETECTOR_ORIENTATION_X, "change of detector orientation x"},
    {N_DETECTOR_ORIENTATION_Y, "change of detector orientation y"},
    {N_DETECTOR_ORIENTATION_Z, "change of detector orientation z"},
    {AREA_DETECTOR, "change of active detector area"},
    {COLLIMATOR_HEIGHT, "change of collimator height"},
    {COLLIMATOR_DIAMETER, "change of collimator opening diameter"},
    {D_SOURCE_SLIT, "change of source-slits distance"},
    {SLIT_SIZE_X, "change of slit size x"},
    {SLIT_SIZE_Y, "change of slit size y"},
    {DISCRETE_ENERGY_ADD, "addition of discrete energy"},
    {DISCRETE_ENERGY_EDIT, "editing of discrete energy"},
    {DISCRETE_ENERGY_DELETE, "deletion of discrete energies"},
    {DISCRETE_ENERGY_CLEAR, "clearing of all discrete energies"},
    {DISCRETE_ENERGY_IMPORT_ADD, "addition of imported discrete energies"},
    {DISCRETE_ENERGY_IMPORT_REPLACE, "replacing energies with imported discrete energies"},
    {DISCRETE_ENERGY_SCALE, "scaling of discrete energies"},
    {CONTINUOUS_ENERGY_ADD, "addition of continuous energy"},
    {CONTINUOUS_ENERGY_EDIT, "editing of continuous energy"},
    {CONTINUOUS_ENERGY_DELETE, "deletion of continuous energy"},
    {CONTINUOUS_ENERGY_CLEAR, "clearing of all continuous energies"},
    {CONTINUOUS_ENERGY_IMPORT_ADD, "addition of imported continuous energies"},
    {CONTINUOUS_ENERGY_IMPORT_REPLACE, "replacing energies with imported continuous energies"},
    {CONTINUOUS_ENERGY_SCALE, "scaling of continuous energies"},
    {EBEL_SPECTRUM_REPLACE, "importing of Ebel X-ray tube spectrum"},
    {NUCLIDE_SPECTRUM_ADD, "adding radionuclide spectrum"},
    {NUCLIDE_SPECTRUM_REPLACE, "replacing with radionuclide spectrum"},
    {EXC_COMPOSITION_ORDER, "change of excitation absorber ordering"},
    {EXC_COMPOSITION_DELETE, "removal of excitation absorber layer"},
    {EXC_COMPOSITION_ADD, "addition of excitation absorber layer"},
    {EXC_COMPOSITION_EDIT, "editing of excitation absorber layer"},
    {EXC_COMPOSITION_CUT, "cutting of excitation absorber layer"},
    {EXC_COMPOSITION_PASTE, "pasting of excitation absorber layer"},
    {DET_COMPOSITION_ORDER, "change of detector absorber ordering"},
    {DET_COMPOSITION_DELETE, "removal of detector absorber layer"},
    {DET_COMPOSITION_ADD, "addition of detector absorber layer"},
    {DET_COMPOSITION_EDIT, "editing of detector absorber layer"},
    {DET_COMPOSITION_CUT, "cutting of detector absorber layer"},
    {DET_COMPOSITION_PASTE, "pasting of detector absorber layer"},
    {CRYSTAL_COMPOSITION_ORDER, "change of crystal absorber ordering"},
    {CRYSTAL_COMPOSITION_DELETE, "removal of crystal absorber layer"},
    {CRYSTAL_COMPOSITION_ADD, "addition of crystal absorber layer"},
    {CRYSTAL_COMPOSITION_EDIT, "editing of crystal absorber layer"},
    {CRYSTAL_COMPOSITION_CUT, "cutting of crystal absorber layer"},
    {CRYSTAL_COMPOSITION_PASTE, "pasting of crystal absorber layer"},
    {DETECTOR_TYPE, "change of detector type"},
    {DETECTOR_GAIN, "change of detector gain"},
    {DETECTOR_PULSE_WIDTH, "change of detector pulse width"},
    {DETECTOR_LIVE_TIME, "change of live time"},
    {DETECTOR_ZERO, "change of detector zero"},
    {DETECTOR_NCHANNELS, "change of detector number of channels"},
    {DETECTOR_FANO, "change of detector Fano factor"},
    {DETECTOR_NOISE, "change of detector noise"},
};

}  // namespace

// Takes a plain int, so a value outside the known kinds is possible and must be expected. The
// search is linear, and if a kind had two rows the first would win.
std::optional<std::string> change_description(int kind) {
  for (const KindText &entry : descriptions) {
    // The phrase is copied into a string that belongs to the caller.
    if (entry.kind == kind) return std::string(entry.text);
  }
  // An empty optional, not an empty string, lets the caller tell a missing description from a real
  // one.
  return std::nullopt;
}

// Uses only the base name of the path, which keeps the phrase short. The file is not opened or
// checked here.
std::string import_description(const std::string &path) { return "import from " + qel_base_name(path); }
