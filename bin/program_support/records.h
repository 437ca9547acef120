#pragma once
// Ownership of what the core library hands a program: each record or
// array released once, by the release operation that matches it.

#include <cstddef>
#include <memory>
#include <vector>

#include "qel_data_structs.h"
#include "qel_detector.h"
#include "qel_data.h"
#include "qel_main.h"
#include "qel_solid_angle.h"

namespace qel_programs {

template <typename T, void (*Release)(T *)>
struct Releaser {
  void operator()(T *record) const { Release(record); }
};
using InputRecord = std::unique_ptr<qel_input, Releaser<qel_input, qel_free_input>>;
using OutputRecord = std::unique_ptr<qel_output, Releaser<qel_output, qel_free_output>>;
using EscapeRatioSet = std::unique_ptr<qel_escape_ratios, Releaser<qel_escape_ratios, qel_free_escape_ratios>>;

// The engine's mirror of an input.
class EngineInput {
 public:
  EngineInput() = default;
  ~EngineInput() { reset(); }
  EngineInput(const EngineInput &) = delete;
  EngineInput &operator=(const EngineInput &) = delete;
  qel_inputFPtr *slot() { return &handle_; }
  qel_inputFPtr get() const { return handle_; }
  // A quantification makes the mirror anew from every changed input.
  void reset() {
    if (handle_ != nullptr) qel_free_input_F(&handle_);
    handle_ = nullptr;
  }

 private:
  qel_inputFPtr handle_ = nullptr;
};

// The detector response's result: one engine array per interaction order
// 0..n, empty slots NULL.
class ConvolutedSpectra {
 public:
  explicit ConvolutedSpectra(int n_interactions) : slots_(static_cast<std::size_t>(n_interactions) + 1, nullptr) {}
  ~ConvolutedSpectra() {
    for (double *spectrum : slots_) qel_deallocate(spectrum);
  }
  ConvolutedSpectra(const ConvolutedSpectra &) = delete;
  ConvolutedSpectra &operator=(const ConvolutedSpectra &) = delete;
  double **slots() { return slots_.data(); }

 private:
  std::vector<double *> slots_;
};

using SolidAngleGrid = std::unique_ptr<qel_solid_angle, Releaser<qel_solid_angle, qel_free_solid_angle>>;

// An array allocated by the engine.
class EngineArray {
 public:
  EngineArray() = default;
  ~EngineArray() { reset(); }
  EngineArray(const EngineArray &) = delete;
  EngineArray &operator=(const EngineArray &) = delete;
  double **slot() { return &data_; }
  double *get() const { return data_; }
  void reset() {
    qel_deallocate(data_);
    data_ = nullptr;
  }

 private:
  double *data_ = nullptr;
};

// The physics database's tables of a run's elements.
class PhysicsTables {
 public:
  PhysicsTables() = default;
  ~PhysicsTables() { reset(); }
  PhysicsTables(const PhysicsTables &) = delete;
  PhysicsTables &operator=(const PhysicsTables &) = delete;
  qel_hdf5FPtr *slot() { return &handle_; }
  qel_hdf5FPtr get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr) qel_free_hdf5_F(&handle_);
    handle_ = nullptr;
  }

 private:
  qel_hdf5FPtr handle_ = nullptr;
};

}  // namespace qel_programs
