#pragma once
// One qelvox-results element: what output files hold at their root and
// archive files once per grid point.

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include "qel_data_structs.h"

namespace qel::files {

// Attributes step1 and step2 only when neither is -1; the graph block only
// with with_svg. False after a message.
bool write_output_body(xmlTextWriterPtr writer, const qel_output *output, int step1, int step2, bool with_svg);

// A new record, or nullptr after a message. step1 and step2 are both null
// (output files) or both receive the element's step attributes (0 when
// absent).
qel_output *read_output_body(xmlNode *results, int *step1, int *step2);

}  // namespace qel::files
