#pragma once
// Owning holders for the records the PyMca import builds, so that an import
// that fails half-way releases what it made.

#include <glib.h>

#include <memory>
#include <vector>

#include "qel_data_structs.h"
#include "qel_pymca.h"

namespace qel::pymca {

// Layers whose element arrays belong to the list until they are handed on.
class LayerList {
 public:
  LayerList() = default;
  ~LayerList() {
    for (qel_layer &layer : layers_) qel_free_layer(&layer);
  }
  LayerList(const LayerList &) = delete;
  LayerList &operator=(const LayerList &) = delete;

  std::vector<qel_layer> &layers() { return layers_; }
  const std::vector<qel_layer> &layers() const { return layers_; }
  int size() const { return static_cast<int>(layers_.size()); }
  // A new GLib array holding the layers (NULL when empty); the list is left
  // empty.
  qel_layer *release(int &count) {
    count = size();
    qel_layer *array = layers_.empty() ? nullptr : g_new0(qel_layer, layers_.size());
    for (std::size_t i = 0; i < layers_.size(); i++) array[i] = layers_[i];
    layers_.clear();
    return array;
  }

 private:
  std::vector<qel_layer> layers_;
};

// Frees a record built by the import and the arrays it owns.
void free_pymca(qel_pymca *record);

struct PymcaDeleter {
  void operator()(qel_pymca *record) const { free_pymca(record); }
};
using PymcaPtr = std::unique_ptr<qel_pymca, PymcaDeleter>;

template <typename T, void (*Release)(T *)>
struct RecordDeleter {
  void operator()(T *record) const {
    if (record != nullptr) Release(record);
  }
};
using DetectorPtr = std::unique_ptr<qel_detector, RecordDeleter<qel_detector, qel_free_detector>>;
using GeometryPtr = std::unique_ptr<qel_geometry, RecordDeleter<qel_geometry, qel_free_geometry>>;
using ExcitationPtr = std::unique_ptr<qel_excitation, RecordDeleter<qel_excitation, qel_free_excitation>>;
using InputRecordPtr = std::unique_ptr<qel_input, RecordDeleter<qel_input, qel_free_input>>;

}  // namespace qel::pymca
