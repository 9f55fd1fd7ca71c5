/* A host written in C11 against the public headers only. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "brenvik-io.h"
#include "mivo.h"
#include "quor.h"

/* The layouts a host compiles against stay as they are: fields in their
 * order, pointer-sized, no padding. */
_Static_assert(offsetof(brenvik_io, ctx) == 0, "brenvik_io.ctx");
/* Offsets count in pointers: with 8-byte pointers the four members sit at 0, 8, 16 and 24 and the
   size is 32. A member inserted or moved stops this build instead of sending a host's call through
   the wrong slot. */
_Static_assert(offsetof(brenvik_io, http_get) == sizeof(void *), "brenvik_io.http_get");
_Static_assert(offsetof(brenvik_io, http_post) == 2 * sizeof(void *), "brenvik_io.http_post");
_Static_assert(offsetof(brenvik_io, free_buf) == 3 * sizeof(void *), "brenvik_io.free_buf");
_Static_assert(sizeof(brenvik_io) == 4 * sizeof(void *), "brenvik_io size");
_Static_assert(offsetof(mivo_handler, runtime_type) == 0, "mivo_handler.runtime_type");
_Static_assert(offsetof(mivo_handler, caps) == sizeof(void *), "mivo_handler.caps");
_Static_assert(offsetof(mivo_handler, validate) == 2 * sizeof(void *), "mivo_handler.validate");
_Static_assert(offsetof(mivo_handler, download) == 5 * sizeof(void *), "mivo_handler.download");
_Static_assert(MIVO_E_BUFFER == -9 && MIVO_E_AUTH == -1, "status values");

/* Returns from the enclosing function at the first failure, so it fits only where returning 1
   means failure. Stopping matters because later checks build on the state left by earlier ones. */
#define CHECK(c)                                                            \
  do {                                                                      \
    if (!(c)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); \
      return 1;                                                             \
    }                                                                       \
  } while (0)

int main(void) {
  const mivo_handler *h = mivo_get();
  const char *settings = "{\"APIKey\":\"k\"}";
  char out[256];
  int rc;
  CHECK(h == mivo_get());
  CHECK(strcmp(h->runtime_type, "REALDEBRID") == 0);
  CHECK(h->caps == 47u);
  CHECK(h->validate(NULL, "{\"APIKey\":\"k\"}", out, (int)sizeof out) == MIVO_E_NETWORK);
  CHECK(strcmp(out, "{\"error\":\"no transport\"}") == 0);
  CHECK(strcmp(quor_redact("https://h/x?auth_token=abc"), "https://h/x?auth_token=***") == 0);
  CHECK(quor_allow_writes(1) == 0);

  /* Identity and transport selection. */
  CHECK(strcmp(quor_version(), "1.0.0") == 0);
  CHECK(strcmp(quor_runtime_type(), h->runtime_type) == 0);
  CHECK(quor_caps() == 47);
  CHECK(strncmp(quor_base_url(), "https://", 8) == 0);
  CHECK(quor_use_curl() == MIVO_E_NOTSUPPORTED);
  /* No transport has been selected by now, since the curl request was refused, so the flat call
     must fail just as the table did with a NULL transport. This has to run before quor_use_fake. */
  CHECK(quor_validate(settings, out, (int)sizeof out) == MIVO_E_NETWORK);
  CHECK(strcmp(quor_last_error(), "no transport") == 0);

  /* A flat operation through the scripted fake: the root listing needs no
   * request, and a size probe leaves the answer for this thread. */
  quor_fake_reset();
  CHECK(quor_use_fake() == 0);
  CHECK(quor_fake_set("GET", "https://example.test/x", 200, "{}") == 0);
  /* The method is matched by case: "get" is refused with a status and not folded to "GET". */
  CHECK(quor_fake_set("get", "https://example.test/x", 200, "{}") == MIVO_E_CONFIG);
  CHECK(quor_list(settings, "", NULL, 0) == MIVO_OK);
  /* 20 is the length of the literal, so only the start of the listing is fixed and later entries
     may change freely. */
  CHECK(strncmp(quor_result_json(), "[{\"name\":\"downloads\"", 20) == 0);
  CHECK(strcmp(quor_last_error(), "") == 0);
  CHECK(quor_list(settings, "", out, (int)sizeof out) == MIVO_OK);
  CHECK(strcmp(out, quor_result_json()) == 0);
  CHECK(quor_fake_calls(NULL, NULL) == 0);

  /* Validation asks for the account once; the unscripted route answers
   * HTTP 404. */
  rc = quor_validate(settings, out, (int)sizeof out);
  /* The one scripted route is for another URL, so the account request falls through to the fake's
     404. */
  CHECK(rc == MIVO_E_NOTFOUND);
  CHECK(quor_fake_calls(NULL, NULL) == 1);
  CHECK(strcmp(quor_fake_last_url(), "https://api.real-debrid.com/rest/1.0/user?auth_token=k") ==
        0);
  CHECK(strcmp(quor_last_error(), "user answered HTTP 404") == 0);
  CHECK(strcmp(out, "{\"error\":\"user answered HTTP 404\"}") == 0);
  /* The listing left by the earlier quor_list must be gone: a failed operation may not leave an
     older answer readable. */
  CHECK(strcmp(quor_result_json(), "") == 0);
  quor_fake_reset();
  CHECK(strcmp(quor_fake_last_url(), "") == 0);

  /* A .torrent file's bytes as a magnet link; without a buffer, the size. */
  {
    static const char t[] = "d4:infod4:name1:a6:pieces20:01234567890123456789ee";
    static const char want[] = "magnet:?xt=urn:btih:a5de3afa868945200093d19866bbbd9d697f5197&dn=a";
    char link[QUOR_MAGNET_MAX + 1];
    /* Unlike quor_list, this probe returns the size itself, with the terminating NUL: 20
       characters of prefix, 40 hex digits, 5 for "&dn=a" and 1 make 66. */
    CHECK(quor_torrent_magnet(t, sizeof t - 1, NULL, 0) == (int)sizeof want);
    CHECK(quor_torrent_magnet(t, sizeof t - 1, link, (int)sizeof link) == MIVO_OK);
    CHECK(strcmp(link, want) == 0);
    /* One byte less drops the final "e", leaving the outer dictionary open. The buffer still holds
       the good link from the call before, so the next check proves that a failure empties it. */
    CHECK(quor_torrent_magnet(t, sizeof t - 2, link, (int)sizeof link) == MIVO_E_CONFIG);
    CHECK(link[0] == '\0');
  }
  CHECK(quor_set_io(NULL) == 0);
  puts("c host ok");
  return 0;
}
