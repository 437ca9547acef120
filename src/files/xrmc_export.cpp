// The XRMC files of one simulation input. XRMC reads every keyword and its
// arguments in a fixed order, so each writer lays its file out line by
// line as XRMC expects it; the texts are built in memory and each file
// replaces its target only once complete.

#include "qel_xrmc.h"

#include <glib.h>
#include <locale.h>

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "files/atomic_file.h"
#include "qel_pht.h"

namespace {

using Vec3 = std::array<double, 3>;

// Turns one simulation input into the eight text files of an XRMC run: a main file that loads the
// other seven, and one file for each device. qel_copy_input_to_xrmc checks the input once with
// exportable, then calls the writers in turn and stops at the first that fails. The files refer to
// each other by name only (Box_i, Comp_i, Lower_i, Higher_i, Window, Collimator), so a name or
// condition changed in one writer must change in the others. Planes, objects and phases also share
// the box numbering of layer_of_box.
constexpr double pi = 3.141592653589793;
// XRMC takes neighbouring planes that coincide as one; the layers are
// kept this far apart (cm).
constexpr double plane_gap = 1e-7;

// printf into a growing text, with a point as decimal separator whatever
// the process locale.
class Text {
 public:
  // newlocale can fail and leave a null handle. uselocale with a null handle changes nothing, so
  // add still works then, in whatever locale is current.
  Text() : c_locale_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr))) {}
  ~Text() {
    if (c_locale_ != static_cast<locale_t>(nullptr)) freelocale(c_locale_);
  }
  // A copy would free the same locale handle a second time.
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;

  // The attribute's indices are 2 and 3 because the hidden this is argument 1. uselocale affects
  // the calling thread alone, and the previous locale is put back before returning. Paths must
  // come in through %s, not as the format, or a percent sign in them would be read as a
  // conversion.
  void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    const locale_t previous = uselocale(c_locale_);
    va_list arguments;
    va_start(arguments, format);
    // GLib allocates a line as long as it needs to be, so nothing is cut off; it has to be
    // released with g_free.
    char *line = g_strdup_vprintf(format, arguments);
    va_end(arguments);
    uselocale(previous);
    text_ += line;
    g_free(line);
  }
  const std::string &str() const { return text_; }

 private:
  locale_t c_locale_;
  std::string text_;
};

// The input's (x, y, z) as XRMC's (y, z, x).
Vec3 xrmc_axes(const double v[3]) { return {v[1], v[2], v[0]}; }

Vec3 plus(const Vec3 &a, const Vec3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 times(double f, const Vec3 &a) { return {f * a[0], f * a[1], f * a[2]}; }
Vec3 negated(const Vec3 &a) { return times(-1.0, a); }

// A zero vector comes back unchanged instead of being divided by zero. (0, 3, 4) has norm 5 and
// gives (0, 0.6, 0.8).
Vec3 normalized(const Vec3 &a) {
  const double norm = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return norm > 0.0 ? times(1.0 / norm, a) : a;
}

// c = a x b, by Sarrus' rule.
void sarrus_rule(const double a[3], const double b[3], double c[3]) {
  // c must not share storage with a or b: c[0] is written before a[0] and b[0] are read.
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// The quadric, geometry and composition writers all use this test, so the collimator's surfaces,
// objects and phase appear together or not at all.
bool has_collimator(const qel_geometry &g) { return g.collimator_height > 0.0 && g.collimator_diameter > 0.0; }

// Takes the detector as a disc of area pi * R * R; an area of 3.1416 gives a radius of 1.
double detector_radius(const qel_geometry &g) { return std::sqrt(g.area_detector / pi); }

// Transmission of the excitation-path absorbers at energy E (keV).
double excitation_transmission(const qel_absorbers &absorbers, double energy) {
  double transmission = 1.0;
  for (int i = 0; i < absorbers.n_exc_layers; i++) {
    const qel_layer &layer = absorbers.exc_layers[i];
    double mu = 0.0;
    // The weights are fractions, so mu is the layer's cross section per unit mass, and density
    // times thickness turns it into the exponent. Two layers with exponents 0.5 and 0.2 let
    // through exp(-0.7), about 0.497; without layers the result is 1.
    for (int j = 0; j < layer.n_elements; j++) mu += layer.weight[j] * pht::CS_Total_Kissel(layer.Z[j], energy);
    transmission *= std::exp(-mu * layer.density * layer.thickness);
  }
  return transmission;
}

// The sample layer (0-based) that box i holds: box 0 the reference
// layer, then the layers in front of it nearest first, then those behind.
int layer_of_box(const qel_composition &c, int box) {
  // reference_layer counts from 1, the result from 0. With four layers and reference layer 3,
  // boxes 0, 1, 2, 3 hold layers 2, 1, 0, 3. add_sample_planes works out the same order on its
  // own, so the two must change together.
  const int r = c.reference_layer;
  if (box == 0) return r - 1;
  if (box < r) return r - 1 - box;
  return box;
}

bool write_text(const char *path, const Text &text, const char *writer) {
  // A null path is turned into an empty name for the constructor and then fails the first test
  // below. The commit comes last, after the whole text was written.
  qel::files::AtomicFile file(path != nullptr ? path : "");
  if (path == nullptr || !file.is_open() || !file.write(text.str().data(), text.str().size()) || !file.commit()) {
    std::fprintf(stderr, "Could not write to %s\n", path != nullptr ? path : "(null)");
    std::fprintf(stderr, "Error in %s: Aborting\n", writer);
    return false;
  }
  return true;
}

struct Paths {
  // Filled by position in qel_copy_input_to_xrmc. All members have the same type, so the compiler
  // would not notice two that were swapped.
  const char *input, *composition, *detector, *geom3d, *quadric, *sample, *source, *spectrum, *convoluted,
      *unconvoluted;
};

std::string escaped(const char *path) {
  // A null path gives an empty text. The converted copy belongs to the caller and is freed here
  // once it has been copied.
  char *converted = qel_convert_xrmc_path(path);
  std::string text = converted != nullptr ? converted : "";
  g_free(converted);
  return text;
}

int qel_write_xrmc_inputfile(const Paths &p) {
  Text t;
  t.add("; XRMC input-file for ED-XRF spectrometers\n; Produced through QEL-VOX\n;\n");
  for (const char *device : {p.source, p.spectrum, p.sample, p.quadric, p.geom3d, p.composition, p.detector})
    t.add("Load %s\n", escaped(device).c_str());
  t.add("Run Detector\n");
  // Both result files are optional: a null path leaves out its Save line. The Save lines follow
  // the run that produces the images.
  if (p.convoluted != nullptr) t.add("Save Detector ConvolutedImage %s\n", escaped(p.convoluted).c_str());
  if (p.unconvoluted != nullptr) t.add("Save Detector Image %s\n", escaped(p.unconvoluted).c_str());
  t.add("End\n");
  return write_text(p.input, t, "qel_write_xrmc_inputfile");
}

int qel_write_xrmc_sourcefile(const char *path, const qel_input &input) {
  const qel_geometry &g = *input.geometry;
  Text t;
  t.add("Newdevice source\nSource\nSpectrumName Spectrum\n");
  // XRMC's first axis is the input's y and its second the input's z, so uk points along the
  // input's z and ui along its y.
  t.add("X 0.0 0.0 0.0\nuk 0.0 1.0 0.0\nui 1.0 0.0 0.0\n");
  // Half opening angles in radians, from half the slit over its distance: a slit of 0.2 at
  // distance 100 gives atan(0.001), about 0.001. The y size goes first because XRMC's first axis
  // is the input's y.
  t.add("Divergence %g %g\n", std::atan(g.slit_size_y / 2.0 / g.d_source_slit),
        std::atan(g.slit_size_x / 2.0 / g.d_source_slit));
  t.add("Size 0.0 0.0 0.0\nEnd\n");
  return write_text(path, t, "qel_write_xrmc_sourcefile");
}

int qel_write_xrmc_spectrumfile(const char *path, const qel_input &input) {
  const qel_excitation &e = *input.excitation;
  const qel_absorbers &absorbers = *input.absorbers;
  Text t;
  t.add("Newdevice spectrum\nSpectrum\nPolarizedFlag 1\nLoopFlag 1\nContinuousPhotonNum 1\nLinePhotonNum 1\n"
        "RandomEneFlag 1\n");
  // A kind of spectrum without entries leaves out its whole block, count included.
  if (e.n_discrete > 0) {
    t.add("Lines\n%i\n", e.n_discrete);
    for (int i = 0; i < e.n_discrete; i++) {
      const qel_energy_discrete &line = e.discrete[i];
      // XRMC knows Gaussian line widths only.
      const double width = line.distribution_type == QEL_DISCRETE_GAUSSIAN ? line.scale_parameter : 0.0;
      // The excitation absorbers are not exported as objects, so their effect has to go into the
      // intensities. Both polarisations get the same factor, taken at this line's own energy.
      const double a = excitation_transmission(absorbers, line.energy);
      t.add("%g %g %g %g\n", line.energy, width, line.horizontal_intensity * a, line.vertical_intensity * a);
    }
  }
  if (e.n_continuous > 0) {
    t.add("ContinuousSpectrum\n%i\n", e.n_continuous);
    for (int i = 0; i < e.n_continuous; i++) {
      const qel_energy_continuous &point = e.continuous[i];
      const double a = excitation_transmission(absorbers, point.energy);
      t.add("%g %g %g\n", point.energy, point.horizontal_intensity * a, point.vertical_intensity * a);
    }
    t.add("Resample 0\n");
  }
  t.add("End\n");
  return write_text(path, t, "qel_write_xrmc_spectrumfile");
}

int qel_write_xrmc_samplefile(const char *path, const qel_input &input) {
  const int n = input.general->n_interactions_trajectory;
  Text t;
  t.add("Newdevice sample\nSample\nSourceName Source\nGeom3DName Geom3D\nCompName Composition\n");
  // After the count come n + 1 lines: a 0, then n ones. For n = 2 they read 0, 1, 1, so the loop
  // below has to run exactly n times.
  t.add("WeightedStepLength 0\nFluorFlag 1\nScattOrderNum %i\n0\n", n);
  for (int i = 0; i < n; i++) t.add("1\n");
  t.add("End\n");
  return write_text(path, t, "qel_write_xrmc_samplefile");
}

// Writes a point of the plane, then its normal. Normals point out of the body they bound: Lower_i
// against the sample normal, Higher_i along it.
void add_plane(Text &t, const char *name, int box, const Vec3 &point, const Vec3 &normal) {
  t.add("Plane %s_%i\n", name, box);
  t.add("%g %g %g %g %g %g\n", point[0], point[1], point[2], normal[0], normal[1], normal[2]);
}

// The planes that bound the sample layers. The planes' normals are the
// sample normal as stored; the layers' thicknesses are measured along it
// normalised, or a valid normal of other than unit length would set the
// planes too far apart or too close.
void add_sample_planes(Text &t, const qel_input &input) {
  const qel_geometry &g = *input.geometry;
  const qel_composition &c = *input.composition;
  const double *n = g.n_sample_orientation;
  // These four far walls are shared by all boxes; only Lower_i and Higher_i differ from layer to
  // layer.
  t.add("Plane Upside\n0 0 10000 %g %g %g\n", 0.0, 0.0, 1.0);
  t.add("Plane Downside\n0 0 -10000 %g %g %g\n", 0.0, 0.0, -1.0);
  // In XRMC's axes the sample normal is (n[1], n[2], n[0]). For n[2] >= 0 its scalar product with
  // (n[2], -n[1], 0) is zero, so the walls stand at right angles to the layers.
  t.add("Plane Rightside\n10000 0 0 %g %g %g\n", std::fabs(n[2]), -n[1], 0.0);
  t.add("Plane Leftside\n-10000 0 0 %g %g %g\n", -std::fabs(n[2]), n[1], 0.0);

  const Vec3 normal = xrmc_axes(n);
  const Vec3 unit = normalized(normal);
  // The reference layer's lower face crosses XRMC's second axis at the sample distance; the other
  // layers are stacked from there.
  const Vec3 front{0.0, g.d_sample_source, 0.0};
  const Vec3 gap{0.0, plane_gap, 0.0};
  const int r = c.reference_layer;
  const double t_ref = c.layers[r - 1].thickness;

  const Vec3 lower = negated(normal);
  t.add("Plane Lower_%i\n", 0);
  t.add("0 %g 0 %g %g %g\n", g.d_sample_source, lower[0], lower[1], lower[2]);
  add_plane(t, "Higher", 0, plus(front, times(t_ref, unit)), normal);

  Vec3 p = front;
  for (int k = 1; k <= r - 1; k++) {
    // Box k holds layer r - k - 1, as in layer_of_box. p steps back by the thickness and the gap
    // to the layer's lower face. With the normal along the second axis and thicknesses 0.1 and
    // then 0.2, the lower faces lie at d - 0.1 and d - 0.3 and the higher ones at d and d - 0.1,
    // gaps aside.
    const double thickness = c.layers[r - k - 1].thickness;
    p = plus(plus(p, times(-thickness, unit)), negated(gap));
    add_plane(t, "Lower", k, p, lower);
    add_plane(t, "Higher", k, plus(p, times(thickness, unit)), normal);
  }
  // Starts again at the higher face of the reference layer. From here p is carried through both
  // faces of each layer, so the next one begins a gap beyond the last.
  p = plus(front, times(t_ref, unit));
  for (int i = r; i <= c.n_layers - 1; i++) {
    const double thickness = c.layers[i].thickness;
    p = plus(p, gap);
    add_plane(t, "Lower", i, p, lower);
    p = plus(p, times(thickness, unit));
    add_plane(t, "Higher", i, p, normal);
  }
}

// The collimator: a lead channel that narrows from the detector window's
// radius R to the opening radius c, with a cylindrical neck in front,
// built along XRMC's first axis and then moved onto the detector.
void add_collimator(Text &t, const qel_geometry &g) {
  const double R = detector_radius(g);
  const double c = g.collimator_diameter / 2.0;
  const double H = g.collimator_height;
  // The neck takes a twentieth of a short collimator and 0.05 of a longer one; both rules give
  // 0.05 at H = 1, so there is no jump.
  const double h = H < 1.0 ? H / 20.0 : 0.05;
  // The cone's radius grows by tan_alpha per unit length from an apex at 0. With R = 0.5, c = 0.1
  // and H = 2.05, h is 0.05, tan_alpha 0.2 and L 2.5: the cone runs from 0.5, where its radius is
  // 0.1, to 2.5, and the neck from 0.45 to 0.5.
  const double tan_alpha = (R - c) / (H - h);
  const double L = R / tan_alpha;  // cone apex to detector plane

  const Vec3 p = xrmc_axes(g.p_detector_window);
  const Vec3 s = normalized(xrmc_axes(g.n_detector_orientation));
  const double e[3] = {-1.0, 0.0, 0.0};
  // The angle in degrees between the detector's normal and the negative first axis, the direction
  // in which the collimator is built away from the detector.
  const double theta = std::acos(s[0] * e[0] + s[1] * e[1] + s[2] * e[2]) * 180.0 / pi;
  // Near 0 and 180 degrees the cross product vanishes and gives no axis. For a half turn any axis
  // at right angles to the first will do, so this one stays; near 0 place writes no rotation.
  Vec3 axis{0.0, 0.0, 1.0};
  if (theta >= 1e-6 && theta <= 179.999999) {
    double cross[3];
    sarrus_rule(s.data(), e, cross);
    axis = normalized({cross[0], cross[1], cross[2]});
  }
  const auto place = [&] {
    // Brings the wide end, at L - plane_gap, to the window's position p. The rotation is given p
    // as its point, so the shift has to come first.
    t.add("Translate %.10g %.10g %.10g\n", p[0] - (L - plane_gap), p[1], p[2]);
    if (theta >= 1e-6)
      t.add("Rotate %.10g %.10g %.10g %.10g %.10g %.10g %.10g\n", p[0], p[1], p[2], axis[0], axis[1], axis[2],
            theta);
  };
  // The cone is y^2 + z^2 = t2 * x^2, hence the -t2 before the first square and the ones before
  // the other two.
  const double t2 = tan_alpha * tan_alpha;
  t.add("Quadric InnerCone\n%.10g 0.0 0.0 0.0 %.10g 0.0 0.0 %.10g 0.0 0.0\n", -t2, 1.0, 1.0);
  place();
  t.add("Quadric OuterCone\n%.10g 0.0 0.0 0.0 %.10g 0.0 0.0 %.10g 0.0 0.0\n", -t2, 1.0, 1.0);
  // Moved 0.3 towards the narrow end before placing, the same cone is wider at every position by
  // 0.3 * tan_alpha; that difference is the wall.
  t.add("Translate %.10g 0 0\n", -0.3);
  place();
  // Base planes close the wide side and face along +x, top planes the other side along -x. Inner
  // planes lie a gap inside the outer ones, and the neck ends a gap before the cone begins, so
  // that no two planes coincide.
  const struct {
    const char *name;
    double position;
    double direction;
  } planes[] = {
      {"OuterCone_BasePlane", L - plane_gap, 1.0},          {"InnerCone_BasePlane", L - 2 * plane_gap, 1.0},
      {"OuterCone_TopPlane", L - H + h, -1.0},              {"InnerCone_TopPlane", L - H + h + plane_gap, -1.0},
      {"OuterCyl_BasePlane", L - H + h - plane_gap, 1.0},   {"InnerCyl_BasePlane", L - H + h - 2 * plane_gap, 1.0},
      {"OuterCyl_TopPlane", L - H, -1.0},                   {"InnerCyl_TopPlane", L - H + plane_gap, -1.0},
  };
  for (const auto &plane : planes) {
    t.add("Plane %s\n%.10g 0.0 0.0 %s 0.0 0.0\n", plane.name, plane.position, plane.direction > 0 ? "1.0" : "-1.0");
    place();
  }
  // The neck has the opening's radius inside and a wall of 0.3 around it.
  t.add("CylinderX InnerCyl\n0 0 %.10g %.10g\n", c, c);
  place();
  t.add("CylinderX OuterCyl\n0 0 %.10g %.10g\n", c + 0.3, c + 0.3);
  place();
}

int qel_write_xrmc_quadricfile(const char *path, const qel_input &input) {
  Text t;
  t.add("Newdevice quadricarray\nQuadricArray\n");
  add_sample_planes(t, input);
  if (has_collimator(*input.geometry)) add_collimator(t, *input.geometry);
  t.add("End\n");
  return write_text(path, t, "qel_write_xrmc_quadricfile");
}

int qel_write_xrmc_geom3dfile(const char *path, const qel_input &input) {
  Text t;
  t.add("Newdevice geom3d\nGeom3D\nQArrName QuadricArray\nCompName Composition\n");
  for (int i = 0; i < input.composition->n_layers; i++) {
    // Box_i is filled with Comp_i and bounded by six planes, whose names must match those from
    // add_sample_planes.
    t.add("Object Box_%i\nComp_%i Vacuum\n6\n", i, i);
    t.add("Upside Downside Rightside Leftside Lower_%i Higher_%i\n", i, i);
  }
  if (has_collimator(*input.geometry)) {
    // The hollow is made by nesting: outer bodies are lead in vacuum, inner ones vacuum in lead,
    // each closed by its surface and two planes.
    t.add("Object CollimConeOuter\nCollimator Vacuum\n3\nOuterCone OuterCone_TopPlane OuterCone_BasePlane\n");
    t.add("Object CollimConeInner\nVacuum Collimator\n3\nInnerCone InnerCone_TopPlane InnerCone_BasePlane\n");
    t.add("Object CollimCylOuter\nCollimator Vacuum\n3\nOuterCyl OuterCyl_TopPlane OuterCyl_BasePlane\n");
    t.add("Object CollimCylInner\nVacuum Collimator\n3\nInnerCyl InnerCyl_TopPlane InnerCyl_BasePlane\n");
  }
  t.add("End\n");
  return write_text(path, t, "qel_write_xrmc_geom3dfile");
}

void add_phase(Text &t, const qel_layer &layer) {
  t.add("NElem %i\n", layer.n_elements);
  // Fractions become percentages: 0.25 is written as 25.
  for (int j = 0; j < layer.n_elements; j++) t.add("%i %g\n", layer.Z[j], layer.weight[j] * 100.0);
  t.add("Rho %f\n", layer.density);
}

int qel_write_xrmc_compositionfile(const char *path, const qel_input &input) {
  const qel_composition &c = *input.composition;
  Text t;
  t.add("Newdevice composition\nComposition\n");
  for (int i = 0; i < c.n_layers; i++) {
    t.add("Phase Comp_%i\n", i);
    add_phase(t, c.layers[layer_of_box(c, i)]);
  }
  t.add("Phase Crystal\n");
  // exportable has made sure that there is a first crystal layer.
  add_phase(t, input.detector->crystal_layers[0]);
  if (input.absorbers->n_det_layers > 0) {
    t.add("Phase Window\n");
    add_phase(t, input.absorbers->det_layers[0]);
  }
  if (has_collimator(*input.geometry)) t.add("Phase Collimator\nNElem 1\n82 100.0\nRho 11.34\n");
  t.add("End\n");
  return write_text(path, t, "qel_write_xrmc_compositionfile");
}

int qel_write_xrmc_detectorfile(const char *path, const qel_input &input, const qel_main_options &options) {
  const qel_geometry &g = *input.geometry;
  const qel_detector &d = *input.detector;
  const Vec3 p = xrmc_axes(g.p_detector_window);
  const Vec3 n = xrmc_axes(g.n_detector_orientation);
  // The diameter of the disc, twice detector_radius: an area of 3.1416 gives 2.
  const double pixel = std::sqrt(4.0 * g.area_detector / pi);
  Text t;
  t.add("Newdevice detectorconvolute\nDetector\nSourceName Sample\nCompositionName Composition\n");
  t.add("NPixels 1 1\nPixelSize %g %g\nShape 1\n", pixel, pixel);
  t.add("X %g %g %g\n", p[0], p[1], p[2]);
  t.add("uk %g %g %g\n", n[0], n[1], n[2]);
  t.add("ui %g %g %g\n", 0.0, 0.0, 0.0);
  t.add("ExpTime %g\nPhotonNum %i\nRandomPixelFlag 1\nPoissonFlag %i\nRoundFlag 0\nHeaderFlag 1\n", d.live_time,
        100000, options.use_poisson);
  t.add("ForceDetectFlag 1\nPixelType 2\n");
  // Emax is the energy of the last channel, counted from 0: 2048 channels with gain 0.02 and zero
  // 0 end at 2047 * 0.02 = 40.94.
  t.add("Emin %g\nEmax %g\nNBins %i\n", d.zero, (d.nchannels - 1) * d.gain + d.zero, d.nchannels);
  t.add("SaturateEmin 0\nSaturateEmax 0\nCrystalPhase Crystal\nCrystalThickness %g\n", d.crystal_layers[0].thickness);
  // The same condition as for Phase Window in the composition file, so the name used here is
  // defined there.
  if (input.absorbers->n_det_layers > 0)
    t.add("WindowPhase Window\nWindowThickness %g\n", input.absorbers->det_layers[0].thickness);
  else
    t.add("WindowPhase Vacuum\nWindowThickness 0.0\n");
  t.add("FanoFactor %g\nNoise %g\n", d.fano, d.noise);
  if (options.use_sum_peaks) t.add("PulseWidth %g\n", d.pulse_width);
  t.add("End\n");
  return write_text(path, t, "qel_write_xrmc_detectorfile");
}

// What XRMC cannot be given. The input is otherwise taken as valid.
bool exportable(const qel_input *input) {
  // The writers follow these pointers and read the first crystal layer without asking again.
  // reference_layer is not checked here; it has to lie between 1 and n_layers.
  if (input == nullptr || input->general == nullptr || input->composition == nullptr || input->geometry == nullptr ||
      input->excitation == nullptr || input->absorbers == nullptr || input->detector == nullptr ||
      input->composition->n_layers < 1 || input->detector->n_crystal_layers < 1) {
    std::fprintf(stderr, "Cannot export an incomplete input to XRMC\n");
    return false;
  }
  // Equality is tested within 1e-12 of the radius, as a radius taken from a square root seldom
  // matches to the last bit. With equal radii tan_alpha would be 0 and L a division by it.
  const qel_geometry &g = *input->geometry;
  // The collimator's cone would have no apex.
  if (has_collimator(g) && std::fabs(g.collimator_diameter / 2.0 - detector_radius(g)) <= 1e-12 * detector_radius(g)) {
    std::fprintf(stderr, "Cannot export to XRMC a collimator whose opening equals the detector diameter\n");
    return false;
  }
  return true;
}

}  // namespace

// Puts a backslash before each blank and backslash, so that "my file" stays one argument. Null
// gives null; otherwise the caller frees the result with g_free.
extern "C" char *qel_convert_xrmc_path(const char *path) {
  if (path == nullptr) return nullptr;
  GString *converted = g_string_new(nullptr);
  for (const char *c = path; *c != '\0'; c++) {
    if (*c == ' ' || *c == '\\') g_string_append_c(converted, '\\');
    g_string_append_c(converted, *c);
  }
  return g_string_free(converted, FALSE);
}

// Returns 1 when all files were written, else 0. The two spectrum paths may be null; the others
// are needed.
extern "C" int qel_copy_input_to_xrmc(qel_input *input, const char *xrmc_inputfile, const char *xrmc_compositionfile,
                                      const char *xrmc_detectorfile, const char *xrmc_geom3dfile,
                                      const char *xrmc_quadricfile, const char *xrmc_samplefile,
                                      const char *xrmc_sourcefile, const char *xrmc_spectrumfile,
                                      const char *xrmc_convolutedspectrumfile,
                                      const char *xrmc_unconvolutedspectrumfile, qel_layer * /*collimator*/,
                                      qel_main_options options) {
  if (!exportable(input)) return 0;
  const Paths paths{xrmc_inputfile,   xrmc_compositionfile, xrmc_detectorfile,
                    xrmc_geom3dfile,  xrmc_quadricfile,     xrmc_samplefile,
                    xrmc_sourcefile,  xrmc_spectrumfile,    xrmc_convolutedspectrumfile,
                    xrmc_unconvolutedspectrumfile};
  // The chain stops at the first failure, and files written before it stay in place.
  return qel_write_xrmc_inputfile(paths) && qel_write_xrmc_sourcefile(xrmc_sourcefile, *input) &&
                 qel_write_xrmc_spectrumfile(xrmc_spectrumfile, *input) &&
                 qel_write_xrmc_samplefile(xrmc_samplefile, *input) &&
                 qel_write_xrmc_quadricfile(xrmc_quadricfile, *input) &&
                 qel_write_xrmc_geom3dfile(xrmc_geom3dfile, *input) &&
                 qel_write_xrmc_compositionfile(xrmc_compositionfile, *input) &&
                 qel_write_xrmc_detectorfile(xrmc_detectorfile, *input, options)
             ? 1
             : 0;
}
