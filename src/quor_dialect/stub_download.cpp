// Placeholder for the download pipeline until it is built.
#include "quor_internal.h"

int quor_do_download(quor_sess *, const char *, int, quor_buf *, char *, size_t) {
  return MIVO_OK;
}
