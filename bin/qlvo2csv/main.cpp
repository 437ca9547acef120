// qlvo2csv: the spectra of an output file as CSV.

#include "converter_frame.h"
#include "qel_xslt.h"

// Passes the help texts, one option and the conversion to the shared frame. The lambda captures
// the flag by reference, so it uses the parsed value: 1 for convoluted data by default, 0 with -u.
int main(int argc, char **argv) {
  gboolean unconvoluted = FALSE;
  return qelvox_converter::run(
      argc, argv,
      {"QLVO_file CSV_file",
       "qlvo2csv: a utility for the conversion of the spectral data contained within an QLVO file to a CSV file\n",
       "At least two arguments are required\n", false},
      {{"unconvoluted", 'u', 0, G_OPTION_ARG_NONE, &unconvoluted, "Use unconvoluted data", nullptr}},
      [&](const char *qlvo, const char *csv) { return qel_qlvo_to_csv_xslt(qlvo, csv, unconvoluted ? 0 : 1); });
}
