// The escape ratios' photon path through a stack of plane layers. Where a
// layer's boundary is a plane n·x = n_z z through (0, 0, z) with the
// layers' normal n, a straight path from depth d1 to depth d2 (depth:
// n·x) is (d2 - d1) / (n·dirv) long, so every optical depth along a
// photon's line is the optical depth along the normal divided by its
// direction cosine. The photon's point enters only through its depth.

#include "engine/detector/escape_transport.h"

#include <cmath>
#include <numbers>

#include "common/fatal.h"
#include "common/numeric.h"
#include "common/random_stream.h"
#include "engine/input/geometry.h"
#include "engine/transport/cross_sections.h"
#include "engine/transport/fluorescence.h"
#include "engine/transport/line_slots.h"
#include "qel_pht.h"

namespace qelvox_detector {

using qelvox_aux::dot;
using qelvox_aux::vec3;

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr int n_shells = 4;  // K, L1..L3: no M lines in the escape ratios

// tan x; below 1e-3 rad (the slit's half-angles at the source are 5e-5 rad)
// by its series to x^7, whose next term lies more than 20 orders of
// magnitude below x.
double tan_of_small(double x) {
  if (std::fabs(x) >= 1e-3) return std::tan(x);
  const double x2 = x * x;
  return x * (1.0 + x2 * (1.0 / 3.0 + x2 * (2.0 / 15.0 + x2 * (17.0 / 315.0))));
}

// gsl_ran_flat(rng, -1, 1).
double flat_symmetric(qelvox_main::mt19937_block &uniform) {
  const double u = uniform();
  return -1.0 * (1.0 - u) + 1.0 * u;
}

}  // namespace

bool escape_crystal::fits(const qelvox_aux::qel_input &input) {
  const qelvox_aux::qel_composition &composition = input.composition;
  if (input.general.n_interactions_trajectory != 1 || composition.n_layers < 1) return false;
  // The source point (0, 0, 0) must lie before the first layer, where the
  // transport moves a photon onto its front face.
  if (!(composition.layers(1).z_coord_begin > 0.0)) return false;
  // Layers whose faces the beam axis crosses.
  if (!(input.geometry.n_sample_orientation[2] > 0.0)) return false;
  for (int l = 1; l <= composition.n_layers; ++l) {
    const qelvox_aux::qel_layer &layer = composition.layers(l);
    if (layer.n_elements < 1) return false;
    for (int k = 1; k <= layer.n_elements; ++k)
      if (layer.qel_hdf5_z_local(k).ptr == nullptr) return false;
  }
  return true;
}

escape_crystal::escape_crystal(const qelvox_main::run_context &context) : context_(context) {
  const qelvox_aux::qel_input &input = context.input;
  const qelvox_aux::qel_composition &composition = input.composition;
  const int n = composition.n_layers;
  for (int l = 1; l <= n; ++l) {
    const qelvox_aux::qel_layer &source = composition.layers(l);
    layer target;
    target.density = source.density;
    target.z_begin = source.z_coord_begin;
    target.z_end = source.z_coord_end;
    target.forward_depth = source.z_coord_end - (l == 1 ? source.z_coord_begin : composition.layers(l - 1).z_coord_end);
    target.backward_depth =
        (l == n ? source.z_coord_end : composition.layers(l + 1).z_coord_begin) - source.z_coord_begin;
    for (int k = 1; k <= source.n_elements; ++k) {
      const qelvox_aux::qel_hdf5_z *tables = source.qel_hdf5_z_local(k).ptr;
      std::size_t e = 0;
      while (e < elements_.size() && elements_[e].tables != tables) ++e;
      if (e == elements_.size()) {
        element added;
        added.Z = source.Z(k);
        added.zindex = tables->zindex;
        added.tables = tables;
        for (int s = 0; s < n_shells; ++s) {
          shell_lines &lines = added.shells[static_cast<std::size_t>(s)];
          const qelvox_main::slot_range slots = qelvox_main::transport_shell_lines[static_cast<std::size_t>(s)];
          double sum = 0.0;
          for (int code = -slots.first; code >= -slots.last; --code) {
            // Summed in the transport's order, so that a deviate picks the
            // line it picks there.
            sum += qelvox_main::radiative_rate(added.Z, code);
            const qelvox_aux::Array2D<double> *table = context.lineenergies;
            lines.line.push_back(code);
            lines.rate_sum.push_back(sum);
            lines.energy.push_back(table != nullptr && -code <= table->ubound(1) ? (*table)(added.Z, -code)
                                                                                 : pht::LineEnergy(added.Z, code));
          }
        }
        elements_.push_back(std::move(added));
      }
      target.elements.push_back(static_cast<int>(e));
    }
    layers_.push_back(std::move(target));
  }
  normal_ = input.geometry.n_sample_orientation;
  normal_z_ = normal_[2];
  normal_across_ = std::sqrt(normal_[0] * normal_[0] + normal_[1] * normal_[1]);
  const qelvox_aux::qel_geometry &geometry = input.geometry;
  slit_angle_x_ = std::atan(geometry.slit_size_x / geometry.d_source_slit * 0.5);
  slit_angle_y_ = std::atan(geometry.slit_size_y / geometry.d_source_slit * 0.5);
}

escape_energy_path::escape_energy_path(const escape_crystal &crystal)
    : crystal_(crystal),
      mu_rho_(crystal.layers_.size()),
      depth_sum_(crystal.layers_.size()),
      element_sum_(crystal.layers_.size()),
      choices_(crystal.elements_.size()),
      mu_scattered_(crystal.layers_.size()) {}

void escape_energy_path::prepare(double energy) {
  const qelvox_aux::qel_input &input = crystal_.context_.input;
  energy_ = energy;
  angles_.prepare(input, energy);
  double depth = 0.0;
  for (std::size_t l = 0; l < crystal_.layers_.size(); ++l) {
    const qelvox_aux::qel_layer &layer = input.composition.layers(static_cast<int>(l) + 1);
    const double mu = qelvox_aux::qel_mu_calc_qel_layer_single_energy(layer, energy);
    mu_rho_[l] = mu * layer.density;
    depth += mu_rho_[l] * crystal_.normal_z_ * crystal_.layers_[l].forward_depth;
    depth_sum_[l] = depth;
    // Each element's share of the layer's attenuation, summed as the
    // transport sums it per photon.
    std::vector<double> &sums = element_sum_[l];
    sums.assign(static_cast<std::size_t>(layer.n_elements), 0.0);
    double sum = 0.0;
    for (int j = 1; j <= layer.n_elements; ++j) {
      sum += qelvox_main::total_cross_section(layer.Z(j), energy) * layer.weight(j) / mu;
      sums[static_cast<std::size_t>(j - 1)] = sum;
    }
  }
  for (std::size_t e = 0; e < crystal_.elements_.size(); ++e) {
    const escape_crystal::element &element = crystal_.elements_[e];
    element_choice &choice = choices_[e];
    const qelvox_aux::interaction_prob &ip = element.tables->interaction_probs;
    const int p = qelvox_aux::findpos_fast(ip.energies, energy);
    choice.on_grid = p >= 1;
    if (choice.on_grid) {
      auto probability = [&](int column) {
        return qelvox_aux::interpolate_simple({ip.energies(p), ip.rayl_and_compt(p, column)},
                                              {ip.energies(p + 1), ip.rayl_and_compt(p + 1, column)}, energy);
      };
      choice.rayleigh = probability(1);
      choice.rayleigh_compton = probability(2);
    }
    const double total = qelvox_main::photo_total_cross_section(element.Z, energy);
    double sum = 0.0;
    for (int s = 0; s < n_shells; ++s) {
      sum += qelvox_main::photo_partial_cross_section(element.Z, s, energy) / total;
      choice.shell_sum[static_cast<std::size_t>(s)] = sum;
    }
    choice.angles = angles_.find(*element.tables);
  }
}

escape_energy_path::site escape_energy_path::forced_site(double depth) const {
  // The optical depth along the normal at which the photon interacts: the
  // first layer whose end lies beyond it (the last, should rounding put it
  // at the stack's end).
  const std::size_t n = depth_sum_.size();
  std::size_t l = 0;
  while (l + 1 < n && !(depth_sum_[l] > depth)) ++l;
  const double before = l == 0 ? 0.0 : depth_sum_[l - 1];
  const double start = crystal_.normal_z_ * (l == 0 ? crystal_.layers_[0].z_begin : crystal_.layers_[l - 1].z_end);
  return {static_cast<int>(l), start + (depth - before) / mu_rho_[l]};
}

int escape_energy_path::choose_element(int layer, double u) const {
  const std::vector<double> &sums = element_sum_[static_cast<std::size_t>(layer)];
  const int n = static_cast<int>(sums.size());
  if (n == 1) return crystal_.layers_[static_cast<std::size_t>(layer)].elements[0];
  int chosen = n - 1;  // also when rounding keeps the sum just below u
  for (int j = 0; j < n; ++j) {
    if (sums[static_cast<std::size_t>(j)] > u) {
      chosen = j;
      break;
    }
  }
  return crystal_.layers_[static_cast<std::size_t>(layer)].elements[static_cast<std::size_t>(chosen)];
}

template <class Attenuation>
bool escape_energy_path::interacts_again(const site &at, double cos_out, double u, const Attenuation &mu) const {
  const auto &layers = crystal_.layers_;
  const double nz = crystal_.normal_z_;
  const std::size_t c = static_cast<std::size_t>(at.layer);
  double depth = 0.0;  // optical depth along the normal to the face it leaves by
  if (cos_out > 0.0) {
    depth = mu(c) * layers[c].density * (nz * layers[c].z_end - at.depth);
    for (std::size_t l = c + 1; l < layers.size(); ++l)
      depth += mu(l) * layers[l].density * nz * layers[l].forward_depth;
  } else if (cos_out < 0.0) {
    depth = mu(c) * layers[c].density * (at.depth - nz * layers[c].z_begin);
    for (std::size_t l = c; l-- > 0;) depth += mu(l) * layers[l].density * nz * layers[l].backward_depth;
  } else {
    // Parallel to the layers: no boundary ahead, as the transport finds.
    qelvox_main::fatal({"qel_intersection_plane_line error", "in qel_simulate_photon"});
  }
  // 1 - exp(-tau) >= u; 1 - u is exact for the generator's deviates
  // (multiples of 2^-32), and exp is the cheaper of the two.
  const double tau = depth / std::fabs(cos_out);
  return tau > 0.0 && std::exp(-tau) <= 1.0 - u;
}

void escape_energy_path::absorb(energy_tally &tally, const site &at, int k, double weight,
                                qelvox_main::mt19937_block &uniform) {
  const escape_crystal::element &element = crystal_.elements_[static_cast<std::size_t>(k)];
  const element_choice &choice = choices_[static_cast<std::size_t>(k)];
  const double u_shell = uniform();
  int shell = -1;
  for (int s = 0; s < n_shells; ++s) {
    if (choice.shell_sum[static_cast<std::size_t>(s)] > u_shell) {
      shell = s;
      break;
    }
  }
  if (shell < 0) return;  // an outer shell: nothing followed
  // Every vacancy emits, with the yield as its weight; the deviate of the
  // random decision is drawn all the same.
  (void)uniform();
  const double weight_escape = weight * element.tables->fluoryieldscorr(shell);
  while (qelvox_main::coster_kronig_may_move(shell, *element.tables)) {
    const int target = qelvox_main::coster_kronig_target(shell, element.Z, *element.tables, uniform());
    if (target == shell) break;
    shell = target;
  }
  const escape_crystal::shell_lines &lines = element.shells[static_cast<std::size_t>(shell)];
  const double u_line = uniform();
  std::size_t i = 0;
  while (i < lines.rate_sum.size() && !(lines.rate_sum[i] > u_line)) ++i;
  if (i == lines.rate_sum.size()) return;  // no line drawn
  const int slot = -lines.line[i];

  if (lines.energy[i] >= qelvox_aux::energy_threshold) {
    // Isotropic: cos theta = 1 - 2 u1, phi = 2 pi u2 about the beam axis;
    // the cosine to the normal then has a part across the axis, as cos phi.
    const double cos_theta = 1.0 - 2.0 * uniform();
    const double sin_theta = std::sqrt((1.0 - cos_theta) * (1.0 + cos_theta));
    const double phi = two_pi * uniform();
    double cos_out = crystal_.normal_z_ * cos_theta;
    if (crystal_.normal_across_ != 0.0) cos_out += crystal_.normal_across_ * sin_theta * std::cos(phi);
    const auto &precalc = *crystal_.context_.precalc_mu_cs;
    const auto mu = [&](std::size_t l) { return precalc[l].mu(element.Z, slot); };
    if (interacts_again(at, cos_out, uniform(), mu)) return;
  }
  if (slot <= QEL_ESCAPE_RATIOS_N_LINES) tally.fluo_at(element.zindex, slot) += weight_escape;
}

void escape_energy_path::compton(energy_tally &tally, const site &at, int k, double weight, const vec3 &dirv,
                                 double polarisation, qelvox_main::mt19937_block &uniform) {
  const escape_crystal::element &element = crystal_.elements_[static_cast<std::size_t>(k)];
  const qelvox_main::compton_scattering_for_exit scattering(
      crystal_.context_.tables, *element.tables, choices_[static_cast<std::size_t>(k)].angles, energy_, uniform);
  const double energy = scattering.energy();
  // While the azimuth's table is read: the source photon's electric
  // vector, made only now that it is asked for, and the attenuation of
  // the layers the scattered photon may cross.
  const vec3 elecv = qelvox_main::electric_vector_across({std::cos(polarisation), std::sin(polarisation), 0.0}, dirv);
  const bool may_interact = energy >= qelvox_aux::energy_threshold;
  const qelvox_aux::qel_composition &composition = crystal_.context_.input.composition;
  if (may_interact)
    for (std::size_t l = 0; l < mu_scattered_.size(); ++l)
      mu_scattered_[l] =
          qelvox_aux::qel_mu_calc_qel_layer_single_energy(composition.layers(static_cast<int>(l) + 1), energy);

  const vec3 direction = scattering.direction(dirv, elecv, uniform);
  if (may_interact) {
    const auto mu = [this](std::size_t l) { return mu_scattered_[l]; };
    if (interacts_again(at, dot(direction, crystal_.normal_), uniform(), mu)) return;
  }
  // Truncation toward zero: bin 1 also takes energies up to one bin width
  // below its lower edge.
  const double bin = std::trunc((energy - tally.compton_edge_min) / tally.compton_bin_width);
  if (bin >= 0.0 && bin < static_cast<double>(tally.n_out)) tally.compton_at(static_cast<int>(bin) + 1) += weight;
}

void escape_energy_path::simulate_photon(energy_tally &tally, qelvox_main::mt19937_block &uniform) {
  const escape_crystal &crystal = crystal_;
  // A point source and a direction through the slit.
  const double x1 = crystal.slit_angle_x_ * flat_symmetric(uniform);
  const double y1 = crystal.slit_angle_y_ * flat_symmetric(uniform);
  vec3 dirv{tan_of_small(x1), tan_of_small(y1), 1.0};
  qelvox_aux::normalize_vector(dirv);
  const double polarisation = two_pi * uniform();
  const double cos_in = dot(dirv, crystal.normal_);
  if (!(cos_in > 0.0)) return;  // away from the crystal

  // One interaction forced inside the stack, with the probability of any
  // as the photon's weight.
  const double u_depth = uniform();
  const double total = depth_sum_.back();
  if (!(total > 0.0)) return;
  const double p_interaction = -std::expm1(-total / cos_in);
  const site at = forced_site(-std::log1p(-u_depth * p_interaction) * cos_in);
  const int k = choose_element(at.layer, uniform());
  const double u_kind = uniform();
  const element_choice &choice = choices_[static_cast<std::size_t>(k)];
  if (!choice.on_grid) {
    const qelvox_aux::Array1D<double> &grid =
        crystal.elements_[static_cast<std::size_t>(k)].tables->interaction_probs.energies;
    qelvox_main::fatal({"Invalid result for findpos interaction type",
                        qelvox_main::format("photon%%energy: %12.6f", energy_),
                        qelvox_main::format("lowval: %12.6f", grid(grid.lbound(0))),
                        qelvox_main::format("highval: %12.6f", grid(grid.ubound(0)))});
  }
  tally.interacting_weight += p_interaction;
  if (choice.rayleigh > u_kind) return;  // Rayleigh: interacting weight only
  if (choice.rayleigh_compton > u_kind)
    compton(tally, at, k, p_interaction, dirv, polarisation, uniform);
  else
    absorb(tally, at, k, p_interaction, uniform);
}

}  // namespace qelvox_detector
