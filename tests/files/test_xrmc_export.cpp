// The XRMC files of an input, parsed back line by line as XRMC reads them
// (keywords, their arguments and their order), their numbers checked
// against the input they were made from.

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qel_pht.h"
#include "qel_xrmc.h"
#include "support/test_files.h"
#include "support/test_inputs.h"

namespace {

// Turns the detector area into the radius of the circle with that area; an area of 0.3 gives a
// radius of about 0.309 and a diameter of about 0.618.
constexpr double pi = 3.141592653589793;

// XRMC's reading of a line: words split at blanks that no backslash
// escapes, a backslash taking the next character as it is.
std::vector<std::string> words_of(const std::string &line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    // A backslash that ends the line has nothing to escape and falls through to the last branch,
    // which keeps it as an ordinary character.
    if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      // An escaped blank can open a word, so the flag is set here too and not only for plain
      // characters.
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      // The flag keeps leading blanks and runs of blanks from producing empty words.
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// One file, read line by line from the top.
class Reader {
 public:
  explicit Reader(const std::string &path) : path_(path) {
    const std::string text = qel_test::read_file(path);
    EXPECT_FALSE(text.empty()) << path;
    EXPECT_EQ(text.back(), '\n') << path;
    std::istringstream in(text);
    // getline drops the newline, so the one that closes the file adds no extra entry. A blank line
    // gives an empty word list but still counts as a line, which keeps raw_ and lines_ at the same
    // index.
    for (std::string line; std::getline(in, line);) {
      raw_.push_back(line);
      lines_.push_back(words_of(line));
    }
  }

  // The next line holds exactly these words.
  void words(const std::vector<std::string> &expected) {
    // A fatal assertion returns from this method only, and the calling test goes on. Past the end
    // the position stays put, so later reads fail here as well instead of indexing out of range.
    ASSERT_LT(at_, lines_.size()) << path_ << ": ends before " << join(expected);
    // A mismatch is not fatal and the position still advances, so one wrong line does not shift
    // the checks of the lines after it.
    EXPECT_EQ(lines_[at_], expected) << path_ << " line " << at_ + 1 << ": " << raw_[at_];
    at_++;
  }
  // The next line: the leading words, then numbers near the values given.
  void numbers(const std::vector<std::string> &leading, const std::vector<double> &values, double tolerance = 1e-5) {
    ASSERT_LT(at_, lines_.size()) << path_ << ": ends before " << join(leading);
    const std::vector<std::string> &line = lines_[at_];
    // The count has to match before the loops below index the line. On a mismatch the method
    // returns without advancing, and the next call looks at the same line again.
    ASSERT_EQ(line.size(), leading.size() + values.size()) << path_ << " line " << at_ + 1 << ": " << raw_[at_];
    for (std::size_t i = 0; i < leading.size(); i++) EXPECT_EQ(line[i], leading[i]) << raw_[at_];
    for (std::size_t i = 0; i < values.size(); i++) {
      char *end = nullptr;
      const double value = std::strtod(line[leading.size() + i].c_str(), &end);
      // strtod must stop at the end of the word, so a number with trailing characters fails even
      // if its leading part is right.
      EXPECT_EQ(*end, '\0') << raw_[at_];
      // The tolerance is relative, with 1e-12 added so that an expected zero still has some room.
      // The default 1e-5 covers rounding to six significant digits: 100.071 stands for 100.0707
      // with a relative error of about 3e-6.
      EXPECT_NEAR(value, values[i], tolerance * std::fabs(values[i]) + 1e-12)
          << path_ << " line " << at_ + 1 << ": " << raw_[at_] << ", number " << i;
    }
    at_++;
  }
  // Compares the unsplit text, which also pins down spacing and the spelling of numbers, such as
  // 0.0 against 0 or a printed -0.
  void raw(const std::string &expected) {
    ASSERT_LT(at_, raw_.size());
    EXPECT_EQ(raw_[at_], expected) << path_ << " line " << at_ + 1;
    at_++;
  }
  // Skips lines up to and including the one that holds exactly these words.
  bool seek(const std::vector<std::string> &expected) {
    // The position moves before the comparison result is used, so after a match the next read is
    // the line below it. Without a match the reader is left at the end, which is why callers
    // assert the result.
    while (at_ < lines_.size())
      if (lines_[at_++] == expected) return true;
    return false;
  }
  void skip() { at_++; }
  // Searches the whole file whatever the position and does not move it. Only whole words count:
  // Collimator does not match CollimConeOuter.
  bool contains(const std::string &word) const {
    for (const auto &line : lines_)
      for (const auto &w : line)
        if (w == word) return true;
    return false;
  }
  // End must be the last line; even a blank line after it would fail the count.
  void end() {
    words({"End"});
    EXPECT_EQ(at_, lines_.size()) << path_ << ": lines after End";
  }

 private:
  static std::string join(const std::vector<std::string> &words) {
    std::string all;
    for (const auto &w : words) all += w + " ";
    return all;
  }
  std::string path_;
  // Same length and index as lines_, with at_ pointing into both.
  std::vector<std::string> raw_;
  std::vector<std::vector<std::string>> lines_;
  // Zero-based index of the next unread line; failure messages print it plus one.
  std::size_t at_ = 0;
};

// The paths of one export. The directory the tests pass in and two of the file names contain
// blanks, and one name contains a backslash, so Load and Save lines match these strings only when
// the exporter escapes them. Unescaped, the backslash in the last name would vanish when the line
// is split.
struct Files {
  std::string dir, input, composition, detector, geom3d, quadric, sample, source, spectrum, convoluted, unconvoluted;
  explicit Files(const std::string &d)
      : dir(d), input(d + "/main input.dat"), composition(d + "/composition.dat"), detector(d + "/detector.dat"),
        geom3d(d + "/geom3d.dat"), quadric(d + "/quadric.dat"), sample(d + "/sample.dat"), source(d + "/source.dat"),
        spectrum(d + "/spectrum.dat"), convoluted(d + "/conv out.dat"), unconvoluted(d + "/unconv\\out.dat") {}
  // Returns the exporter's result, 1 on success and 0 on failure. With results false both image
  // paths are passed as null, and the main input then has no Save lines.
  int write(qel_input *in, const qel_main_options &options, bool results = true) const {
    return qel_copy_input_to_xrmc(in, input.c_str(), composition.c_str(), detector.c_str(), geom3d.c_str(),
                                  quadric.c_str(), sample.c_str(), source.c_str(), spectrum.c_str(),
                                  results ? convoluted.c_str() : nullptr, results ? unconvoluted.c_str() : nullptr,
                                  nullptr, options);
  }
};

using V = std::vector<double>;

// Three layers, the middle one the reference layer; a tilted sample normal
// of length sqrt(2); a collimator; absorbers on both paths; lines of all
// three kinds and a continuum.
QelInputPtr rich_input() {
  // Each layer is given as atomic numbers, weight fractions, density and thickness. The last
  // argument counts from one, so 2 selects the layer at index 1.
  QelInputPtr in = qel_test_input({{{26}, {1.0}, 7.87, 0.01},
                                   {{29, 30}, {0.6, 0.4}, 8.5, 0.05},
                                   {{14, 8}, {0.47, 0.53}, 2.65, 0.2}},
                                  2);
  qel_geometry &g = *in->geometry;
  g.n_sample_orientation[0] = 0.0;
  g.n_sample_orientation[1] = -1.0;
  g.n_sample_orientation[2] = 1.0;
  // Input axes (x, y, z) appear in the XRMC files as (y, z, x), so this window position (0.5, 3,
  // 100) is expected there as 3, 100, 0.5. Three different values make a swapped axis visible.
  g.p_detector_window[0] = 0.5;
  g.p_detector_window[1] = 3.0;
  g.p_detector_window[2] = 100.0;
  g.n_detector_orientation[0] = 1.0;
  g.n_detector_orientation[1] = -1.0;
  g.n_detector_orientation[2] = 0.0;
  g.collimator_height = 2.0;
  g.collimator_diameter = 0.2;
  g.slit_size_x = 0.002;
  g.slit_size_y = 0.004;
  g.d_source_slit = 50.0;

  qel_excitation &e = *in->excitation;
  // The input already owns a line array, which is released before its replacement. The new one
  // comes from GLib's allocator because the input frees it along with the rest.
  g_free(e.discrete);
  e.n_discrete = 3;
  e.discrete = g_new0(qel_energy_discrete, 3);
  const int kinds[3] = {QEL_DISCRETE_MONOCHROMATIC, QEL_DISCRETE_GAUSSIAN, QEL_DISCRETE_LORENTZIAN};
  for (int i = 0; i < 3; i++) {
    e.discrete[i].energy = 20.0 + 5.0 * i;
    e.discrete[i].horizontal_intensity = 1e10 * (i + 1);
    e.discrete[i].vertical_intensity = 1e8 * (i + 1);
    e.discrete[i].distribution_type = kinds[i];
    // Every line gets a nonzero width, 0.1, 0.2 and 0.3, although just the Gaussian one is
    // expected to keep it in the spectrum file.
    e.discrete[i].scale_parameter = 0.1 * (i + 1);
  }
  e.n_continuous = 3;
  e.continuous = g_new0(qel_energy_continuous, 3);
  for (int i = 0; i < 3; i++) {
    e.continuous[i].energy = 10.0 * (i + 1);
    e.continuous[i].horizontal_intensity = 1e9 / (i + 1);
    e.continuous[i].vertical_intensity = 1e7 / (i + 1);
  }
  qel_absorbers &a = *in->absorbers;
  a.n_exc_layers = 1;
  a.exc_layers = g_new0(qel_layer, 1);
  // Atomic number, density and thickness here are repeated as constants in aluminium_transmission;
  // change them together.
  qel_test_fill_layer(a.exc_layers[0], {13}, {1.0}, 2.7, 0.005);
  in->general->n_interactions_trajectory = 3;
  // A nonzero offset shows up in both Emin and Emax of the detector file.
  in->detector->zero = -0.05;
  return in;
}

qel_main_options options_with(int sum_peaks, int poisson) {
  qel_main_options options{};
  options.use_sum_peaks = sum_peaks;
  options.use_poisson = poisson;
  return options;
}

// Aluminium transmission: exp(-mu rho d) from the library's cross section.
double aluminium_transmission(double energy) { return std::exp(-pht::CS_Total_Kissel(13, energy) * 2.7 * 0.005); }

class XrmcExport : public testing::Test {
 protected:
  // The blank in the directory name puts an escape into every path of the main input. The
  // directory starts out empty, which the refusal test relies on.
  void SetUp() override { dir_ = qel_test::scratch_dir() + "/xrmc files"; std::filesystem::create_directories(dir_); }
  std::string dir_;
};

TEST(XrmcPath, BlanksAndBackslashesAreEscaped) {
  const std::pair<const char *, const char *> cases[] = {
      {"C:\\my data\\in.dat", "C:\\\\my\\ data\\\\in.dat"}, {"", ""}, {"plain/path.dat", "plain/path.dat"},
      {"  ", "\\ \\ "}};
  for (auto [path, expected] : cases) {
    // The converted path is a new string that the caller releases with g_free.
    char *converted = qel_convert_xrmc_path(path);
    EXPECT_STREQ(converted, expected) << path;
    g_free(converted);
  }
  EXPECT_EQ(qel_convert_xrmc_path(nullptr), nullptr);
}

TEST_F(XrmcExport, MainInputLoadsTheDevicesAndSavesTheResults) {
  QelInputPtr in = rich_input();
  const Files f(dir_);
  ASSERT_EQ(f.write(in.get(), options_with(1, 1)), 1);
  Reader main(f.input);
  main.raw("; XRMC input-file for ED-XRF spectrometers");
  main.raw("; Produced through QEL-VOX");
  main.raw(";");
  // The order of the Load lines is part of the check. It differs from the exporter's argument
  // order, where geom3d comes before quadric.
  for (const std::string *device : {&f.source, &f.spectrum, &f.sample, &f.quadric, &f.geom3d, &f.composition,
                                    &f.detector})
    main.words({"Load", *device});
  main.words({"Run", "Detector"});
  main.words({"Save", "Detector", "ConvolutedImage", f.convoluted});
  main.words({"Save", "Detector", "Image", f.unconvoluted});
  main.end();

  // The second export overwrites the same files, so this reader sees only the run without result
  // paths.
  ASSERT_EQ(f.write(in.get(), options_with(1, 1), false), 1);
  Reader without(f.input);
  EXPECT_FALSE(without.contains("Save"));
}

TEST_F(XrmcExport, SourceSpectrumAndSampleFollowTheInput) {
  QelInputPtr in = rich_input();
  const Files f(dir_);
  ASSERT_EQ(f.write(in.get(), options_with(0, 0)), 1);

  Reader source(f.source);
  for (const char *line : {"Newdevice source", "Source", "SpectrumName Spectrum", "X 0.0 0.0 0.0", "uk 0.0 1.0 0.0",
                           "ui 1.0 0.0 0.0"})
    source.raw(line);
  // Half the slit over its distance, as an angle. The y size comes first because input y is XRMC's
  // first axis: 0.004 / 2 / 50 gives 4e-5, then 0.002 / 2 / 50 gives 2e-5.
  source.numbers({"Divergence"}, {std::atan(0.004 / 2 / 50.0), std::atan(0.002 / 2 / 50.0)});
  source.raw("Size 0.0 0.0 0.0");
  source.end();

  Reader spectrum(f.spectrum);
  for (const char *line : {"Newdevice spectrum", "Spectrum", "PolarizedFlag 1", "LoopFlag 1",
                           "ContinuousPhotonNum 1", "LinePhotonNum 1", "RandomEneFlag 1", "Lines"})
    spectrum.raw(line);
  spectrum.numbers({}, {3});
  // Only the Gaussian line keeps its width.
  const double widths[3] = {0.0, 0.2, 0.0};
  for (int i = 0; i < 3; i++) {
    const qel_energy_discrete &line = in->excitation->discrete[i];
    const double a = aluminium_transmission(line.energy);
    // Makes sure the absorber changes the intensities by far more than the 1e-5 tolerance;
    // otherwise the next check would pass whether or not absorption was applied.
    ASSERT_LT(a, 0.999);
    // Energy and width are unaffected by the absorber, while both polarised intensities are scaled
    // by the same transmission at the line's own energy.
    spectrum.numbers({}, {line.energy, widths[i], line.horizontal_intensity * a, line.vertical_intensity * a});
  }
  spectrum.words({"ContinuousSpectrum"});
  spectrum.numbers({}, {3});
  for (int i = 0; i < 3; i++) {
    const qel_energy_continuous &point = in->excitation->continuous[i];
    const double a = aluminium_transmission(point.energy);
    // Continuum points have no width column, so three numbers stand here against four for a line.
    spectrum.numbers({}, {point.energy, point.horizontal_intensity * a, point.vertical_intensity * a});
  }
  spectrum.words({"Resample", "0"});
  spectrum.end();

  Reader sample(f.sample);
  for (const char *line : {"Newdevice sample", "Sample", "SourceName Source", "Geom3DName Geom3D",
                           "CompName Composition", "WeightedStepLength 0", "FluorFlag 1", "ScattOrderNum 3", "0",
                           "1", "1", "1"})
    sample.raw(line);
  sample.end();
}

// Box b holds the layer of this index (0-based): the reference layer 2,
// then layer 1 in front of it, then layer 3 behind it.
const int layer_of_box[3] = {1, 0, 2};

TEST_F(XrmcExport, LayerPlanesLieOneThicknessApartAlongTheNormal) {
  QelInputPtr in = rich_input();
  const Files f(dir_);
  ASSERT_EQ(f.write(in.get(), options_with(0, 0)), 1);
  Reader quadric(f.quadric);
  quadric.raw("Newdevice quadricarray");
  quadric.raw("QuadricArray");
  // Normal (0, -1, 1) in the input's axes is (-1, 1, 0) in XRMC's.
  const V n{-1.0, 1.0, 0.0}, minus_n{1.0, -1.0, 0.0};
  // The file keeps the normal at its input length, sqrt(2), but offsets along it need a unit
  // vector. Without this factor each layer would come out 1.41 times too thick.
  const double u = 1.0 / std::sqrt(2.0);
  const V unit{-u, u, 0.0};
  quadric.words({"Plane", "Upside"});
  quadric.numbers({}, {0, 0, 10000, 0, 0, 1});
  quadric.words({"Plane", "Downside"});
  quadric.numbers({}, {0, 0, -10000, 0, 0, -1});
  // Side planes stand perpendicular to the layers: (1, 1, 0) times the sample normal (-1, 1, 0)
  // sums to zero. A fixed (1, 0, 0) would cut the tilted layers obliquely.
  quadric.words({"Plane", "Rightside"});
  quadric.numbers({}, {10000, 0, 0, 1, 1, 0});
  quadric.words({"Plane", "Leftside"});
  quadric.numbers({}, {-10000, 0, 0, -1, -1, 0});

  // The third coordinate is passed through because the unit normal has no component there.
  const auto along = [&](const V &p, double t) { return V{p[0] + t * unit[0], p[1] + t * unit[1], p[2]}; };
  // Takes the point by value and appends the normal, giving the six numbers of a plane line.
  const auto with_normal = [](V p, const V &normal) {
    p.insert(p.end(), normal.begin(), normal.end());
    return p;
  };
  // Indexed by layer, not by box, hence the lookups through layer_of_box: box 0 takes T[1], 0.05.
  const double T[3] = {0.01, 0.05, 0.2};
  // Box 0, the reference layer, starts at the sample-source distance.
  const V front{0.0, 100.0, 0.0};
  // Lower planes carry the reversed normal and Higher planes the normal itself, so both point out
  // of the box.
  quadric.words({"Plane", "Lower_0"});
  quadric.numbers({}, with_normal(front, minus_n));
  quadric.words({"Plane", "Higher_0"});
  quadric.numbers({}, with_normal(along(front, T[layer_of_box[0]]), n));
  // Box 1 (layer 1) lies in front of it, a small gap between them.
  const V lower1 = along(V{0.0, 100.0 - 1e-7, 0.0}, -T[layer_of_box[1]]);
  // Stepping back 0.01 along the normal from about (0, 100, 0) gives roughly (0.00707, 99.99293,
  // 0); the Higher plane then returns to the start, just short of box 0.
  quadric.words({"Plane", "Lower_1"});
  quadric.numbers({}, with_normal(lower1, minus_n));
  quadric.words({"Plane", "Higher_1"});
  quadric.numbers({}, with_normal(along(lower1, T[layer_of_box[1]]), n));
  // Box 2 (layer 3) behind it.
  const V lower2 = along(V{0.0, 100.0 + 1e-7, 0.0}, T[layer_of_box[0]]);
  // Starts where box 0 ends, 0.05 along the normal at about (-0.03536, 100.03536, 0), plus the
  // gap.
  quadric.words({"Plane", "Lower_2"});
  quadric.numbers({}, with_normal(lower2, minus_n));
  quadric.words({"Plane", "Higher_2"});
  quadric.numbers({}, with_normal(along(lower2, T[layer_of_box[2]]), n));
}

TEST_F(XrmcExport, ReferenceLayerPlanesAsXrmcReadsThem) {
  // The default geometry: a unit normal (0, -0.70710678, 0.70710678).
  QelInputPtr in = qel_test_input({{{26}, {1.0}, 7.87, 0.1}});
  const Files f(dir_);
  ASSERT_EQ(f.write(in.get(), options_with(0, 0)), 1);
  Reader quadric(f.quadric);
  ASSERT_TRUE(quadric.seek({"Plane", "Lower_0"}));
  // The reversed normal turns its zero component into a negative zero, which is printed as -0.
  quadric.raw("0 100 0 0.707107 -0.707107 -0");
  quadric.raw("Plane Higher_0");
  // 0.1 along the unit normal moves the point by -0.0707107 and 0.0707107; the second is added to
  // 100 and rounds to 100.071 at six digits.
  quadric.raw("-0.0707107 100.071 0 -0.707107 0.707107 0");
  quadric.end();
}

TEST_F(XrmcExport, GeometryAndCompositionNumberTheBoxesAlike) {
  QelInputPtr in = rich_input();
  const Files f(dir_);
  ASSERT_EQ(f.write(in.get(), options_with(0, 0)), 1);
  Reader geom(f.geom3d);
  for (const char *line : {"Newdevice geom3d", "Geom3D", "QArrName QuadricArray", "CompName Composition"})
    geom.raw(line);
  // The four side planes are shared by all boxes, and each box adds its own Lower and Higher
  // plane, making six.
  for (int box = 0; box < 3; box++) {
    const std::string i = std::to_string(box);
    geom.words({"Object", "Box_" + i});
    geom.words({"Comp_" + i, "Vacuum"});
    geom.words({"6"});
    geom.words({"Upside", "Downside", "Rightside", "Leftside", "Lower_" + i, "Higher_" + i});
  }
  for (const char *object : {"CollimConeOuter", "CollimConeInner", "CollimCylOuter", "CollimCylInner"}) {
    const std::string name = object;
    const bool outer = name.find("Outer") != std::string::npos;
    // Quadric names put the parts the other way round from the object names: CollimConeOuter is
    // bounded by OuterCone and its two end planes.
    const std::string shape = std::string(outer ? "Outer" : "Inner") + (name.find("Cone") != std::string::npos ? "Cone" : "Cyl");
    geom.words({"Object", name});
    // The phase inside the object comes first, then the one around it. The inner shapes are the
    // hollow channel, so the two names are swapped for them.
    geom.words(outer ? std::vector<std::string>{"Collimator", "Vacuum"} : std::vector<std::string>{"Vacuum", "Collimator"});
    geom.words({"3"});
    geom.words({shape, shape + "_TopPlane", shape + "_BasePlane"});
  }
  geom.end();

  Reader composition(f.composition);
  composition.raw("Newdevice composition");
  composition.raw("Composition");
  const auto phase = [&](const std::string &name, const qel_layer &layer) {
    composition.words({"Phase", name});
    composition.numbers({"NElem"}, {static_cast<double>(layer.n_elements)});
    // Fractions become percentages, so 0.47 is written as 47.
    for (int j = 0; j < layer.n_elements; j++) composition.numbers({}, {double(layer.Z[j]), layer.weight[j] * 100});
    composition.numbers({"Rho"}, {layer.density});
  };
  // Comp_0 must be the layer at index 1, matching the box order of the quadrics. A different order
  // here would give boxes the thickness of one layer and the material of another.
  for (int box = 0; box < 3; box++)
    phase("Comp_" + std::to_string(box), in->composition->layers[layer_of_box[box]]);
  phase("Crystal", in->detector->crystal_layers[0]);
  phase("Window", in->absorbers->det_layers[0]);
  composition.raw("Phase Collimator");
  composition.raw("NElem 1");
  composition.raw("82 100.0");
  composition.raw("Rho 11.34");
  composition.end();
}

TEST_F(XrmcExport, DetectorFollowsTheInputAndOptions) {
  QelInputPtr in = rich_input();
  const Files f(dir_);
  // Runs with both options on and then both off, rewriting the same files each time.
  for (auto [sum_peaks, poisson] : {std::pair{1, 1}, {0, 0}}) {
    ASSERT_EQ(f.write(in.get(), options_with(sum_peaks, poisson)), 1);
    const qel_detector &d = *in->detector;
    Reader detector(f.detector);
    for (const char *line : {"Newdevice detectorconvolute", "Detector", "SourceName Sample",
                             "CompositionName Composition", "NPixels 1 1"})
      detector.raw(line);
    // The pixel is a circle with the area of the detector window, so both sizes are its diameter.
    const double diameter = 2.0 * std::sqrt(in->geometry->area_detector / pi);
    detector.numbers({"PixelSize"}, {diameter, diameter});
    detector.raw("Shape 1");
    detector.numbers({"X"}, {3.0, 100.0, 0.5});
    detector.numbers({"uk"}, {-1.0, 0.0, 1.0});
    detector.numbers({"ui"}, {0, 0, 0});
    detector.numbers({"ExpTime"}, {d.live_time});
    detector.numbers({"PhotonNum"}, {100000});
    detector.raw("RandomPixelFlag 1");
    detector.numbers({"PoissonFlag"}, {double(poisson)});
    for (const char *line : {"RoundFlag 0", "HeaderFlag 1", "ForceDetectFlag 1", "PixelType 2"}) detector.raw(line);
    detector.numbers({"Emin"}, {d.zero});
    // Energy of the last channel, whose index is one less than the channel count.
    detector.numbers({"Emax"}, {(d.nchannels - 1) * d.gain + d.zero});
    detector.numbers({"NBins"}, {double(d.nchannels)});
    for (const char *line : {"SaturateEmin 0", "SaturateEmax 0", "CrystalPhase Crystal"}) detector.raw(line);
    detector.numbers({"CrystalThickness"}, {d.crystal_layers[0].thickness});
    detector.raw("WindowPhase Window");
    detector.numbers({"WindowThickness"}, {in->absorbers->det_layers[0].thickness});
    detector.numbers({"FanoFactor"}, {d.fano});
    detector.numbers({"Noise"}, {d.noise});
    // PulseWidth is expected only with sum peaks. Without them the following end check fails if
    // the line is there.
    if (sum_peaks) detector.numbers({"PulseWidth"}, {d.pulse_width});
    detector.end();
  }
}

// The collimator channel along XRMC's first axis, moved onto the detector
// window and turned from -x onto the detector normal.
TEST_F(XrmcExport, CollimatorQuadricsArePlacedOnTheDetector) {
  // In XRMC's axes the normals are (-1, 0, 1), (1, 0, 0) and (-1, 0, 0). The first makes 45
  // degrees with -x. The second is opposite to it, where no unique perpendicular axis exists and
  // the third axis is expected. The last already points along -x, so no Rotate line may appear.
  struct Case {
    V normal;            // detector normal, input axes
    bool rotated;
    V axis;
    double theta;
  } cases[] = {
      {{1.0, -1.0, 0.0}, true, {0.0, -1.0, 0.0}, 45.0},
      {{0.0, 1.0, 0.0}, true, {0.0, 0.0, 1.0}, 180.0},
      {{0.0, -1.0, 0.0}, false, {}, 0.0},
  };
  for (const Case &c : cases) {
    QelInputPtr in = rich_input();
    for (int k = 0; k < 3; k++) in->geometry->n_detector_orientation[k] = c.normal[k];
    const Files f(dir_);
    ASSERT_EQ(f.write(in.get(), options_with(0, 0)), 1);
    Reader quadric(f.quadric);
    // The collimator surfaces follow the last box; the skip passes over the numbers of its Higher
    // plane.
    ASSERT_TRUE(quadric.seek({"Plane", "Higher_2"}));
    quadric.skip();

    const double R = std::sqrt(0.3 / pi), r = 0.1, H = 2.0, h = 0.05;
    // t is the cone's slope with its tip at the origin, so its radius at x is t * x. With R about
    // 0.309 and r 0.1, t is about 0.1072 and L about 2.883: the radius is R at L and r at L - H +
    // h, about 0.933.
    const double t = (R - r) / (H - h), L = R / t;
    const V p{3.0, 100.0, 0.5};
    const auto placed = [&] {
      // Brings the cone's wide end from L - 1e-7 onto the window centre, about which the rotation
      // then turns. The 1e-9 tolerance is tight enough to resolve the 1e-7 offsets.
      quadric.numbers({"Translate"}, {p[0] - (L - 1e-7), p[1], p[2]}, 1e-9);
      if (c.rotated) quadric.numbers({"Rotate"}, {p[0], p[1], p[2], c.axis[0], c.axis[1], c.axis[2], c.theta}, 1e-9);
    };
    quadric.words({"Quadric", "InnerCone"});
    // Coefficients of -t² x² + y² + z² = 0, a cone around the first axis.
    quadric.numbers({}, {-t * t, 0, 0, 0, 1, 0, 0, 1, 0, 0}, 1e-9);
    placed();
    quadric.words({"Quadric", "OuterCone"});
    quadric.numbers({}, {-t * t, 0, 0, 0, 1, 0, 0, 1, 0, 0}, 1e-9);
    // The outer cone has the same equation, moved 0.3 towards -x, which makes it wider by 0.3 * t
    // at the same x. This shift comes before the common placement.
    quadric.numbers({"Translate"}, {-0.3, 0, 0});
    placed();
    // The cone runs from about 0.933 to 2.883 and the cylinder from 0.883 to 0.933 before
    // placement. Offsets of 1e-7 keep the inner end planes apart from the outer ones, and the
    // cylinder's base apart from the cone's top.
    const std::pair<const char *, V> planes[] = {
        {"OuterCone_BasePlane", {L - 1e-7, 1}},        {"InnerCone_BasePlane", {L - 2e-7, 1}},
        {"OuterCone_TopPlane", {L - H + h, -1}},        {"InnerCone_TopPlane", {L - H + h + 1e-7, -1}},
        {"OuterCyl_BasePlane", {L - H + h - 1e-7, 1}},  {"InnerCyl_BasePlane", {L - H + h - 2e-7, 1}},
        {"OuterCyl_TopPlane", {L - H, -1}},             {"InnerCyl_TopPlane", {L - H + 1e-7, -1}},
    };
    for (const auto &[name, v] : planes) {
      quadric.words({"Plane", name});
      quadric.numbers({}, {v[0], 0, 0, v[1], 0, 0}, 1e-9);
      placed();
    }
    quadric.words({"CylinderX", "InnerCyl"});
    // Centre in the second and third axes, then the two radii.
    quadric.numbers({}, {0, 0, r, r}, 1e-9);
    placed();
    quadric.words({"CylinderX", "OuterCyl"});
    quadric.numbers({}, {0, 0, r + 0.3, r + 0.3}, 1e-9);
    placed();
    quadric.end();
  }
}

TEST_F(XrmcExport, WithoutCollimatorOrWindowNothingOfThem) {
  QelInputPtr in = rich_input();
  in->geometry->collimator_diameter = 0.0;
  // Each layer's contents go before the array that holds them. The pointer and count are then
  // cleared so that freeing the input later does not release them again.
  for (int i = 0; i < in->absorbers->n_det_layers; i++) qel_free_layer(&in->absorbers->det_layers[i]);
  g_free(in->absorbers->det_layers);
  in->absorbers->det_layers = nullptr;
  in->absorbers->n_det_layers = 0;
  const Files f(dir_);
  ASSERT_EQ(f.write(in.get(), options_with(0, 0)), 1);
  // Each check opens a fresh reader. Translate and Rotate appear only with collimator surfaces, so
  // they must be gone as well.
  for (const char *word : {"InnerCone", "OuterCyl", "Translate", "Rotate"}) EXPECT_FALSE(Reader(f.quadric).contains(word));
  EXPECT_FALSE(Reader(f.geom3d).contains("Collimator"));
  EXPECT_FALSE(Reader(f.composition).contains("Collimator"));
  EXPECT_FALSE(Reader(f.composition).contains("Window"));
  Reader detector(f.detector);
  ASSERT_TRUE(detector.seek({"CrystalThickness", "0.5"}));
  // The window lines stay even without a window, naming Vacuum with zero thickness in place of a
  // phase the composition no longer has.
  detector.raw("WindowPhase Vacuum");
  detector.raw("WindowThickness 0.0");
  EXPECT_FALSE(Reader(f.detector).contains("PulseWidth"));
}

TEST_F(XrmcExport, CollimatorAsWideAsTheDetectorIsRefused) {
  QelInputPtr in = rich_input();
  // Exactly the window's diameter, the limiting case: R - r is zero, so the cone has no slope and
  // L = R / t has no finite value.
  in->geometry->collimator_diameter = 2.0 * std::sqrt(in->geometry->area_detector / pi);
  const Files f(dir_);
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.write(in.get(), options_with(0, 0)), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("collimator"), std::string::npos);
  // The refusal has to come before the first file is opened.
  EXPECT_TRUE(qel_test::list_dir(dir_).empty());
}

TEST_F(XrmcExport, UnwritableFileStopsTheExportThere) {
  QelInputPtr in = rich_input();
  Files f(dir_);
  // The missing directory makes this one file impossible to create while the other paths stay
  // usable.
  f.sample = dir_ + "/no such dir/sample.dat";
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.write(in.get(), options_with(0, 0)), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not write to " + f.sample + "\nError in qel_write_xrmc_samplefile: Aborting\n"),
            std::string::npos)
      << err;
  // Shows the writing order: the main input, source and spectrum come before the sample file and
  // are left in place after the failure, while the remaining four are never started.
  for (const std::string &written : {f.input, f.source, f.spectrum}) EXPECT_TRUE(std::filesystem::exists(written));
  for (const std::string &left : {f.quadric, f.geom3d, f.composition, f.detector})
    EXPECT_FALSE(std::filesystem::exists(left));
}

TEST_F(XrmcExport, NumbersIgnoreTheLocale) {
  QelInputPtr in = rich_input();
  const Files f(dir_);
  const char *previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  const std::string saved = previous != nullptr ? previous : "C";
  // The second locale is tried only if the first is not installed. If both fail the locale is
  // unchanged, so skipping here leaves nothing to restore.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
    GTEST_SKIP() << "no locale with a decimal comma";
  const int written = f.write(in.get(), options_with(1, 0));
  // Restored before any assertion can leave the test, so a failed export does not pass a decimal
  // comma on to later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(written, 1);
  Reader detector(f.detector);
  // Matches only if the thickness was written with a decimal point, not as 0,5.
  ASSERT_TRUE(detector.seek({"CrystalThickness", "0.5"}));
}

}  // namespace
