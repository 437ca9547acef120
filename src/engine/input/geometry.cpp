// Geometry helpers of the engine: line and plane, the collimator and
// detector test of a photon step, layer attenuation.

#include "engine/input/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "engine/transport/cross_sections.h"
#include "qel_pht.h"

namespace qelvox_aux {

// Solves the plane equation for t in line.point + t · dirv, so t counts lengths of dirv and the
// length of normv cancels. The line is unbounded both ways; callers must limit the result to their
// step. For the plane x = 0, point (2, 1, 0) and dirv (-4, 0, 2), t = -2 / -4 = 0.5 and the
// crossing is (0, 1, 1). On failure point is left as it was.
bool qel_intersection_plane_line(const qel_plane &plane, const qel_line &line, vec3 &point) {
  const double s = dot(line.dirv, plane.normv);
  if (s == 0.0) {
    std::fprintf(stderr, "Parallel plane and line found\n");
    std::fprintf(stderr, "line%%dirv:%12.5f%12.5f%12.5f\n", line.dirv[0], line.dirv[1], line.dirv[2]);
    std::fprintf(stderr, "plane%%normv:%12.5f%12.5f%12.5f\n", plane.normv[0], plane.normv[1], plane.normv[2]);
    return false;
  }
  const double t = dot(plane.point - line.point, plane.normv) / s;
  point = line.point + t * line.dirv;
  return true;
}

namespace {

// Where the line end + t·step meets the window plane p'₁ = 0, with its
// first coordinate set to exactly 0.
vec3 window_crossing(const vec3 &end, const vec3 &step) {
  const qel_plane window{{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
  vec3 crossing{};
  if (!qel_intersection_plane_line(window, qel_line{end, step}, crossing))
    qelvox_main::fatal({"qel_intersection_plane_line error", "in qel_check_detector_intersection"});
  // Removes any rounding remainder, so that norm() of the crossing is its distance from the
  // window's centre within the plane.
  crossing[0] = 0.0;
  return crossing;
}

int window_result(const vec3 &step) {
  return step[0] < 0.0 ? qel_detector_intersection : qel_detector_bad_intersection;
}

int without_collimator(const qel_detector &det, const vec3 &b, const vec3 &e, const vec3 &u) {
  // Both ends lie on one side of the window plane. A step with one end exactly on it gives 0 and
  // goes on to the radius test.
  if (b[0] * e[0] > 0.0) return qel_no_intersection;
  const vec3 x = window_crossing(e, u);
  if (norm(x) > det.detector_radius) return qel_no_intersection;
  return window_result(u);
}

int with_collimator(const qel_input &input, const vec3 &b, const vec3 &e, const vec3 &u) {
  const qel_detector &det = input.detector;
  const double c = std::cos(det.half_apex);
  // quad(p, p) = p₀² - c²·|p|² is zero where p, taken from the vertex, lies on the double cone
  // about the first axis. At 60° c² is 0.25, and p = (1, √3, 0) gives 0.75 - 0.75 = 0.
  const vec3 diag{1.0 - c * c, -c * c, -c * c};
  auto quad = [&diag](const vec3 &p, const vec3 &q) {
    return p[0] * diag[0] * q[0] + p[1] * diag[1] * q[1] + p[2] * diag[2] * q[2];
  };
  const vec3 delta = e - det.vertex;
  const double c2 = quad(u, u);
  const double c1 = quad(u, delta);
  const double c0 = quad(delta, delta);
  // The discriminant of c2·t² + 2·c1·t + c0 = 0 with the factor 4 divided out.
  const double disc = c1 * c1 - c0 * c2;
  if (disc < 0.0) return qel_no_intersection;

  const double root = std::sqrt(disc);
  const double t[2] = {(root - c1) / c2, (-c1 - root) / c2};
  const vec3 x[2] = {e + t[0] * u, e + t[1] * u};
  bool on_nappe[2];
  // The equation holds on both nappes; only the one at or below the vertex's first coordinate
  // counts as collimator.
  for (int k = 0; k < 2; ++k) on_nappe[k] = det.vertex[0] - x[k][0] >= 0.0;

  // The step runs from t = -1 (begin) to t = 0 (end); a step parallel to the
  // window plane has no defined range and no crossing lies within it.
  const double tb = (b[0] - e[0]) / u[0];
  const double te = (e[0] - e[0]) / u[0];
  const double t_low = std::min(tb, te), t_high = std::max(tb, te);
  auto hits_collimator = [&](int k) {
    return t[k] >= t_low && t[k] <= t_high && x[k][0] <= input.geometry.collimator_height;
  };

  if (!on_nappe[0] && !on_nappe[1]) return qel_no_intersection;
  if (on_nappe[0] && on_nappe[1]) {
    return (hits_collimator(0) || hits_collimator(1)) ? qel_collimator_intersection : qel_no_intersection;
  }
  // A step parallel to the window does not get here: both its points have first coordinate e[0]
  // and pass or fail the nappe test together.
  const int k = on_nappe[0] ? 0 : 1;
  if (hits_collimator(k)) return qel_collimator_intersection;
  const vec3 crossing = window_crossing(e, u);
  if (norm(crossing) > det.detector_radius) return qel_no_intersection;
  // Rejects a step that ends short of the window: going straight at it from 3 to 1, the crossing
  // is 3 away but the step is 2 long.
  if (qel_distance_two_points(b, crossing) > qel_distance_two_points(b, e)) return qel_no_intersection;
  return window_result(u);
}

}  // namespace

int qel_check_detector_intersection(const qel_input &input, const vec3 &begin, const vec3 &end) {
  const qel_detector &det = input.detector;
  const vec3 &window = input.geometry.p_detector_window;
  // Shifting before rotating puts the window's centre at the origin, as the helpers above assume.
  const vec3 b = det.n_detector_orientation_inverse * (begin - window);
  const vec3 e = det.n_detector_orientation_inverse * (end - window);
  const vec3 u = e - b;
  return det.collimator_present ? with_collimator(input, b, e, u) : without_collimator(det, b, e, u);
}

double qel_mu_calc_qel_layer_single_energy(const qel_layer &layer, double energy) {
  double mu = 0.0;
  for (int k = 1; k <= layer.n_elements; ++k)
    mu += layer.weight(k) * qelvox_main::total_cross_section(layer.Z(k), energy);
  return mu;
}

Array1D<double> qel_mu_calc_qel_composition_single_energy(const qel_composition &composition, double energy) {
  Array1D<double> mus({std::max(composition.n_layers, 0)});
  for (int i = 1; i <= composition.n_layers; ++i)
    mus(i) = qel_mu_calc_qel_layer_single_energy(composition.layers(i), energy);
  return mus;
}

}  // namespace qelvox_aux
