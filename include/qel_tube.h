#ifndef QEL_TUBE_H
#define QEL_TUBE_H

/* X-ray tube spectra as excitation records: the Ebel model of a
 * reflection or transmission tube with any anode, and Boone's
 * interpolating-polynomial models of tungsten and mammography tubes.
 * Energies and voltages in keV / kV, current in mA, angles in degrees,
 * solid angle in sr, density in g/cm3, thickness in cm. Only the first
 * element of each layer is used. Each entry carries half its intensity as
 * horizontal and half as vertical intensity; lines in photons/s, the
 * continuum in photons/s/keV. The new record belongs to the caller
 * (qel_free_excitation); what the result slot held before is not
 * released. */

#include "qel_data_structs.h"
#include "qel_export.h"

QEL_EXTERN_C_BEGIN

/* The Ebel model: the continuum on a grid of interval width
 * tube_delta_energy from 1 keV, its last point at the tube voltage (with
 * intensity 0), and the anode's K and L lines whose edge lies below the
 * voltage, attenuated by the optional window and filter (NULL: none).
 * tube_transmission non-zero: a transmission tube, the anode's density
 * and thickness used. Returns 1; 0 with a message (nothing stored) unless
 * the voltage exceeds 1 kV, the interval width is positive and the anode
 * has an element of 1..99. */
QEL_API int qel_tube_ebel(struct qel_layer *tube_anode, struct qel_layer *tube_window,
                          struct qel_layer *tube_filter, double tube_voltage, double tube_current,
                          double tube_angle_electron, double tube_angle_xray, double tube_delta_energy,
                          double tube_solid_angle, int tube_transmission, struct qel_excitation **ebel_excitation);

/* Boone's tungsten model, 30 to 140 kV, generator ripple in percent
 * (0..100), 1 keV bins. Boone's mammography models, 18 to 42 kV:
 * tube_type 0 molybdenum, 1 rhodium, 2 tungsten. Both return 1, or 0 with
 * a message (nothing stored) for a value out of range, and also when the
 * model's coefficient table is not part of this build. */
QEL_API int qel_tube_boone_1661(struct qel_layer *tube_window, struct qel_layer *tube_filter, double tube_ripple,
                                double tube_voltage, double tube_current, double tube_solid_angle,
                                struct qel_excitation **boone_spectrum);
QEL_API int qel_tube_boone_1863(int tube_type, struct qel_layer *tube_window, struct qel_layer *tube_filter,
                                double tube_voltage, double tube_current, double tube_solid_angle,
                                struct qel_excitation **boone_spectrum);

QEL_EXTERN_C_END

#ifdef __cplusplus
namespace qelvox_ebel {
/* The L-line correction factor: 1 for Z >= 80, else
 * 0.03781 Z - 0.4814 - 0.0002413 Z^2. */
QEL_API double fcorr(int *z);
/* The L-shell fluorescence yield of every L line of an anode, at index
 * Z - 1 for Z = 1..100. */
QEL_API extern const double omegal[100];
}  // namespace qelvox_ebel
#endif

#endif
