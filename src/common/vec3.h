#ifndef QELVOX_ENGINE_VEC3_H
#define QELVOX_ENGINE_VEC3_H

// Fixed 3-vectors and 3x3 matrices of the engine's geometry, 0-based.
// mat3 is column-major like every engine matrix: m(i, j) is row i,
// column j, stored at i + 3 j.

#include <array>
#include <cmath>

namespace qelvox_aux {

using vec3 = std::array<double, 3>;

struct mat3 {
  std::array<double, 9> m{};
  double &operator()(int row, int col) { return m[row + 3 * col]; }
  double operator()(int row, int col) const { return m[row + 3 * col]; }
  static mat3 from_columns(const vec3 &c0, const vec3 &c1, const vec3 &c2) {
    mat3 r;
    for (int i = 0; i < 3; ++i) {
      r(i, 0) = c0[i];
      r(i, 1) = c1[i];
      r(i, 2) = c2[i];
    }
    return r;
  }
};

inline vec3 operator+(const vec3 &a, const vec3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline vec3 operator-(const vec3 &a, const vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline vec3 operator-(const vec3 &a) { return {-a[0], -a[1], -a[2]}; }
inline vec3 operator*(double s, const vec3 &a) { return {s * a[0], s * a[1], s * a[2]}; }
inline vec3 operator*(const vec3 &a, double s) { return s * a; }
inline vec3 operator/(const vec3 &a, double s) { return {a[0] / s, a[1] / s, a[2] / s}; }
inline double dot(const vec3 &a, const vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline vec3 operator*(const mat3 &m, const vec3 &v) {
  vec3 r{};
  for (int i = 0; i < 3; ++i) r[i] = m(i, 0) * v[0] + m(i, 1) * v[1] + m(i, 2) * v[2];
  return r;
}

// sqrt(a1² + a2² + a3²)
inline double norm(const vec3 &a) { return std::sqrt(dot(a, a)); }
// a := a / norm(a); a zero vector is the caller's problem.
inline void normalize_vector(vec3 &a) { a = a / norm(a); }
inline vec3 cross_product(const vec3 &a, const vec3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double qel_distance_two_points(const vec3 &p, const vec3 &q) { return norm(p - q); }

}  // namespace qelvox_aux

#endif
