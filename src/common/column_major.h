#ifndef QELVOX_ENGINE_COLUMN_MAJOR_H
#define QELVOX_ENGINE_COLUMN_MAJOR_H

// Owning multi-dimensional arrays laid out the way the engine's tables are
// stored and exchanged: column-major (the first index runs fastest) with a
// lower bound per dimension, 1 unless a table says otherwise. The bytes of
// an array read from the physics database are used as they come, so
// data() of a (B, A) array is exactly the stored {A, B} dataset.

#include <array>
#include <cassert>
#include <cstddef>
#include <span>
#include <vector>

namespace qelvox_aux {

template <class T, std::size_t Rank>
class ColumnMajorArray {
 public:
  using Index = long;
  using Extents = std::array<Index, Rank>;

  ColumnMajorArray() = default;

  explicit ColumnMajorArray(const Extents &extents) { resize(extents); }
  ColumnMajorArray(const Extents &extents, const Extents &lower_bounds) { resize(extents, lower_bounds); }

  // Every element is value-initialised (0 for numbers).
  void resize(const Extents &extents) {
    Extents ones;
    ones.fill(1);
    resize(extents, ones);
  }
  void resize(const Extents &extents, const Extents &lower_bounds) {
    extents_ = extents;
    lower_ = lower_bounds;
    std::size_t total = 1;
    for (Index e : extents_) total *= static_cast<std::size_t>(e > 0 ? e : 0);
    values_.assign(total, T{});
  }
  void clear() {
    values_.clear();
    values_.shrink_to_fit();
    extents_.fill(0);
  }

  bool allocated() const { return !values_.empty(); }
  std::size_t size() const { return values_.size(); }
  Index extent(std::size_t dim) const { return extents_[dim]; }
  Index lbound(std::size_t dim) const { return lower_[dim]; }
  Index ubound(std::size_t dim) const { return lower_[dim] + extents_[dim] - 1; }
  const Extents &extents() const { return extents_; }

  T *data() { return values_.data(); }
  const T *data() const { return values_.data(); }
  std::span<T> flat() { return values_; }
  std::span<const T> flat() const { return values_; }
  // A one-dimensional array seen as the span a(1..n) of the numeric helpers.
  operator std::span<const T>() const { return values_; }

  template <class... I>
  T &operator()(I... index) {
    return values_[offset(index...)];
  }
  template <class... I>
  const T &operator()(I... index) const {
    return values_[offset(index...)];
  }

  // Flat position of an element, 0-based; the formula callers outside
  // the engine use on data().
  template <class... I>
  std::size_t offset(I... index) const {
    static_assert(sizeof...(I) == Rank, "wrong number of indices");
    const std::array<Index, Rank> idx{static_cast<Index>(index)...};
    std::size_t pos = 0;
    std::size_t stride = 1;
    for (std::size_t d = 0; d < Rank; ++d) {
      const Index rel = idx[d] - lower_[d];
      assert(rel >= 0 && rel < extents_[d]);
      pos += static_cast<std::size_t>(rel) * stride;
      stride *= static_cast<std::size_t>(extents_[d]);
    }
    return pos;
  }

 private:
  std::vector<T> values_;
  Extents extents_{};
  Extents lower_{};
};

template <class T>
using Array1D = ColumnMajorArray<T, 1>;
template <class T>
using Array2D = ColumnMajorArray<T, 2>;
template <class T>
using Array3D = ColumnMajorArray<T, 3>;

}  // namespace qelvox_aux

#endif
