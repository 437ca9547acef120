// Plain-text dump of an input record, for diagnostics.

#include "qel_data_structs.h"

// Writes an input record as labelled lines of text, section by section: general, composition,
// geometry, excitation, absorbers and detector. qel_print_input drives the dump and hands each
// layer array, from the sample to the detector crystal, to qel_print_layer. Nothing is modified
// and no write error is reported. Each sub-record of the input must be non-null, because it is
// dereferenced without a test.
extern "C" void qel_print_layer(FILE *f, qel_layer *layers, int n_layers) {
  // With n_layers = 0 the array pointer is never read, so an empty layer list prints nothing.
  for (int i = 0; i < n_layers; i++) {
    fprintf(f, "Layer %i\n", i);
    for (int j = 0; j < layers[i].n_elements; j++)
      fprintf(f, "Z: %i -> weight: %g\n", layers[i].Z[j], layers[i].weight[j]);
    fprintf(f, "density: %g\n", layers[i].density);
    fprintf(f, "thickness: %g\n", layers[i].thickness);
  }
}

// Reads exactly three components, whatever the length of the array passed in.
static void print_vector(FILE *f, const char *name, const double v[3]) {
  fprintf(f, "%s: %g  %g  %g\n", name, v[0], v[1], v[2]);
}

// A template because discrete and continuous energies are separate types that share these member
// names. A type lacking one of them fails to compile.
template <typename Energy>
static void print_energy_common(FILE *f, int index, const Energy &e) {
  fprintf(f, "Energy %i: %g\n", index, e.energy);
  fprintf(f, "Horizontal intensity: %g\n", e.horizontal_intensity);
  fprintf(f, "Vertical intensity: %g\n", e.vertical_intensity);
  fprintf(f, "sigma_x: %g\n", e.sigma_x);
  fprintf(f, "sigma_xp: %g\n", e.sigma_xp);
  fprintf(f, "sigma_y: %g\n", e.sigma_y);
  fprintf(f, "sigma_yp: %g\n", e.sigma_yp);
}

extern "C" void qel_print_input(FILE *f, qel_input *input) {
  const qel_general &g = *input->general;
  fprintf(f, "general\n");
  fprintf(f, "outputfile: %s\n", g.outputfile);
  fprintf(f, "comments: %s\n", g.comments);
  // The cast makes the argument match %li, whatever integer type the field has.
  fprintf(f, "n_photons_interval: %li\n", static_cast<long>(g.n_photons_interval));
  fprintf(f, "n_photons_line: %li\n", static_cast<long>(g.n_photons_line));
  fprintf(f, "n_interactions_trajectory: %i\n", g.n_interactions_trajectory);
  fprintf(f, "\n");

  fprintf(f, "composition\n");
  qel_print_layer(f, input->composition->layers, input->composition->n_layers);
  // Printed as stored, without conversion to the zero-based numbers that qel_print_layer gives the
  // layers.
  fprintf(f, "reference_layer: %i\n", input->composition->reference_layer);
  fprintf(f, "\n");

  const qel_geometry &geo = *input->geometry;
  fprintf(f, "geometry\n");
  fprintf(f, "d_sample_source: %g\n", geo.d_sample_source);
  print_vector(f, "n_sample_orientation", geo.n_sample_orientation);
  print_vector(f, "p_detector_window", geo.p_detector_window);
  print_vector(f, "n_detector_orientation", geo.n_detector_orientation);
  fprintf(f, "area_detector: %g\n", geo.area_detector);
  fprintf(f, "collimator_height: %g\n", geo.collimator_height);
  fprintf(f, "collimator_diameter: %g\n", geo.collimator_diameter);
  fprintf(f, "d_source_slit: %g\n", geo.d_source_slit);
  fprintf(f, "slit_size_x: %g\n", geo.slit_size_x);
  fprintf(f, "slit_size_y: %g\n", geo.slit_size_y);
  fprintf(f, "\n");

  const qel_excitation &exc = *input->excitation;
  fprintf(f, "excitation\n");
  fprintf(f, "discrete\n");
  for (int i = 0; i < exc.n_discrete; i++) {
    print_energy_common(f, i, exc.discrete[i]);
    fprintf(f, "distribution_type: %i\n", exc.discrete[i].distribution_type);
    // The scale parameter is shown only for lines that have a width distribution; a monochromatic
    // line ends with its distribution type.
    if (exc.discrete[i].distribution_type != QEL_DISCRETE_MONOCHROMATIC)
      fprintf(f, "scale_parameter: %g\n", exc.discrete[i].scale_parameter);
  }
  fprintf(f, "continuous\n");
  // Continuous entries have only the common lines, and their numbering starts again at 0.
  for (int i = 0; i < exc.n_continuous; i++) print_energy_common(f, i, exc.continuous[i]);
  fprintf(f, "\n");

  fprintf(f, "Beam absorbers\n");
  // Both absorber lists use the same layer format, so the heading printed before each is what
  // tells them apart.
  qel_print_layer(f, input->absorbers->exc_layers, input->absorbers->n_exc_layers);
  fprintf(f, "Detector absorbers\n");
  qel_print_layer(f, input->absorbers->det_layers, input->absorbers->n_det_layers);
  fprintf(f, "\n");

  const qel_detector &d = *input->detector;
  fprintf(f, "Detector\n");
  fprintf(f, "detectortype: %i\n", d.detector_type);
  fprintf(f, "gain: %g\n", d.gain);
  fprintf(f, "live_time: %g\n", d.live_time);
  fprintf(f, "pulse_width: %g\n", d.pulse_width);
  fprintf(f, "zero: %g\n", d.zero);
  fprintf(f, "fano: %g\n", d.fano);
  fprintf(f, "noise: %g\n", d.noise);
  fprintf(f, "nchannels: %i\n", d.nchannels);
  fprintf(f, "detector crystal\n");
  qel_print_layer(f, d.crystal_layers, d.n_crystal_layers);
  fprintf(f, "\n");
}

