// The run's cross-section tables against the atomic-data library: at many
// random energies and on both sides of every absorption edge, every
// tabulated value within 1e-4 of the library's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/transport/cross_section_tables.h"
#include "engine/transport/cross_sections.h"
#include "engine/transport/layer_attenuation_tables.h"
#include "engine/transport/line_slots.h"
#include "physics_db/table_computations.h"
#include "qel_pht.h"

namespace {

using qelvox_main::cross_section_tables;

constexpr double tolerance = 1e-4;
constexpr double highest_energy = 120.0;
constexpr int cascade_kind = 4;  // both cascades: every vacancy column depends on the K shell and all above
// Light to heavy: carbon has no edge above 1 keV, lead has K, L and M
// edges in the range (M edges near 2.5-3.9 keV).
const std::vector<int> elements{6, 8, 13, 26, 29, 47, 79, 82};

double photo_shell(int Z, int shell, double E) { return pht::CS_Photo_Partial(Z, shell, E); }
double vacancy(int Z, int shell, double E) {
  // The K shell only above its edge, as the engine takes it.
  const double k_shell = E >= pht::EdgeEnergy(Z, 0) ? pht::CS_Photo_Partial(Z, 0, E) : 0.0;
  return qelvox_data::vacancy_cross_sections(cascade_kind, Z, E, k_shell, 8)[shell];
}

// Every column: its name, and the library's value for (Z, E).
std::vector<std::pair<std::string, std::pair<int, std::function<double(int, double)>>>> columns() {
  using qelvox_main::column_compton, qelvox_main::column_photo_shell, qelvox_main::column_photo_total,
      qelvox_main::column_total, qelvox_main::column_vacancy_shell;
  std::vector<std::pair<std::string, std::pair<int, std::function<double(int, double)>>>> c{
      {"CS_Total_Kissel", {column_total, pht::CS_Total_Kissel}},
      {"CS_Photo_Total", {column_photo_total, pht::CS_Photo_Total}},
      {"CS_Compt", {column_compton, pht::CS_Compt}},
  };
  for (int s = 0; s < qelvox_main::n_tabulated_shells; ++s) {
    c.push_back({"CS_Photo_Partial shell " + std::to_string(s),
                 {column_photo_shell + s, [s](int Z, double E) { return photo_shell(Z, s, E); }}});
    c.push_back({"vacancies shell " + std::to_string(s),
                 {column_vacancy_shell + s, [s](int Z, double E) { return vacancy(Z, s, E); }}});
  }
  return c;
}

// Largest relative deviation of the table from the library at E, over
// every column; a zero of the library must be a zero of the table.
void expect_agreement(const cross_section_tables &tables, int Z, double E, const std::string &where) {
  for (const auto &[name, entry] : columns()) {
    const double expected = entry.second(Z, E);
    const double got = tables.lookup(Z, E, entry.first);
    if (expected == 0.0) {
      EXPECT_EQ(got, 0.0) << name << " Z " << Z << " at " << E << " keV " << where;
    } else {
      EXPECT_LE(std::fabs(got / expected - 1.0), tolerance)
          << name << " Z " << Z << " at " << E << " keV " << where << ": " << got << " vs " << expected;
    }
  }
}

class CrossSectionTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pht::SetErrorMessages(0);
    tables_ = new cross_section_tables(elements, highest_energy, cascade_kind);
  }
  static void TearDownTestSuite() { delete tables_; }
  static const cross_section_tables *tables_;
};
const cross_section_tables *CrossSectionTables::tables_ = nullptr;

TEST_F(CrossSectionTables, AgreeWithTheLibraryAtRandomEnergies) {
  std::mt19937 generator(20261226);
  std::uniform_real_distribution<double> log_energy(std::log(0.9), std::log(highest_energy));
  for (int Z : elements)
    for (int n = 0; n < 300; ++n) expect_agreement(*tables_, Z, std::exp(log_energy(generator)), "(random)");
  // The ends of the range are in it.
  for (int Z : elements) {
    expect_agreement(*tables_, Z, 0.9, "(lowest)");
    expect_agreement(*tables_, Z, highest_energy, "(highest)");
  }
}

TEST_F(CrossSectionTables, JumpsAtEveryEdgeAreExactFromBothSides) {
  int edges = 0;
  for (int Z : elements)
    for (int shell = 0; shell < 31; ++shell) {
      const double edge = pht::EdgeEnergy(Z, shell);
      if (!(edge > 0.9 && edge < highest_energy)) continue;
      ++edges;
      for (double side : {1.0 - 1e-9, 1.0 - 1e-6, 1.0, 1.0 + 1e-9, 1.0 + 1e-6})
        expect_agreement(*tables_, Z, edge * side, "(edge of shell " + std::to_string(shell) + ")");
    }
  EXPECT_GT(edges, 20);  // K, L and M edges of the heavier elements
}

TEST_F(CrossSectionTables, OutsideTheTablesTheLookUpsAskTheLibrary) {
  // Not tabulated: below 0.9 keV, beyond the highest energy, an element
  // without a table.
  EXPECT_LT(tables_->lookup(26, 0.85, qelvox_main::column_total), 0.0);
  EXPECT_LT(tables_->lookup(26, highest_energy * 1.001, qelvox_main::column_total), 0.0);
  EXPECT_LT(tables_->lookup(30, 10.0, qelvox_main::column_total), 0.0);
  EXPECT_TRUE(tables_->energies(30).empty());

  const qelvox_main::cross_section_scope scope(tables_);
  for (double E : {0.85, highest_energy * 1.5})
    EXPECT_EQ(qelvox_main::total_cross_section(26, E), pht::CS_Total_Kissel(26, E)) << E;
  EXPECT_EQ(qelvox_main::total_cross_section(30, 10.0), pht::CS_Total_Kissel(30, 10.0));
  // Inside, the scope's tables answer; a vacancy set of another cascade
  // kind is computed afresh.
  EXPECT_EQ(qelvox_main::total_cross_section(26, 10.0), tables_->lookup(26, 10.0, qelvox_main::column_total));
  EXPECT_DOUBLE_EQ(qelvox_main::vacancy_cross_sections(1, 82, 20.0, true)[3],
                   qelvox_data::vacancy_cross_sections(1, 82, 20.0, pht::CS_Photo_Partial(82, 0, 20.0), 8)[3]);
  // The decay rates kept with the tables are the library's, code by code.
  for (int line : {-1, -3, -29, -90, -219, -383})
    EXPECT_EQ(qelvox_main::radiative_rate(82, line), pht::RadRate(82, line)) << line;
  for (int code : {0, 239, 300, 442, 472, 745})
    EXPECT_EQ(qelvox_main::auger_rate(82, code), pht::AugerRate(82, code)) << code;
  for (int transition = 0; transition <= 14; ++transition)
    EXPECT_EQ(qelvox_main::coster_kronig_probability(82, transition), pht::CosKronTransProb(82, transition));
}

// The photoabsorption's shell against the running sums of the shells'
// shares, added in shell order from the values the look-ups read: the
// tables' inside a scope, the library's outside one or beyond the tables.
// Deviates just below, at and just above every sum, first rising, then
// falling, with the elements taking turns at each energy, as interactions
// in a sample of several elements ask for them.
TEST_F(CrossSectionTables, PhotoabsorptionShellFollowsTheRunningShares) {
  using qelvox_main::column_photo_shell, qelvox_main::column_photo_total;
  struct source_case {
    const char *name;
    const cross_section_tables *scope;
    std::function<double(int, double, int)> value;  // (Z, E, column) as the look-ups read it
  };
  auto library = [](int Z, double E, int column) {
    return column == column_photo_total ? pht::CS_Photo_Total(Z, E)
                                        : pht::CS_Photo_Partial(Z, column - column_photo_shell, E);
  };
  auto tabulated = [](int Z, double E, int column) { return tables_->lookup(Z, E, column); };
  const std::vector<source_case> cases{{"tables", tables_, tabulated}, {"library", nullptr, library}};
  for (const source_case &c : cases) {
    const qelvox_main::cross_section_scope scope(c.scope);
    for (double E : {2.0, 12.5, 15.0, 33.0, 90.0, highest_energy * 1.2})
      for (int last_shell : {3, 8})
        for (int Z : elements) {
          const bool beyond = E > highest_energy;
          std::vector<double> sums;
          double sum = 0.0;
          for (int s = 0; s <= last_shell; ++s) {
            const int column = column_photo_shell + s;
            sums.push_back(sum += (beyond ? library : c.value)(Z, E, column) /
                                  (beyond ? library : c.value)(Z, E, column_photo_total));
          }
          std::vector<double> deviates{0.0, 0.999999};
          for (double v : sums)
            for (double u : {std::nextafter(v, 0.0), v, std::nextafter(v, 2.0)})
              if (u < 1.0) deviates.push_back(u);
          std::vector<double> falling(deviates.rbegin(), deviates.rend());
          deviates.insert(deviates.end(), falling.begin(), falling.end());
          for (double u : deviates) {
            int expected = -1;
            for (std::size_t s = 0; s < sums.size() && expected < 0; ++s)
              if (sums[s] > u) expected = static_cast<int>(s);
            EXPECT_EQ(qelvox_main::photoabsorption_shell(Z, E, last_shell, u), expected)
                << c.name << " Z " << Z << " at " << E << " keV, last shell " << last_shell << ", u " << u;
          }
        }
  }
}

// The draws of a vacancy's decay from the tabulated running sums: for
// every shell of every element, at deviates just below, at and just above
// each running sum of the library's rates (added in code order, as the
// transport adds them), the first code whose sum exceeds the deviate.
TEST_F(CrossSectionTables, DecayDrawsFollowTheLibrarysRunningSums) {
  struct draw_case {
    const char *name;
    std::vector<qelvox_main::slot_range> codes;  // per shell
    std::function<double(int, int)> rate;        // the library's rate of (Z, code)
    std::function<int(int, int, double)> draw;   // the tables' draw of (Z, shell, u)
    int none;                                    // what the draw gives when no sum exceeds u
  };
  const std::vector<draw_case> cases{
      {"lines",
       {qelvox_main::transport_shell_lines.begin(), qelvox_main::transport_shell_lines.end()},
       [](int Z, int slot) { return pht::RadRate(Z, -slot); },
       [](int Z, int shell, double u) { return tables_->line_draw(Z, shell, u); },
       0},
      {"Auger transitions",
       {qelvox_main::auger_vacancy_codes.begin(), qelvox_main::auger_vacancy_codes.end()},
       pht::AugerRate,
       [](int Z, int shell, double u) { return tables_->auger_draw(Z, shell, u); },
       -1},
  };
  for (const draw_case &c : cases)
    for (int Z : elements)
      for (std::size_t shell = 0; shell < c.codes.size(); ++shell) {
        const qelvox_main::slot_range codes = c.codes[shell];
        std::vector<double> sums;
        double sum = 0.0;
        for (int code = codes.first; code <= codes.last; ++code) sums.push_back(sum += c.rate(Z, code));
        auto expected = [&](double u) {
          for (std::size_t k = 0; k < sums.size(); ++k)
            if (sums[k] > u) return codes.first + static_cast<int>(k);
          return c.none;
        };
        std::vector<double> deviates{0.0, 0.5, 0.999999};
        for (double s : sums)
          for (double u : {std::nextafter(s, 0.0), s, std::nextafter(s, 2.0)}) deviates.push_back(u);
        for (double u : deviates)
          EXPECT_EQ(c.draw(Z, static_cast<int>(shell), u), expected(u))
              << c.name << " Z " << Z << " shell " << shell << " u " << u;
      }
  // Without a table the caller sums the library's rates itself.
  EXPECT_EQ(tables_->line_draw(30, 0, 0.5), -1);
  EXPECT_EQ(tables_->auger_draw(30, 0, 0.5), -2);
}

// Runs one after another on the same elements share one set of tables,
// filled on several threads exactly as on one; other elements, another
// energy range or another cascade kind get tables of their own.
TEST_F(CrossSectionTables, LookUpsAtOneEnergyFollowTheScopesTables) {
  using qelvox_main::column_photo_shell, qelvox_main::photo_partial_cross_section;
  // The same element and energy asked again and again, as one interaction
  // does, while the scope changes: the answer is always the current
  // tables', or the library's where they end.
  const double E = 20.0;
  const cross_section_tables below_E(std::vector<int>{82}, 10.0, 0);
  for (int pass = 0; pass < 2; ++pass) {
    {
      const qelvox_main::cross_section_scope scope(tables_);
      EXPECT_EQ(photo_partial_cross_section(82, 0, E), tables_->lookup(82, E, column_photo_shell));
      // All shells at once give what each shell alone gives; shells above
      // the last asked are 0.
      const auto all = qelvox_main::photo_shell_cross_sections(82, E, 8);
      const auto to_l3 = qelvox_main::photo_shell_cross_sections(82, E, 3);
      for (int s = 0; s < qelvox_main::n_tabulated_shells; ++s) {
        EXPECT_EQ(all[s], photo_partial_cross_section(82, s, E)) << s;
        EXPECT_EQ(to_l3[s], s <= 3 ? all[s] : 0.0) << s;
      }
    }
    {
      const qelvox_main::cross_section_scope scope(&below_E);
      EXPECT_EQ(photo_partial_cross_section(82, 0, E), pht::CS_Photo_Partial(82, 0, E));
      EXPECT_EQ(qelvox_main::photo_shell_cross_sections(82, E, 8)[2], pht::CS_Photo_Partial(82, 2, E));
    }
    EXPECT_EQ(photo_partial_cross_section(82, 0, E), pht::CS_Photo_Partial(82, 0, E));
  }
  // Energies taking turns for one element, more of them than a thread
  // keeps cells for: each look-up answers for its own energy.
  {
    const qelvox_main::cross_section_scope scope(tables_);
    for (int round = 0; round < 3; ++round)
      for (double at : {E, 13.1, E, 40.0, 2.5, 13.1})
        for (int s : {0, 3})
          EXPECT_EQ(photo_partial_cross_section(82, s, at), tables_->lookup(82, at, column_photo_shell + s))
              << at << " keV, shell " << s;
  }
  // Tables made where released ones stood (the allocator hands the same
  // place back): no cell of the released ones is read.
  for (double highest : {30.0, 40.0, 50.0}) {
    const auto made = std::make_unique<cross_section_tables>(std::vector<int>{82}, highest, 0);
    const qelvox_main::cross_section_scope scope(made.get());
    EXPECT_EQ(photo_partial_cross_section(82, 1, E), made->lookup(82, E, column_photo_shell + 1)) << highest;
  }
}

TEST(SharedCrossSectionTables, ReusedOnlyForTheSameArguments) {
  const std::vector<int> brass{29, 30, 82};
  const auto first = qelvox_main::shared_cross_section_tables(brass, 40.0, 4, 4);
  const std::vector<int> reordered{82, 29, 30, 29};
  EXPECT_EQ(qelvox_main::shared_cross_section_tables(reordered, 40.0, 4, 1), first);
  const cross_section_tables serial(brass, 40.0, 4, 1);
  for (int Z : brass) {
    EXPECT_EQ(serial.energies(Z), first->energies(Z)) << Z;
    for (double E : {1.5, 8.9, 13.04, 39.0})
      for (int column = 0; column < qelvox_main::n_cross_section_columns; ++column)
        EXPECT_EQ(serial.lookup(Z, E, column), first->lookup(Z, E, column)) << Z << " " << E << " " << column;
  }
  struct other {
    std::vector<int> Zs;
    double highest_energy;
    int cascade_kind;
  };
  for (const other &o : {other{{29, 30}, 40.0, 4}, other{brass, 41.0, 4}, other{brass, 40.0, 0}}) {
    const auto tables = qelvox_main::shared_cross_section_tables(o.Zs, o.highest_energy, o.cascade_kind, 2);
    EXPECT_NE(tables, first);
    EXPECT_TRUE(tables->made_for(o.Zs, o.highest_energy, o.cascade_kind));
    EXPECT_FALSE(tables->made_for(brass, 40.0, 4));
  }
  // Still kept beside the three others: a plain and a forced run of one
  // input alternate without tabulating again.
  EXPECT_EQ(qelvox_main::shared_cross_section_tables(brass, 40.0, 4, 1), first);
}

// A sample layer's coefficient, tabulated from the element tables, against
// the library's mass-fraction sum: at random energies and on both sides of
// every edge of the layer's elements (a layer of one element, a steel and
// a lead paint; the last has an element without a table and gets none).
TEST_F(CrossSectionTables, LayerCoefficientsAgreeWithTheLibrarysSums) {
  struct layer_case {
    std::vector<int> Zs;
    std::vector<double> weights;
  };
  const std::vector<layer_case> cases{{{29}, {1.0}}, {{26, 29, 13}, {0.7, 0.2, 0.1}}, {{82, 8, 6}, {0.6, 0.3, 0.1}}};
  qelvox_aux::qel_composition composition;
  composition.n_layers = static_cast<int>(cases.size()) + 1;
  composition.layers.resize({composition.n_layers});
  auto fill = [&composition](int i, const layer_case &c) {
    qelvox_aux::qel_layer &layer = composition.layers(i);
    layer.n_elements = static_cast<int>(c.Zs.size());
    layer.Z.resize({layer.n_elements});
    layer.weight.resize({layer.n_elements});
    for (int k = 1; k <= layer.n_elements; ++k) {
      layer.Z(k) = c.Zs[k - 1];
      layer.weight(k) = c.weights[k - 1];
    }
  };
  for (std::size_t i = 0; i < cases.size(); ++i) fill(static_cast<int>(i) + 1, cases[i]);
  fill(composition.n_layers, {{29, 30}, {0.6, 0.4}});  // zinc has no element table
  const qelvox_main::layer_attenuation_tables layers(*tables_, composition);

  std::mt19937 generator(20261227);
  std::uniform_real_distribution<double> log_energy(std::log(0.9), std::log(highest_energy));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const layer_case &c = cases[i];
    auto expect_near_library = [&](double E, const char *where) {
      double expected = 0.0;
      for (std::size_t k = 0; k < c.Zs.size(); ++k) expected += c.weights[k] * pht::CS_Total_Kissel(c.Zs[k], E);
      const double got = layers.mu(static_cast<int>(i) + 1, E);
      EXPECT_LE(std::fabs(got / expected - 1.0), tolerance)
          << "layer " << i + 1 << " at " << E << " keV " << where << ": " << got << " vs " << expected;
    };
    for (int n = 0; n < 500; ++n) expect_near_library(std::exp(log_energy(generator)), "(random)");
    expect_near_library(0.9, "(lowest)");
    expect_near_library(highest_energy, "(highest)");
    for (int Z : c.Zs)
      for (int shell = 0; shell < 31; ++shell) {
        const double edge = pht::EdgeEnergy(Z, shell);
        if (!(edge > 0.9 && edge < highest_energy)) continue;
        for (double side : {1.0 - 1e-9, 1.0 - 1e-6, 1.0, 1.0 + 1e-9, 1.0 + 1e-6})
          expect_near_library(edge * side, "(edge)");
      }
  }
  EXPECT_LT(layers.mu(composition.n_layers, 10.0), 0.0);
  EXPECT_LT(layers.mu(1, 0.85), 0.0);
  EXPECT_LT(layers.mu(1, highest_energy * 1.001), 0.0);
}

}  // namespace
