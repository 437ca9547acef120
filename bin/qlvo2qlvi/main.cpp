// qlvo2qlvi: the input file that produced an output file.

#include "converter_frame.h"
#include "qel_xslt.h"

// The option variable is captured by reference, so the conversion receives the name given with -o,
// or null without it.
int main(int argc, char **argv) {
  gchar *outputfile = nullptr;
  const int status = qelvox_converter::run(
      argc, argv,
      {"QLVO_file QLVI_file", "qlvo2qlvi: a utility for the extraction of the QLVI inputfile from an QLVO file\n",
       "Two arguments are required\n", true},
      {{"outputfile", 'o', 0, G_OPTION_ARG_FILENAME, &outputfile, "QLVI outputfile", nullptr}},
      [&](const char *qlvo, const char *qlvi) { return qel_qlvo_to_qlvi_xslt(qlvo, qlvi, outputfile); });
  // GLib allocates the option's string; g_free also accepts null.
  g_free(outputfile);
  return status;
}
