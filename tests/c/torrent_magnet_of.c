/* Prints the magnet link that the shipped object writes for a .torrent file:
 *   torrent_magnet_of FILE
 * Exit status 0, or 1 with the library's status on standard error. */
#include <stdio.h>
#include <stdlib.h>

#include "quor.h"

int main(int argc, char **argv) {
  FILE *f;
  char *data = NULL;
  size_t len = 0, cap = 0;
  char link[QUOR_MAGNET_MAX + 1];
  int need, rc;
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 2;
  }
  for (;;) {
    size_t got;
    if (len == cap) {
      char *p = realloc(data, cap ? cap * 2 : 65536);
      if (!p) {
        fclose(f);
        free(data);
        return 2;
      }
      data = p;
      cap = cap ? cap * 2 : 65536;
    }
    got = fread(data + len, 1, cap - len, f);
    if (got == 0) break;
    len += got;
  }
  fclose(f);
  /* The probe first, as a host that sizes its buffer would. */
  need = quor_torrent_magnet(data, len, NULL, 0);
  if (need <= 0 || need > (int)sizeof link) {
    fprintf(stderr, "%s: size probe gave %d\n", argv[1], need);
    free(data);
    return 1;
  }
  rc = quor_torrent_magnet(data, len, link, need);
  free(data);
  if (rc != MIVO_OK) {
    fprintf(stderr, "%s: status %d\n", argv[1], rc);
    return 1;
  }
  puts(link);
  return 0;
}
