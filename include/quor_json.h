// yyjson as the library uses it: strict reading and compact writing with
// the library's allocator.
#ifndef QUOR_JSON_H
#define QUOR_JSON_H

#include <yyjson.h>

#include "quor_internal.h"

// yyjson with the library's allocator (the default allocator in the shipped
// object). Strict reading, no flags; the input is not modified.
const yyjson_alc *quor_json_alc();
// The document of len bytes, or null; *oom tells a reader that ran out of
// memory from text that is not JSON, so that callers report memory
// exhaustion as such and never take it for a bad answer.
yyjson_doc *quor_json_read(const char *dat, size_t len, bool *oom);
// Compact text of a value (malloc'ed, free() releases it), or null.
char *quor_json_write(yyjson_val *v, size_t *len);

// Releases a parsed document when the scope ends.
using quor_doc_guard = quor_guard<yyjson_doc, yyjson_doc_free>;

#endif  // QUOR_JSON_H
