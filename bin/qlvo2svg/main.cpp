// qlvo2svg: the SVG graphs of an output file's spectra.

#include "converter_frame.h"
#include "qel_xslt.h"

// Gives the shared frame the SVG conversion and its one option. The flag starts as FALSE, so the
// lambda asks for convoluted graphs unless -u was parsed before it is called.
int main(int argc, char **argv) {
  gboolean unconvoluted = FALSE;
  return qelvox_converter::run(
      argc, argv,
      {"QLVO_file SVG_file", "qlvo2svg: a utility for the extraction of the SVG data from an QLVO file\n",
       "At least two arguments are required\n", false},
      {{"unconvoluted", 'u', 0, G_OPTION_ARG_NONE, &unconvoluted, "Create unconvoluted graphs", nullptr}},
      [&](const char *qlvo, const char *svg) { return qel_qlvo_to_svg_xslt(qlvo, svg, unconvoluted ? 0 : 1); });
}
