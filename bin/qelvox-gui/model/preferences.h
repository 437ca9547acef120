// The program's settings file preferences.ini below the user's
// configuration directory: fifteen kinds of preference, each read and
// stored by itself; every call loads the file anew and every change
// rewrites it whole.
#ifndef QELVOX_GUI_MODEL_PREFERENCES_H
#define QELVOX_GUI_MODEL_PREFERENCES_H

#include <glib.h>

#include <string>

enum {
  QELVOX_GUI_PREFS_CHECK_FOR_UPDATES = 0,
  QELVOX_GUI_PREFS_M_LINES = 1,
  QELVOX_GUI_PREFS_RAD_CASCADE = 2,
  QELVOX_GUI_PREFS_NONRAD_CASCADE = 3,
  QELVOX_GUI_PREFS_VARIANCE_REDUCTION = 4,
  QELVOX_GUI_PREFS_PILE_UP = 5,
  QELVOX_GUI_PREFS_DOWNLOAD_LOCATIONS = 6,
  QELVOX_GUI_PREFS_POISSON = 7,
  QELVOX_GUI_PREFS_ESCAPE_PEAKS = 8,
  QELVOX_GUI_PREFS_ADVANCED_COMPTON = 9,
  QELVOX_GUI_PREFS_OPENCL = 10,
  QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE = 11,
  QELVOX_GUI_EBEL_LAST_USED = 12,
  QELVOX_GUI_NUCLIDE_LAST_USED = 13,
  QELVOX_GUI_SOURCES_LAST_USED = 14
};

// The X-ray tube settings last used (kV, mA, sr, degrees, keV, g/cm3, cm).
struct qel_ebel_parameters {
  double tube_voltage;
  double tube_current;
  double tube_solid_angle;
  double alpha;
  double beta;
  double interval_width;
  int anode_Z;
  double anode_rho;
  double anode_thickness;
  int window_Z;
  double window_rho;
  double window_thickness;
  int filter_Z;
  double filter_rho;
  double filter_thickness;
  gboolean transmission_tube;
  char *transmission_efficiency_file;  // "(None)" when there is none
  gboolean log10_active;
};

enum { ACTIVITY_UNIT_mCi = 0, ACTIVITY_UNIT_Ci = 1, ACTIVITY_UNIT_GBq = 2, ACTIVITY_UNIT_Bq = 3 };
extern const char *const activity_units[4];

// The radionuclide source last used.
struct qel_nuclide_parameters {
  int radioNuclide;  // index into the atomic-data library's list
  int activityUnit;
  double activity;
  gboolean log10_active;
};

union qelvox_prefs_val {
  gboolean b;
  int i;
  char **ss;
  char *s;
  qel_ebel_parameters *xep;
  qel_nuclide_parameters *xnp;
};

// The default download locations, NULL-terminated.
extern const char *const qelvox_download_locations[];

// 1 on success, 0 on failure (after a message on standard error). Strings,
// lists and records returned belong to the caller (g_free, g_strfreev).
int qelvox_gui_get_prefs(int kind, qelvox_prefs_val *value);
int qelvox_gui_set_prefs(int kind, qelvox_prefs_val value);

// Writes every default into keyfile, makes the directory and writes the
// file: 1 on success.
int qelvox_gui_create_prefs_file(GKeyFile *keyfile, const char *prefs_dir, const char *prefs_file);

// The directory "QEL-VOX" below the user's configuration directory.
std::string qelvox_gui_config_dir();

void qelvox_gui_free_ebel_parameters(qel_ebel_parameters *parameters);

#endif
