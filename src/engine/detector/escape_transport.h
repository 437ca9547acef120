// The photon path of the escape ratios where the crystal is a stack of
// plane layers and each photon is forced to interact once: source point
// and direction through the slit, a random polarisation, the forced
// interaction, and whether what it emitted would interact again before
// leaving. It makes the deviates the general transport makes for such a
// photon, in its order and with its distributions, but keeps nothing of
// the photon record: no history rows, no copies of the layers'
// attenuation, no layer walk with plane intersections. What depends only
// on the incident energy (the layers' attenuation, the choice of element,
// interaction and shell, the polar-angle rows) is set once per energy,
// what depends on the crystal alone (lines, their energies and rates)
// once per run.
#pragma once

#include <array>
#include <vector>

#include "common/mt19937_block.h"
#include "engine/detector/escape_ratios.h"
#include "engine/transport/run_context.h"
#include "engine/transport/scattering.h"
#include "qel_export.h"

namespace qelvox_detector {

// The crystal as the run sees it, shared read-only by its threads.
class escape_crystal {
 public:
  // Whether photons of this input take the path as the general transport
  // takes them: one interaction per trajectory, the point source in front
  // of the first layer, every layer element linked to its tables.
  QEL_API static bool fits(const qelvox_aux::qel_input &input);
  // Call on a thread inside the run's cross-section scope.
  QEL_API explicit escape_crystal(const qelvox_main::run_context &context);

  // The lines a vacancy in one of the shells K..L3 may emit: the library's
  // codes in the transport's order, the running sums of their rates and
  // their energies.
  struct shell_lines {
    std::vector<int> line;
    std::vector<double> rate_sum;
    std::vector<double> energy;  // keV
  };
  struct element {
    int Z = 0;
    int zindex = 0;  // position in the record's Z
    const qelvox_aux::qel_hdf5_z *tables = nullptr;
    std::array<shell_lines, 4> shells;
  };
  struct layer {
    double density = 0.0;
    double z_begin = 0.0, z_end = 0.0;  // cm along the beam axis
    // The path along the normal that the layer takes of a photon crossing
    // the stack forwards (from the previous layer's back face, the first
    // from its own front face) and backwards (from the next one's front
    // face, the last from its own back face).
    double forward_depth = 0.0, backward_depth = 0.0;
    std::vector<int> elements;  // positions in elements() of its elements 1..n
  };

  const qelvox_main::run_context &context() const { return context_; }
  const std::vector<element> &elements() const { return elements_; }
  const std::vector<layer> &layers() const { return layers_; }

 private:
  friend class escape_energy_path;
  const qelvox_main::run_context &context_;
  std::vector<element> elements_;
  std::vector<layer> layers_;
  qelvox_aux::vec3 normal_{};                       // of the layers
  double normal_z_ = 0.0;                           // its component along the beam axis
  double normal_across_ = 0.0;                      // its length across the beam axis
  double slit_angle_x_ = 0.0, slit_angle_y_ = 0.0;  // rad, half-angles of the slit at the source
};

// One thread's photons of one incident energy at a time.
class escape_energy_path {
 public:
  QEL_API explicit escape_energy_path(const escape_crystal &crystal);
  // For the photons of incident energy E (keV); storage is kept from one
  // energy to the next.
  QEL_API void prepare(double energy);
  // One photon, added to the energy's tally, with the deviates of the
  // thread's generator.
  QEL_API void simulate_photon(energy_tally &tally, qelvox_main::mt19937_block &uniform);

 private:
  struct element_choice {
    double rayleigh = 0.0, rayleigh_compton = 0.0;  // cumulative interaction probabilities
    bool on_grid = false;                           // the energy lies on the element's probability grid
    std::array<double, 4> shell_sum{};              // running shares of K..L3 in photoabsorption
    const qelvox_main::fixed_energy_angles::rows *angles = nullptr;
  };
  // Layer of the interaction and depth (along the normal) of its point.
  struct site {
    int layer = 0;  // 0-based
    double depth = 0.0;
  };
  // The site at optical depth `depth` along the normal from the front face.
  site forced_site(double depth) const;
  int choose_element(int layer, double u) const;
  // Whether a photon of the given energy, leaving `at` with direction
  // cosine cos_out to the normal, would interact again inside the crystal;
  // mu(l) is the mass attenuation of layer l at that energy.
  template <class Attenuation>
  bool interacts_again(const site &at, double cos_out, double u, const Attenuation &mu) const;
  void absorb(energy_tally &tally, const site &at, int k, double weight, qelvox_main::mt19937_block &uniform);
  void compton(energy_tally &tally, const site &at, int k, double weight, const qelvox_aux::vec3 &dirv,
               double polarisation, qelvox_main::mt19937_block &uniform);

  const escape_crystal &crystal_;
  double energy_ = 0.0;
  qelvox_main::fixed_energy_angles angles_;
  std::vector<double> mu_rho_;                    // per layer, 1/cm at the energy
  std::vector<double> depth_sum_;                 // optical depth along the normal up to each layer's end, forwards
  std::vector<std::vector<double>> element_sum_;  // per layer: running shares of its elements in its attenuation
  std::vector<element_choice> choices_;           // per crystal element
  std::vector<double> mu_scattered_;              // per layer, scratch
};

}  // namespace qelvox_detector
