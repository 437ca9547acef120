/*
 * Checks the store of user-defined layers, an ini file in the configuration directory, by calling
 * its add, get, list and remove functions and by planting file contents directly. Layers go in
 * from LayerRecipe arrays and come back as heap copies that the test releases with free_layer.
 * Refused calls return 0 or null and explain themselves on stderr, so the tests capture that
 * stream around them and search it for the expected words.
 */
#include "model/layer_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_test_support.h"

namespace {

std::string catalogue_path() { return program_config_dir() + "/user-defined-layers.ini"; }

// Keeps the arrays that layer() only points into. The returned qel_layer is valid while the recipe
// lives and its vectors keep their size, and it must not go to free_layer, since the vectors own
// the memory.
struct LayerRecipe {
  std::vector<int> Z;
  std::vector<double> weight;
  double density, thickness;
  qel_layer layer() {
    return qel_layer{static_cast<int>(Z.size()), Z.data(), weight.data(), density, thickness};
  }
};

// A null list, as a missing catalogue gives, becomes an empty vector; g_strfreev accepts null too.
std::vector<std::string> names() {
  char **list = qelvox_gui_get_user_defined_layer_names();
  std::vector<std::string> result;
  for (char **name = list; name && *name; name++) result.emplace_back(*name);
  g_strfreev(list);
  return result;
}

// Two steps, because qel_free_layer releases what the layer holds and leaves the struct itself to
// g_free.
void free_layer(qel_layer *layer) {
  qel_free_layer(layer);
  g_free(layer);
}

using LayerCatalogueTest = ConfigDirTest;

TEST_F(LayerCatalogueTest, LayersComeBackAsStoredUnderSortedNames) {
  LayerRecipe brass{{29, 30}, {0.6, 0.4}, 8.5, 0.1};
  LayerRecipe water{{1, 8}, {0.111898, 0.888102}, 1.0, 2.5};
  qel_layer layer = brass.layer();
  ASSERT_EQ(qelvox_gui_add_user_defined_layer(&layer, "brass"), 1);
  layer = water.layer();
  ASSERT_EQ(qelvox_gui_add_user_defined_layer(&layer, "Water"), 1);
  EXPECT_EQ(read_text(catalogue_path()).rfind("#Modify this file at your own risk!\n", 0), 0u);
  // Byte order puts W (87) before b (98), although brass was added first.
  EXPECT_EQ(names(), (std::vector<std::string>{"Water", "brass"}));

  qel_layer *read = qelvox_gui_get_user_defined_layer("Water");
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->n_elements, 2);
  EXPECT_EQ(read->Z[1], 8);
  EXPECT_DOUBLE_EQ(read->weight[0], 0.111898);
  EXPECT_DOUBLE_EQ(read->thickness, 2.5);
  free_layer(read);

  // The same name again replaces the layer.
  LayerRecipe lead{{82}, {1.0}, 11.35, 0.01};
  layer = lead.layer();
  ASSERT_EQ(qelvox_gui_add_user_defined_layer(&layer, "brass"), 1);
  read = qelvox_gui_get_user_defined_layer("brass");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->n_elements, 1);
  EXPECT_EQ(read->Z[0], 82);
  free_layer(read);

  EXPECT_EQ(qelvox_gui_remove_user_defined_layer("brass"), 1);
  // The second removal finds nothing and complains on stderr, which is captured to check the
  // words.
  testing::internal::CaptureStderr();
  EXPECT_EQ(qelvox_gui_remove_user_defined_layer("brass"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Layer brass does not exist in"), std::string::npos);
  EXPECT_EQ(names(), (std::vector<std::string>{"Water"}));
}

TEST_F(LayerCatalogueTest, NameThatTheFileCannotHoldIsRefused) {
  LayerRecipe iron{{26}, {1.0}, 7.87, 0.1};
  qel_layer layer = iron.layer();
  testing::internal::CaptureStderr();
  // Brackets delimit a group header in an ini file, so a name holding one could not be read back.
  for (const char *name : {"iron [pure]", "a]b", "", "tab\there"}) {
    EXPECT_EQ(qelvox_gui_add_user_defined_layer(&layer, name), 0) << name;
  }
  // Ends the capture; the text itself is not checked here.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(names().empty());
}

// One stored group that must be refused: group_text follows the [bad] header, and message is a
// part of the expected stderr text.
struct StoredLayerCase {
  const char *what;
  const char *group_text;
  const char *message;
};

TEST_F(LayerCatalogueTest, StoredLayersThatBreakTheLayerRuleAreRefused) {
  const StoredLayerCase cases[] = {
      {"Z 200", "Z=200;\nweight=1;\ndensity=1\nthickness=1\n", "atomic number outside 1 to 94"},
      {"Z 0", "Z=0;8;\nweight=0.5;0.5;\ndensity=1\nthickness=1\n", "atomic number outside 1 to 94"},
      {"fraction 1.5", "Z=26;\nweight=1.5;\ndensity=1\nthickness=1\n", "mass fraction outside 0 to 1"},
      {"fractions sum 0", "Z=26;8;\nweight=0;0;\ndensity=1\nthickness=1\n", "positive value"},
      {"density 0", "Z=26;\nweight=1;\ndensity=0\nthickness=1\n", "density"},
      {"thickness -1", "Z=26;\nweight=1;\ndensity=1\nthickness=-1\n", "thickness"},
      {"weight longer than Z", "Z=26;\nweight=0.5;0.5;\ndensity=1\nthickness=1\n",
       "Inconsistent lengths of Z and weight for layer bad\n"},
      {"no density", "Z=26;\nweight=1;\nthickness=1\n", "Could not read density of layer bad\n"},
      {"Z not numbers", "Z=Fe;\nweight=1;\ndensity=1\nthickness=1\n", "Error reading Z in layer bad\n"},
  };
  for (const StoredLayerCase &c : cases) {
    write_text(catalogue_path(), std::string("[bad]\n") + c.group_text);
    testing::internal::CaptureStderr();
    qel_layer *layer = qelvox_gui_get_user_defined_layer("bad");
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(layer, nullptr) << c.what;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    // Reached with a layer only when the expectation above has failed, as EXPECT does not stop the
    // loop.
    if (layer) free_layer(layer);
  }
}

TEST_F(LayerCatalogueTest, MissingCatalogueHasNoNames) {
  testing::internal::CaptureStderr();
  // A missing file gives null here, not an empty list.
  EXPECT_EQ(qelvox_gui_get_user_defined_layer_names(), nullptr);
  EXPECT_EQ(qelvox_gui_get_user_defined_layer("any"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("does not exist or could not be opened"), std::string::npos);
}

}  // namespace
