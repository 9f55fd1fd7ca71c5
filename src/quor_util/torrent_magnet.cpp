// Magnet links from .torrent files (bencoded metainfo).
#include "quor_internal.h"

MIVO_EXPORT int quor_torrent_magnet(const void *data, size_t len, char *out, int cap) {
  (void)data;
  (void)len;
  if (out && cap > 0) out[0] = '\0';
  return MIVO_E_CONFIG;
}
