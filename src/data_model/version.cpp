// The version text printed by every program's --version.

#include <glib.h>
#include <gsl/gsl_version.h>
#include <hdf5.h>
#include <libxml/xmlversion.h>
#include <libxslt/xsltconfig.h>

#include <cstdio>
#include <string>

#include "qel_aux.h"

#ifndef QEL_VERSION_TEXT
// Builds the text that names the program version, the libraries and the licence.
// qel_version_string appends one formatted piece per library to a string, caps its length and
// returns a copy. This default applies only when the build defines no version text of its own.
#define QEL_VERSION_TEXT "5.0"
#endif

namespace {

constexpr std::size_t version_text_limit = 5120;

constexpr const char *licence_notice =
    "This program is free software: you can redistribute it and/or modify it\n"
    "under the terms of the GNU General Public License as published by the\n"
    "Free Software Foundation, either version 3 of the License, or (at your\n"
    "option) any later version. It is distributed in the hope that it will be\n"
    "useful, but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
    "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n";

// Cuts a piece longer than 255 characters short, since the buffer also holds the terminating null.
std::string formatted(const char *format, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

}  // namespace

extern "C" char *qel_version_string(void) {
  unsigned h5_major = 0, h5_minor = 0, h5_release = 0;
  // Asks the HDF5 library loaded at run time, whereas the GLib, GSL, libxml2 and libxslt versions
  // come from the headers used at compile time.
  H5get_libversion(&h5_major, &h5_minor, &h5_release);
  std::string text = "QEL-VOX " QEL_VERSION_TEXT "\n\n";
  text += "Compiled with ";
  // Only the libraries this build uses are listed.
  text += formatted("photabs %i.%i, ", pht::version_major(), pht::version_minor());
  text += formatted("glib %i.%i.%i, ", GLIB_MAJOR_VERSION, GLIB_MINOR_VERSION, GLIB_MICRO_VERSION);
  text += formatted("gsl %s, ", GSL_VERSION);
  text += formatted("HDF5 %u.%u.%u, ", h5_major, h5_minor, h5_release);
  text += formatted("libxml2 %s,\n", LIBXML_DOTTED_VERSION);
  text += formatted("libxslt %s", LIBXSLT_DOTTED_VERSION);
  text += "\n\n";
  text += licence_notice;
  // Leaves at most 5119 characters, so the text and its terminating null fit in 5120 bytes.
  if (text.size() >= version_text_limit) text.resize(version_text_limit - 1);
  // The caller owns the copy and releases it with g_free.
  return g_strdup(text.c_str());
}
