/* An example host: brings its own transport (here a tiny in-process one that
 * answers canned bodies of the service), selects it with quor_set_io and
 * calls every operation through the flat interface, then once through the
 * handler table. Exits 0 when every call answered as expected. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quor.h"

static const char *const k_settings = "{\"APIKey\":\"EXAMPLE_KEY_0000\",\"ID\":\"example-host\"}";

/* Canned answers, chosen by what the request URL holds. */
struct canned {
  const char *method, *part;
  long status;
  const char *body;
};
static const struct canned k_answers[] = {
    {"GET", "/rest/1.0/user?", 200,
     "{\"username\":\"host_user\",\"email\":\"host@example.com\",\"premium\":86400,"
     "\"expiration\":\"2030-01-01T00:00:00.000Z\"}"},
    {"GET", "/rest/1.0/torrents?", 200,
     "[{\"id\":\"TR1\",\"filename\":\"Clip.Collection\",\"bytes\":2000,\"status\":\"downloaded\"}"
     "]"},
    {"GET", "/rest/1.0/downloads?", 200,
     "[{\"id\":\"DL1\",\"filename\":\"clip.mkv\",\"filesize\":1000,"
     "\"download\":\"https://cdn.example.com/d/DL1/clip.mkv\"}]"},
    {"GET", "/rest/1.0/torrents/info/TR1?", 200,
     "{\"id\":\"TR1\",\"filename\":\"Clip.Collection\",\"status\":\"downloaded\","
     "\"files\":[{\"id\":1,\"path\":\"/clip.mkv\",\"bytes\":1000,\"selected\":1}],"
     "\"links\":[\"https://example.com/d/L1\"]}"},
    {"POST", "/rest/1.0/torrents/addMagnet?", 201, "{\"id\":\"TR1\"}"},
    {"POST", "/rest/1.0/torrents/selectFiles/TR1?", 204, ""},
    {"POST", "/rest/1.0/unrestrict/link?", 200,
     "{\"download\":\"https://cdn.example.com/d/DL1/clip.mkv\",\"filename\":\"clip.mkv\","
     "\"filesize\":1000}"},
};

static char *copy(const char *s) {
  char *p = malloc(strlen(s) + 1);
  if (p) strcpy(p, s);
  return p;
}

static int answer(const char *method, const char *url, char **out_body, long *out_status,
                  char **out_err) {
  for (size_t i = 0; i < sizeof k_answers / sizeof k_answers[0]; ++i) {
    if (strcmp(method, k_answers[i].method) == 0 && strstr(url, k_answers[i].part)) {
      *out_status = k_answers[i].status;
      *out_body = copy(k_answers[i].body);
      return *out_body ? 0 : -1;
    }
  }
  *out_err = copy("no canned answer");
  return -1;
}

static int my_get(void *ctx, const char *url, char **out_body, long *out_status, char **out_err) {
  (void)ctx;
  return answer("GET", url, out_body, out_status, out_err);
}

static int my_post(void *ctx, const char *url, const char *body, const char *content_type,
                   char **out_body, long *out_status, char **out_err) {
  (void)ctx;
  (void)body;
  (void)content_type;
  return answer("POST", url, out_body, out_status, out_err);
}

static void my_free(void *ctx, void *p) {
  (void)ctx;
  free(p);
}

static int s_failed = 0;

/* Prints one outcome; a size probe (no buffer) keeps the answer for us. */
static void show(const char *what, int rc, const char *must_hold) {
  const char *doc = quor_result_json();
  if (rc == MIVO_OK && strstr(doc, must_hold)) {
    printf("%-18s %s\n", what, doc);
  } else {
    printf("%-18s FAILED (%d): %s\n", what, rc, quor_last_error());
    s_failed = 1;
  }
}

int main(void) {
  brenvik_io io = {NULL, my_get, my_post, my_free};
  if (quor_set_io(&io) != 0) return 1;
  printf("library %s, runtime type %s, API %s\n", quor_version(), quor_runtime_type(),
         quor_base_url());

  show("validate", quor_validate(k_settings, NULL, 0), "\"Username\":\"host_user\"");
  show("list root", quor_list(k_settings, "", NULL, 0), "\"torrents\"");
  show("list torrents", quor_list(k_settings, "torrents", NULL, 0), "\"path\":\"tTR1\"");
  show("list downloads", quor_list(k_settings, "downloads", NULL, 0), "\"name\":\"clip.mkv\"");
  show("list tTR1", quor_list(k_settings, "tTR1", NULL, 0), "\"fileid\":1");
  show("stream",
       quor_stream_url(k_settings, "{\"locator\":\"https://cdn.example.com/d/DL1/clip.mkv\"}", NULL,
                       0),
       "\"url\":\"https://cdn.example.com/d/DL1/clip.mkv\"");

  const char *request =
      "{\"Link\":\"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567\"}";
  if (quor_download(k_settings, request, NULL, 0) != MIVO_E_REFUSED_WRITE) s_failed = 1;
  quor_allow_writes(1);
  show("download", quor_download(k_settings, request, NULL, 0), "\"InstantName\":\"clip.mkv\"");

  /* The same through the handler table, with a buffer of our own. A result
   * that does not fit is kept for this thread: read it there, never call
   * again with a bigger buffer (the operation would run again). */
  char out[64];
  int rc = mivo_get()->validate(&io, k_settings, out, (int)sizeof out);
  const char *doc = rc == MIVO_OK ? out : rc == MIVO_E_BUFFER ? quor_result_json() : NULL;
  if (doc && strstr(doc, "\"Username\":\"host_user\"")) {
    printf("%-18s %s\n", "table validate", doc);
  } else {
    printf("%-18s FAILED (%d): %s\n", "table validate", rc, quor_last_error());
    s_failed = 1;
  }

  quor_set_io(NULL);
  puts(s_failed ? "example host: FAILED" : "example host: ok");
  return s_failed;
}
