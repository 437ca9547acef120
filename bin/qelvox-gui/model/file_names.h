// What the program decides from a file's name: its kind by the ending,
// compared without regard to case, and the ending a saved file must have.
#ifndef QELVOX_GUI_MODEL_FILE_NAMES_H
#define QELVOX_GUI_MODEL_FILE_NAMES_H

#include <string>

enum class QelFileKind { input, output, archive, other };

QelFileKind qel_file_kind_by_name(const std::string &path);

std::string qel_base_name(const std::string &path);

#endif
