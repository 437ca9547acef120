// The catalogue of layers the user stored by name: user-defined-layers.ini
// below the user's configuration directory, one group per layer.
#ifndef QELVOX_GUI_MODEL_LAYER_CATALOGUE_H
#define QELVOX_GUI_MODEL_LAYER_CATALOGUE_H

#include "qel_data_structs.h"

// New string: the catalogue's path.
char *qelvox_gui_get_user_defined_layer_filename();
// New NULL-terminated, sorted list of the layer names (g_strfreev), or
// none when there is no readable catalogue.
char **qelvox_gui_get_user_defined_layer_names();
// New layer (qel_free_layer, then g_free), or none after a message: also
// for a stored layer that is no valid layer.
qel_layer *qelvox_gui_get_user_defined_layer(const char *layer_name);
// 1 when stored (replacing a layer of that name), 0 on failure.
int qelvox_gui_add_user_defined_layer(qel_layer *layer, const char *layer_name);
int qelvox_gui_remove_user_defined_layer(const char *layer_name);

// Whether the catalogue can hold a layer under this name: a non-empty name
// without "[", "]" or control characters.
bool qelvox_gui_is_layer_name_storable(const char *layer_name);

#endif
