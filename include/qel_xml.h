#ifndef QEL_XML_H
#define QEL_XML_H

/* Input (.qlvi), output (.qlvo) and archive (.qlva) files: XML documents
 * validated against the installed document type definition, found through
 * the XML catalog without network access. Every operation returns 1 on
 * success and 0 after a message on standard error; numbers are written and
 * read with a point as decimal separator whatever the locale. */

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include "qel_data_structs.h"
#include "qel_export.h"

QEL_EXTERN_C_BEGIN

/* System identifier of every document of the three kinds; the catalog maps
 * its directory onto the installed share directory. */
#define QEL_XML_DTD_DIRECTORY "http://qelvox.invalid/dtd/"
#define QEL_XML_DTD_FILE "qelvox-1.0.dtd"
#define QEL_XML_DTD_SYSTEM_ID QEL_XML_DTD_DIRECTORY QEL_XML_DTD_FILE

/* Installs the catalog once per process; later calls return the first
 * outcome at once. Call it on the main thread before any XML file is read
 * or written. */
QEL_API int qel_xmlLoadCatalog(void);

/* Input files. The reader applies qel_validate_input, the string reader
 * does not. The string written by qel_write_input_xml_to_string has no
 * comment block and is released with xmlFree. */
QEL_API int qel_read_input_xml(const char *xmlfile, struct qel_input **input);
QEL_API int qel_read_input_xml_from_string(const char *xmlstring, struct qel_input **input);
QEL_API int qel_write_input_xml(const char *xmlfile, struct qel_input *input);
QEL_API int qel_write_input_xml_to_string(char **xmlstring, struct qel_input *input);

/* The validated document of any of the three kinds, serialised again; the
 * text is released with xmlFree. */
QEL_API int qel_xmlfile_to_string(const char *xmlfile, char **xmlstring, int *xmlstringlength);

/* Building blocks shared by the three file kinds. The body reader takes
 * the first child of the element that holds the six sections and fills
 * all six parts of input (which must have none yet), or none of them. */
QEL_API int qel_read_input_xml_body(xmlDocPtr doc, xmlNodePtr subroot, struct qel_input *input);
QEL_API int qel_write_input_xml_body(xmlTextWriterPtr writer, struct qel_input *input);
QEL_API int qel_write_layer_xml_body(xmlTextWriterPtr writer, struct qel_layer *layers, int n_layers);
QEL_API int qel_write_default_comments(xmlTextWriterPtr writer);

/* Output and archive files. The readers store a new record in the
 * out-parameter only on success. */
QEL_API int qel_write_output_xml(const char *xmlfile, struct qel_output *output);
QEL_API int qel_read_output_xml(const char *qlvofile, struct qel_output **output);
QEL_API int qel_write_archive_xml(const char *xmlfile, struct qel_archive *archive);
QEL_API int qel_read_archive_xml(const char *qlvafile, struct qel_archive **archive);

QEL_EXTERN_C_END

#endif
