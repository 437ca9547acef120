#pragma once
// Owners of what the engine hands a quantification beyond the programs'
// shared ones: the engine input is rebuilt for every simulation, the
// arrays of a simulation are released before the next.

#include <memory>

#include "qel_data.h"
#include "qel_main.h"
#include "qel_solid_angle.h"
#include "records.h"

namespace qelvox_pymca {

using qel_programs::ConvolutedSpectra;
using qel_programs::EscapeRatioSet;
using qel_programs::InputRecord;
using qel_programs::OutputRecord;
using qel_programs::Releaser;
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

// The engine's mirror of the input, made anew from every changed input.
class RebuiltEngineInput {
 public:
  RebuiltEngineInput() = default;
  ~RebuiltEngineInput() { reset(); }
  RebuiltEngineInput(const RebuiltEngineInput &) = delete;
  RebuiltEngineInput &operator=(const RebuiltEngineInput &) = delete;
  qel_inputFPtr *slot() { return &handle_; }
  qel_inputFPtr get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr) qel_free_input_F(&handle_);
    handle_ = nullptr;
  }

 private:
  qel_inputFPtr handle_ = nullptr;
};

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

}  // namespace qelvox_pymca
