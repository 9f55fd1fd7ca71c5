// Small appenders shared by the result writers of the service operations.
#ifndef QUOR_DIALECT_EMIT_H
#define QUOR_DIALECT_EMIT_H

#include "quor_internal.h"

namespace quor_emit {

// Appends a string literal without measuring it at run time.
template <size_t N>
[[nodiscard]] inline int lit(quor_buf *b, const char (&s)[N]) {
  return quor_buf_add(b, s, N - 1);
}

// Appends the text already held by another buffer.
[[nodiscard]] inline int add_buf(quor_buf *b, const quor_buf &s) {
  return quor_buf_add(b, s.p, s.n);
}

// Replaces the scratch buffer's text with s escaped as inside a JSON string,
// so that a value written several times into one item is escaped once.
[[nodiscard]] inline int escape_into(quor_buf *scratch, const char *s) {
  scratch->n = 0;
  if (scratch->p) scratch->p[0] = '\0';
  return quor_buf_json_esc(scratch, s);
}

}  // namespace quor_emit

#endif  // QUOR_DIALECT_EMIT_H
