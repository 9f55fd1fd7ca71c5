/* A host written in C11 against the public headers only. */
#include <stdio.h>
#include <string.h>

#include "brenvik-io.h"
#include "mivo.h"
#include "quor.h"

#define CHECK(c)                                              \
  do {                                                        \
    if (!(c)) {                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, \
              __LINE__, #c);                                  \
      return 1;                                               \
    }                                                         \
  } while (0)

int main(void) {
  const mivo_handler *h = mivo_get();
  char out[256];
  CHECK(h == mivo_get());
  CHECK(strcmp(h->runtime_type, "REALDEBRID") == 0);
  CHECK(h->caps == 47u);
  CHECK(h->validate(NULL, "{\"APIKey\":\"k\"}", out, (int)sizeof out) == MIVO_E_NETWORK);
  CHECK(strcmp(out, "{\"error\":\"no transport\"}") == 0);
  CHECK(strcmp(quor_redact("https://h/x?auth_token=abc"), "https://h/x?auth_token=***") == 0);
  CHECK(quor_allow_writes(1) == 0);
  puts("c host ok");
  return 0;
}
