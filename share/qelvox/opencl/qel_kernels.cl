/* The detector's solid-angle grid on an OpenCL device, in single precision.
 *
 * The plug-in prepends the Random123 headers (features, array, threefry) to
 * this file and builds it with -DRANGE_DIVIDER=n: each grid axis is split
 * into n launches, so a launch's global size is 1/n of the grid along each
 * axis and its global offset places it; the global IDs are the grid
 * indices themselves.
 *
 * One work item estimates one grid point (r, theta) exactly as the
 * engine's built-in calculation does: the detector is the disc of radius
 * Rd in the plane z = 0, the point is P = (0, r cos theta, r sin theta),
 * a collimator's opening is the disc of radius Rc in the plane z = H.
 * Directions are drawn uniformly from a cone that holds the disc that must
 * be hit first (the detector's, or the opening's when the collimator's wall
 * would hide the detector), and the estimate is the fraction of them that
 * reaches the detector times the cone's solid angle. The random numbers
 * come from a counter-based generator keyed by the grid point, so every
 * point has a stream of its own whatever the launch order. */

#ifndef RANGE_DIVIDER
#define RANGE_DIVIDER 8
#endif

#define QEL_TWO_PI 6.28318530717958647692f
#define QEL_HALF_PI 1.57079632679489661923f
/* Threefry-2x32 with 13 rounds passes the Crush batteries of TestU01 and
 * costs two thirds of the default 20. */
#define QEL_THREEFRY_ROUNDS 13
/* A collimator this close to the detector's radius is a straight tube. */
#define QEL_STRAIGHT_TOLERANCE 1e-6f

typedef struct {
  float phi;           /* elevation of the cone's axis, seen from P */
  float one_minus_cos; /* 1 - cos of the cone's half-angle */
} qel_sampling_cone;

/* A cone that holds the whole disc of radius R seen from distance D: the
 * tangent cone of the disc's circumscribed sphere (sin A = R / D), or,
 * from within that sphere, the whole lower half-space. 1 - cos A is
 * written as s^2 / (1 + cos A), which keeps its digits for small s. */
inline qel_sampling_cone qel_cone_holding_disc(float R, float D, float phi) {
  qel_sampling_cone cone;
  if (D > R) {
    const float s = R / D;
    cone.phi = phi;
    cone.one_minus_cos = s * s / (1.0f + sqrt((1.0f - s) * (1.0f + s)));
  } else {
    cone.phi = QEL_HALF_PI;
    cone.one_minus_cos = 1.0f;
  }
  return cone;
}

/* Uniform in [0, 1) from the top 24 bits of a 32-bit random word. */
inline float qel_uniform(uint x) { return (float)(x >> 8) * (1.0f / 16777216.0f); }

inline float qel_single_solid_angle(float r, float theta, int collimator_present, float rd, float rc, float h,
                                    int n_hits, uint point) {
  const float y = r * cos(theta);
  const float z = r * sin(theta);

  bool through_opening = false;
  bool aim_at_opening = false;
  if (collimator_present) {
    const bool straight = fabs(rc - rd) < QEL_STRAIGHT_TOLERANCE;
    const bool over_detector = y <= rd;
    const bool inside_wall = straight ? over_detector : over_detector && (y - rd) * h / (rc - rd) >= z;
    if (inside_wall) {
      through_opening = z > h;
    } else {
      /* Beside the tube or outside the cone: the wall hides the detector
       * from every point that is not above the opening. */
      if (z <= h) return 0.0f;
      aim_at_opening = through_opening = true;
    }
  }

  qel_sampling_cone cone;
  if (aim_at_opening) {
    const float d_opening = sqrt(y * y + (z - h) * (z - h));
    cone = qel_cone_holding_disc(rc, d_opening, acos(clamp(y / d_opening, -1.0f, 1.0f)));
  } else {
    cone = qel_cone_holding_disc(rd, r, theta);
  }
  if (n_hits <= 0) return 0.0f;

  const float sin_phi = sin(cone.phi);
  const float cos_phi = cos(cone.phi);
  const float rd2 = rd * rd;
  const float rc2 = rc * rc;

  threefry2x32_key_t key = {{point, 0x51a7e5edu}};
  threefry2x32_ctr_t counter = {{0u, 0u}};
  int hits = 0;
  for (int n = 0; n < n_hits; n++) {
    counter.v[0] = (uint)n;
    const threefry2x32_ctr_t words = threefry2x32_R(QEL_THREEFRY_ROUNDS, counter, key);
    const float u1 = qel_uniform(words.v[0]);
    const float u2 = qel_uniform(words.v[1]);
    const float w = u1 * cone.one_minus_cos; /* 1 - cos(theta_r) */
    const float cos_t = 1.0f - w;
    const float sin_t = sqrt(fmax(0.0f, w * (2.0f - w)));
    const float phi_r = QEL_TWO_PI * u2;
    float cos_phi_r;
    const float sin_phi_r = sincos(phi_r, &cos_phi_r);
    const float a = sin_t * cos_phi_r;
    const float b = sin_t * sin_phi_r;
    /* v = M (a, b, cos_t), M's columns (1,0,0), (0,-sin,cos), (0,-cos,-sin):
     * M turns the cone's axis (0, 0, 1) towards the disc. */
    const float vx = a;
    const float vy = -b * sin_phi - cos_t * cos_phi;
    const float vz = b * cos_phi - cos_t * sin_phi;
    if (vz >= 0.0f) continue;
    if (through_opening) {
      const float t = (h - z) / vz;
      const float px = vx * t;
      const float py = y + vy * t;
      if (px * px + py * py > rc2) continue;
    }
    const float t = -z / vz;
    const float px = vx * t;
    const float py = y + vy * t;
    if (px * px + py * py <= rd2) hits++;
  }
  return (float)hits * QEL_TWO_PI * cone.one_minus_cos / (float)n_hits;
}

__kernel void qel_solid_angle_calculation(__constant float *grid_dims_r_vals, __constant float *grid_dims_theta_vals,
                                          __global float *solid_angles, int collimator_present,
                                          float detector_radius, float collimator_radius, float collimator_height,
                                          int hits_per_single) {
  const size_t i = get_global_id(0);
  const size_t j = get_global_id(1);
  const size_t r_n = get_global_size(0) * RANGE_DIVIDER;
  const size_t index = i + j * r_n;
  solid_angles[index] = qel_single_solid_angle(grid_dims_r_vals[i], grid_dims_theta_vals[j], collimator_present,
                                               detector_radius, collimator_radius, collimator_height,
                                               hits_per_single, (uint)index);
}
