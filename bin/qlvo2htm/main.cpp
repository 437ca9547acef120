// qlvo2htm: an HTML report of an output file.

#include "converter_frame.h"
#include "qel_xslt.h"

// Supplies the shared frame with the HTML conversion. Since -u asks for unconvoluted graphs while
// the library takes a convoluted flag, the lambda inverts it: 0 with -u, otherwise 1.
int main(int argc, char **argv) {
  gboolean unconvoluted = FALSE;
  return qelvox_converter::run(
      argc, argv,
      {"QLVO_file HTML_file", "qlvo2htm: a utility for the extraction of the html file from an QLVO file\n",
       "At least two arguments are required\n", false},
      {{"unconvoluted", 'u', 0, G_OPTION_ARG_NONE, &unconvoluted, "Create unconvoluted graphs", nullptr}},
      [&](const char *qlvo, const char *htm) { return qel_qlvo_to_htm_xslt(qlvo, htm, unconvoluted ? 0 : 1); });
}
