// Placeholders for the service operations until they are built: each succeeds
// without appending, so the frame answers "{}".
#include "quor_internal.h"

int quor_do_validate(quor_sess *, const char *, quor_buf *, char *, size_t) { return MIVO_OK; }
int quor_do_list_root(quor_buf *, char *, size_t) { return MIVO_OK; }
int quor_do_list_torrents(quor_sess *, quor_buf *, char *, size_t) { return MIVO_OK; }
int quor_do_list_downloads(quor_sess *, quor_buf *, char *, size_t) { return MIVO_OK; }
int quor_do_list_torrent_str(quor_sess *, const char *, quor_buf *, char *, size_t) {
  return MIVO_OK;
}
int quor_entry_link(const char *, char **link, char *, size_t) {
  *link = nullptr;
  return MIVO_OK;
}
int quor_do_stream(quor_sess *, const char *, quor_buf *, char *, size_t) { return MIVO_OK; }
