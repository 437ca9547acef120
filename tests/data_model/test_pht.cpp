// The adapter answers as the atomic-data library does, at a table of points
// computed by the library's own Python binding (fixtures/make_pht_reference.py);
// photoionisation only inside the range of Kissel's tables.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qel_pht.h"

namespace {

using Args = std::vector<double>;
// Maps the first word of a reference line to the call it stands for. Arguments arrive as doubles,
// and int() turns back those that are atomic numbers, shells or lines. A routine added to the
// reference file needs an entry here under the same name, or the test stops at its line.
const std::map<std::string, std::function<double(const Args &)>> routines = {
    {"AtomicWeight", [](const Args &a) { return pht::AtomicWeight(int(a[0])); }},
    {"LineEnergy", [](const Args &a) { return pht::LineEnergy(int(a[0]), int(a[1])); }},
    {"RadRate", [](const Args &a) { return pht::RadRate(int(a[0]), int(a[1])); }},
    {"EdgeEnergy", [](const Args &a) { return pht::EdgeEnergy(int(a[0]), int(a[1])); }},
    {"FluorYield", [](const Args &a) { return pht::FluorYield(int(a[0]), int(a[1])); }},
    {"JumpFactor", [](const Args &a) { return pht::JumpFactor(int(a[0]), int(a[1])); }},
    {"CS_Total", [](const Args &a) { return pht::CS_Total(int(a[0]), a[1]); }},
    {"CS_Total_Kissel", [](const Args &a) { return pht::CS_Total_Kissel(int(a[0]), a[1]); }},
    {"CS_Photo_Total", [](const Args &a) { return pht::CS_Photo_Total(int(a[0]), a[1]); }},
    {"CS_Rayl", [](const Args &a) { return pht::CS_Rayl(int(a[0]), a[1]); }},
    {"CS_Compt", [](const Args &a) { return pht::CS_Compt(int(a[0]), a[1]); }},
    {"CS_Photo_Partial", [](const Args &a) { return pht::CS_Photo_Partial(int(a[0]), int(a[1]), a[2]); }},
    {"DCS_Rayl", [](const Args &a) { return pht::DCS_Rayl(int(a[0]), a[1], a[2]); }},
    {"DCS_Compt", [](const Args &a) { return pht::DCS_Compt(int(a[0]), a[1], a[2]); }},
    {"DCSP_Rayl", [](const Args &a) { return pht::DCSP_Rayl(int(a[0]), a[1], a[2], a[3]); }},
    {"DCSP_Compt", [](const Args &a) { return pht::DCSP_Compt(int(a[0]), a[1], a[2], a[3]); }},
    {"ComptonProfile", [](const Args &a) { return pht::ComptonProfile(int(a[0]), a[1]); }},
    {"ComptonProfile_Partial",
     [](const Args &a) { return pht::ComptonProfile_Partial(int(a[0]), int(a[1]), a[2]); }},
    {"CosKronTransProb", [](const Args &a) { return pht::CosKronTransProb(int(a[0]), int(a[1])); }},
    {"AugerRate", [](const Args &a) { return pht::AugerRate(int(a[0]), int(a[1])); }},
};

}  // namespace

TEST(AtomicDataAdapter, MatchesTheLibraryAtReferencePoints) {
  std::ifstream reference(QEL_PHT_REFERENCE);
  ASSERT_TRUE(reference) << QEL_PHT_REFERENCE;
  std::string line;
  int checked = 0;
  while (std::getline(reference, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    std::vector<double> values;
    // Reads numbers until the line ends. A line "CS_Total 26 10 r" gives 26, 10 and r; r is taken
    // off as the expected value and CS_Total(26, 10) is called.
    for (double v; fields >> v;) values.push_back(v);
    // One argument and the result are the least a line can hold; this also keeps back() from being
    // called on an empty vector.
    ASSERT_GE(values.size(), 2u) << line;
    const double expected = values.back();
    values.pop_back();
    auto routine = routines.find(name);
    ASSERT_NE(routine, routines.end()) << name;
    // Photoionisation splices the outer shells whose tables end early, which
    // moves the sums by up to 0.6 % inside the K shell's range (towards the
    // independent data, see test_photoionisation.cpp).
    const bool photoionisation = name == "CS_Total_Kissel" || name == "CS_Photo_Total" || name == "CS_Photo_Partial";
    const double tolerance = photoionisation ? 1e-2 : 1e-12;
    // The tolerance is relative, and the tiny constant keeps the bound above zero where the
    // library's answer is 0, so that the adapter must then give practically 0 too.
    EXPECT_NEAR(routine->second(values), expected, tolerance * std::fabs(expected) + 1e-300) << line;
    checked++;
  }
  // A file that is empty or cut short would otherwise pass with few comparisons or none.
  EXPECT_GT(checked, 200);
}

TEST(AtomicDataAdapter, OutOfRangeValuesAreZeroNotErrors) {
  EXPECT_EQ(pht::LineEnergy(1, -1), 0.0);      // hydrogen has no K lines
  EXPECT_EQ(pht::CS_Photo_Partial(26, 0, 5.0), 0.0);  // below the Fe K edge
  // Hydrogen has no electron in the L1 shell, so there is nothing to ionise at whatever energy.
  EXPECT_EQ(pht::PL1_pure_kissel(1, 150.0), 0.0);
  EXPECT_EQ(pht::AtomicNumberToSymbol(0), nullptr);
}

TEST(AtomicDataAdapter, KisselShellsAddUpToTheShellCrossSections) {
  // Without cascades, the Kissel L3 cross section is the partial one.
  const double pl1 = pht::PL1_pure_kissel(82, 30.0);
  // The order is fixed: L2 takes the L1 result and L3 takes both, since vacancies in the higher
  // subshells can move down to the lower ones.
  const double pl2 = pht::PL2_pure_kissel(82, 30.0, pl1);
  const double pl3 = pht::PL3_pure_kissel(82, 30.0, pl1, pl2);
  // Such transfers can only add to the direct L3 part, so it is a lower bound; the factor 0.999
  // leaves room for rounding.
  EXPECT_GT(pl3, pht::CS_Photo_Partial(82, 3, 30.0) * 0.999);
  // A K vacancy cascade only adds L3 vacancies.
  const double E = 100.0;
  // At 100 keV the photon is above the K edge of lead, near 88 keV, so pk is not zero and the
  // cascade has something to pass on.
  const double pk = pht::CS_Photo_Partial(82, 0, E);
  const double p1 = pht::PL1_pure_kissel(82, E), p2 = pht::PL2_pure_kissel(82, E, p1);
  const double f1 = pht::PL1_full_cascade_kissel(82, E, pk);
  const double f2 = pht::PL2_full_cascade_kissel(82, E, pk, f1);
  EXPECT_GT(pht::PL3_full_cascade_kissel(82, E, pk, f1, f2), pht::PL3_pure_kissel(82, E, p1, p2));
  // A full K shell holds two electrons; the bound of 1.9 leaves room for the way the number is
  // stored.
  EXPECT_GT(pht::ElectronConfig_Biggs(26, 0), 1.9);
}

TEST(AtomicDataAdapter, SymbolsAndCompounds) {
  char *symbol = pht::AtomicNumberToSymbol(26);
  ASSERT_NE(symbol, nullptr);
  EXPECT_STREQ(symbol, "Fe");
  // The string belongs to the caller and goes back through the adapter's own release routine.
  pht::phtFree(symbol);
  EXPECT_EQ(pht::SymbolToAtomicNumber("Pb"), 82);

  compoundData *water = pht::CompoundParser("H2O");
  ASSERT_NE(water, nullptr);
  ASSERT_EQ(water->nElements, 2);
  EXPECT_EQ(water->Elements[0], 1);
  // Two hydrogen atoms in a water molecule make 2.01588 / 18.0153, about 0.1119 of its mass.
  EXPECT_NEAR(water->massFractions[0], 2 * 1.00794 / 18.0153, 1e-3);
  compoundData *salt = pht::CompoundParser("NaCl");
  compoundData *mixture = pht::add_compound_data(*water, 0.5, *salt, 0.5);
  ASSERT_NE(mixture, nullptr);
  // Water and salt share no element, so H, O, Na and Cl all remain; a common element would make
  // the count smaller.
  EXPECT_EQ(mixture->nElements, 4);
  // The mixture is an allocation of its own, so it is released separately from the two compounds
  // it was made of.
  pht::FreeCompoundData(mixture);
  pht::FreeCompoundData(salt);
  pht::FreeCompoundData(water);
  EXPECT_EQ(pht::CompoundParser("Xx2(("), nullptr);
  pht::SetErrorMessages(0);
}
