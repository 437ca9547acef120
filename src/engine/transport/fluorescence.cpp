// Photoabsorption: which shell is ionised, whether its vacancy decays by
// X-ray emission, which line it emits; and the cascades that follow the
// vacancies a decay leaves behind, each of which may emit one more photon
// (the photon's offspring), transported at once.

#include <array>
#include <cmath>

#include "common/random_stream.h"
#include "common/turn_fraction.h"
#include "engine/forced_detection/forced_detection.h"
#include "engine/input/geometry.h"
#include "engine/transport/cross_sections.h"
#include "engine/transport/fluorescence.h"
#include "engine/transport/line_slots.h"
#include "engine/transport/photon.h"
#include "engine/transport/scattering.h"
#include "engine/transport/transport.h"
#include "qel_pht.h"

namespace qelvox_main {

using namespace qelvox_aux;

namespace {

constexpr int shell_K = 0, shell_L1 = 1, shell_L2 = 2, shell_L3 = 3, shell_M1 = 4, shell_M5 = 8;

// Coster-Kronig transitions out of a subshell and the subshells they lead to.
struct coster_kronig_moves {
  int shell;
  int count;
  std::array<int, 4> transition;
  std::array<int, 4> target;
};
constexpr std::array<coster_kronig_moves, 6> coster_kronig_table{{{1, 2, {1, 2}, {2, 3}},
                                                                  {2, 1, {4}, {3}},
                                                                  {4, 4, {5, 6, 7, 8}, {5, 6, 7, 8}},
                                                                  {5, 3, {9, 10, 11}, {6, 7, 8}},
                                                                  {6, 2, {12, 13}, {7, 8}},
                                                                  {7, 1, {14}, {8}}}};

// Whether a vacancy in the shell may emit a line in this run.
bool may_emit(int shell, const run_context &run) {
  if (shell < shell_K || shell > shell_M5) return false;
  return shell < shell_M1 || run.m_lines();
}

// The vacancy that the emitted line leaves behind in the shell it was
// filled from, for the lines whose cascade is followed; -1 for the others.
int cascade_vacancy(int shell, int line, const run_context &run) {
  if (shell == shell_K && line <= -1 && line >= -8) return -line;  // KL1..KM5 -> L1..M5
  if (!run.m_lines()) return -1;
  if (shell == shell_L1 && line <= -32 && line >= -36) return -line - 28;  // L1M1..L1M5
  if (shell == shell_L2 && line <= -60 && line >= -64) return -line - 56;  // L2M1..L2M5
  if (shell == shell_L3 && line <= -86 && line >= -90) return -line - 82;  // L3M1..L3M5
  return -1;
}

// An isotropic direction in the laboratory frame and a random electric
// vector perpendicular to it. theta = acos(2 u1 - 1) and phi = 2 pi u2
// enter only through their cosines and sines: the engine takes directions
// from dirv alone.
void emit_isotropically(qel_photon &photon, gsl_rng *rng) {
  const double cos_theta = 2.0 * uniform(rng) - 1.0;
  const double sin_theta = std::sqrt((1.0 - cos_theta) * (1.0 + cos_theta));
  const auto [cos_phi, sin_phi] = cos_sin_of_turn_fraction(uniform(rng));
  photon.dirv = {sin_theta * cos_phi, sin_theta * sin_phi, cos_theta};
  const auto [cos_angle, sin_angle] = cos_sin_of_turn_fraction(uniform(rng));
  photon.elecv = electric_vector_across({cos_angle, sin_angle, 0.0}, photon.dirv);
}

// A new photon at the parent's interaction point, in the parent's layer,
// with its weight and history; it can never start a cascade of its own.
std::unique_ptr<qel_photon> make_offspring(const qel_photon &parent, const qel_input &input) {
  auto o = std::make_unique<qel_photon>();
  o->coords = parent.coords;
  o->n_interactions = parent.n_interactions;
  o->history = parent.history;
  o->weight = parent.weight;
  o->mus.resize({input.composition.n_layers});
  o->current_layer = parent.current_layer;
  o->current_element = parent.current_element;
  o->current_element_index = parent.current_element_index;
  o->cascade_spent = true;
  o->last_interaction = photoelectric_interaction;
  return o;
}

// The layers' attenuation at the photon's energy, which is that of line
// `line` of element Z: the run's table holds it already, computed alike at
// the same line energy; without one it is computed afresh.
void set_line_attenuation(qel_photon &photon, int line, int Z, const run_context &run) {
  const qel_input &input = run.input;
  photon.energy_changed = false;
  if (run.precalc_mu_cs != nullptr) {
    for (int i = 1; i <= input.composition.n_layers; ++i) photon.mus(i) = (*run.precalc_mu_cs)[i - 1].mu(Z, -line);
  } else {
    photon.mus = qel_mu_calc_qel_composition_single_energy(input.composition, photon.energy);
  }
}

// The photon now is fluorescence line `line` of element Z at its energy.
void become_emitted_line(qel_photon &photon, int line, int Z, const run_context &run, gsl_rng *rng) {
  set_line_attenuation(photon, line, Z, run);
  photon.detector_hit = false;
  emit_isotropically(photon, rng);
  photon.history(photon.n_interactions, 1) = line;
  photon.history(photon.n_interactions, 2) = Z;
  photon.last_interaction = photoelectric_interaction;
}

void transport_offspring(qel_photon &photon, const run_context &run, gsl_rng *rng) {
  qel_simulate_photon(*photon.offspring, run, rng);
}

// A vacancy in `shell` of element Z decays radiatively: the line and its
// energy, or false.
bool radiative_decay(const run_context &run, gsl_rng *rng, int shell, int Z, const qel_hdf5_z &element, double &energy,
                     int &line) {
  double scratch = 0.0;
  if (!qel_fluorescence_yield_check(rng, shell, element, scratch)) return false;
  qel_coster_kronig_check(rng, shell, Z, element);
  return qel_fluorescence_line_check(run, rng, shell, Z, energy, line) == 1;
}

}  // namespace

int qel_fluorescence_yield_check(gsl_rng *rng, int shell, const qel_hdf5_z &element, double &energy) {
  if (uniform(rng) > element.fluoryieldscorr(shell)) {
    energy = 0.0;
    return 0;
  }
  return 1;
}

bool coster_kronig_may_move(int shell, const qel_hdf5_z &element) {
  for (const auto &entry : coster_kronig_table)
    if (entry.shell == shell) return element.fluoryieldscorr(shell) > 0.0;
  return false;  // K, L3, M5 and outer shells stay
}

int coster_kronig_target(int shell, int Z, const qel_hdf5_z &element, double u) {
  const coster_kronig_moves *moves = nullptr;
  for (const auto &entry : coster_kronig_table)
    if (entry.shell == shell) moves = &entry;
  if (moves == nullptr) return shell;
  // The vacancy is already known to decay radiatively, with the yield of
  // its subshell that counts the photons its Coster-Kronig transitions
  // pass on. Among those photons, the share emitted after the transition
  // to subshell t is f(t) times t's own corrected yield over this one's;
  // moving with the bare f(t) would shift the emission between the L (or
  // M) subshells, away from what their yields and the vacancy cross
  // sections give (by 7 % for the L1 lines of lead).
  const double yield = element.fluoryieldscorr(shell);
  // The run's tables hold the library's probabilities: reached once here
  // rather than once per transition.
  const cross_section_tables *tables = current_cross_section_tables();
  double sum = 0.0;
  for (int j = 0; j < moves->count; ++j) {
    sum +=
        coster_kronig_probability(tables, Z, moves->transition[j]) * element.fluoryieldscorr(moves->target[j]) / yield;
    if (sum > u) return moves->target[j];
  }
  return shell;
}

void qel_coster_kronig_check(gsl_rng *rng, int &shell, int Z, const qel_hdf5_z &element) {
  while (coster_kronig_may_move(shell, element)) {
    const int target = coster_kronig_target(shell, Z, element, uniform(rng));
    if (target == shell) return;
    shell = target;
  }
}

int qel_fluorescence_line_check(const run_context &run, gsl_rng *rng, int shell, int Z, double &energy, int &line) {
  const double u = uniform(rng);
  if (shell >= shell_K && shell <= shell_M5) {
    // The first line at which the running sum of the rates exceeds u; the
    // run's tables hold those sums.
    const cross_section_tables *tabulated = current_cross_section_tables();
    int slot = tabulated != nullptr ? tabulated->line_draw(Z, shell, u) : -1;
    if (slot < 0) {
      slot = 0;
      double sum = 0.0;
      const slot_range slots = transport_shell_lines[shell];
      for (int s = slots.first; s <= slots.last; ++s) {
        sum += radiative_rate(Z, -s);
        if (sum > u) {
          slot = s;
          break;
        }
      }
    }
    if (slot > 0) {
      line = -slot;
      const Array2D<double> *table = run.lineenergies;
      energy = table != nullptr && slot <= table->ubound(1) ? (*table)(Z, slot) : pht::LineEnergy(Z, line);
      return 1;
    }
  }
  energy = 0.0;
  return 0;
}

int qel_simulate_photon_fluorescence(qel_photon &photon, const run_context &run, gsl_rng *rng) {
  const qel_input &input = run.input;
  const int Z = photon.current_element;
  const qel_hdf5_z &element = photon.element_tables(input);

  // Ionised shell; an outer one emits nothing that is followed.
  const int last_shell = run.m_lines() ? shell_M5 : shell_L3;
  int shell = photoabsorption_shell(Z, photon.energy, last_shell, uniform(rng));
  if (shell < 0) {
    photon.energy = 0.0;
    return 1;
  }

  if (!run.forced_detection() && !run.escape_ratios()) {
    if (!qel_fluorescence_yield_check(rng, shell, element, photon.energy)) {
      if (run.auger_cascade(photon)) qel_simulate_photon_cascade_auger(photon, shell, rng, run);
      return 1;
    }
  } else {
    qelvox_varred::qel_fluorescence_yield_check_varred_optim(photon, run, rng, shell, element);
  }

  qel_coster_kronig_check(rng, shell, Z, element);
  int line = 0;
  if (!qel_fluorescence_line_check(run, rng, shell, Z, photon.energy, line)) return 1;

  set_line_attenuation(photon, line, Z, run);

  // Isotropic in the photon's own frame: cos theta = 1 - 2 u1 uniform,
  // phi = 2 pi u2; turned by their cosines and sines directly.
  const double cos_theta = 1.0 - 2.0 * uniform(rng);
  const auto [cos_phi, sin_phi] = cos_sin_of_turn_fraction(uniform(rng));
  turn_photon_direction(photon, cos_theta, std::sqrt((1.0 - cos_theta) * (1.0 + cos_theta)), cos_phi, sin_phi);
  qel_update_photon_elecv(photon);

  photon.history(photon.n_interactions, 1) = line;
  photon.history(photon.n_interactions, 2) = Z;
  photon.history(photon.n_interactions, 3) = run.tables.uniqz(Z);

  if (run.radiative_cascade(photon) && !run.forced_detection())
    qel_simulate_photon_cascade_radiative(photon, cascade_vacancy(shell, line, run), rng, run);
  return 1;
}

void qel_simulate_photon_cascade_radiative(qel_photon &photon, int shell, gsl_rng *rng, const run_context &run) {
  if (!may_emit(shell, run)) return;
  const qel_input &input = run.input;
  const int Z = photon.current_element;
  double energy = 0.0;
  int line = 0;
  if (!radiative_decay(run, rng, shell, Z, photon.element_tables(input), energy, line)) return;
  if (energy <= energy_threshold) return;

  auto o = make_offspring(photon, input);
  o->history(o->n_interactions, 1) = line;
  o->history(o->n_interactions, 2) = Z;
  o->energy = energy;
  set_line_attenuation(*o, line, Z, run);
  photon.cascade_spent = true;
  emit_isotropically(*o, rng);
  photon.offspring = std::move(o);
  transport_offspring(photon, run, rng);
}

void qel_simulate_photon_cascade_auger(qel_photon &photon, int shell, gsl_rng *rng, const run_context &run) {
  if (shell < shell_K || shell > shell_L3) return;
  const qel_input &input = run.input;
  const int Z = photon.current_element;
  const slot_range range = auger_vacancy_codes[shell];

  // The first transition at which the running sum of the rates exceeds u;
  // the run's tables hold those sums.
  const double u = uniform(rng);
  const cross_section_tables *tabulated = current_cross_section_tables();
  int code = tabulated != nullptr ? tabulated->auger_draw(Z, shell, u) : -2;
  if (code == -2) {
    code = -1;
    double sum = 0.0;
    for (int c = range.first; c <= range.last; ++c) {
      sum += auger_rate(Z, c);
      if (sum > u) {
        code = c;
        break;
      }
    }
  }
  if (code < 0) return;

  // The two vacancies the Auger transition leaves; a few transitions of L1
  // and L2 leave their second vacancy within the L shell, which is not
  // followed: the cascade ends there, as when no transition is found.
  int first = 0, second = 0;
  switch (shell) {
    case shell_K:
      first = 1 + code / 30;
      second = 1 + code % 30;
      break;
    case shell_L1: {
      const int d = code - 300;
      if (d % 29 > 26) return;
      first = 4 + d / 29;
      second = 4 + d % 29;
      break;
    }
    case shell_L2: {
      const int d = code - 472;
      if (d % 28 > 26) return;
      first = 4 + d / 28;
      second = 4 + d % 28;
      break;
    }
    default: {
      const int d = code - 611;
      first = 4 + d / 27;
      second = 4 + d % 27;
      break;
    }
  }

  const qel_hdf5_z &element = photon.element_tables(input);

  // The first vacancy is emitted by the photon itself.
  if (may_emit(first, run)) {
    double scratch = 0.0;
    if (qel_fluorescence_yield_check(rng, first, element, scratch)) {
      qel_coster_kronig_check(rng, first, Z, element);
      int line = 0;
      if (qel_fluorescence_line_check(run, rng, first, Z, photon.energy, line) && photon.energy > energy_threshold) {
        photon.cascade_spent = true;
        become_emitted_line(photon, line, Z, run, rng);
      } else {
        photon.energy = 0.0;
      }
    }
  }

  // The second by the offspring, made only once it is emitted.
  if (may_emit(second, run)) {
    double energy = 0.0;
    int line = 0;
    if (radiative_decay(run, rng, second, Z, element, energy, line) && energy > energy_threshold) {
      auto o = make_offspring(photon, input);
      o->energy = energy;
      become_emitted_line(*o, line, Z, run, rng);
      photon.offspring = std::move(o);
      transport_offspring(photon, run, rng);
    }
  }
}

}  // namespace qelvox_main
