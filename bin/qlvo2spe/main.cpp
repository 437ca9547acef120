// qlvo2spe: the SPE spectrum of one interaction order of an output file.

#include "converter_frame.h"
#include "qel_xslt.h"

// Extracts a single spectrum per run. Both option variables are captured by reference, and their
// initial values are the defaults: convoluted data after one interaction.
int main(int argc, char **argv) {
  gboolean unconvoluted = FALSE;
  int interaction_number = 1;
  return qelvox_converter::run(
      argc, argv,
      {"QLVO_file SPE_file", "qlvo2spe: a utility for the extraction of SPE files from an QLVO file\n",
       "At least two arguments are required\n", false},
      {{"unconvoluted", 'u', 0, G_OPTION_ARG_NONE, &unconvoluted, "Use unconvoluted data", nullptr},
       {"interaction-number", 'i', 0, G_OPTION_ARG_INT, &interaction_number, "Spectrum after n interactions",
        nullptr}},
      [&](const char *qlvo, const char *spe) {
        // The library takes a convoluted flag, so -u becomes 0; -u -i 3 passes 0 and 3.
        return qel_qlvo_to_spe_xslt(qlvo, spe, unconvoluted ? 0 : 1, interaction_number);
      });
}
