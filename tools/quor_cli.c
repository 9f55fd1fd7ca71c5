/* quor: the library's four operations on the command line, over the flat
 * interface, with the libcurl transport or the scripted fake. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <yyjson.h>

#include "quor.h"
#include "quor_curl.h"

enum {
  EXIT_USAGE = 2, /* bad command line, or an input file that cannot be used */
  EXIT_SETUP = 3, /* the transport could not be set up, or memory ran out */
  EXIT_STATUS = 10 /* + the magnitude of the library's status code */
};

#define INPUT_LIMIT ((size_t)4 << 20)

static const char k_usage[] =
    "usage: quor [OPTIONS] COMMAND [ARGUMENT]\n"
    "\n"
    "Runs one operation of the Real-Debrid handler library and prints its result\n"
    "document on standard output (pretty on a terminal, compact otherwise).\n"
    "\n"
    "commands:\n"
    "  validate                check the settings and describe the account\n"
    "  list [FOLDER]           list a folder: \"\" (the root, default), torrents,\n"
    "                          downloads, or t<ID> for the files of one torrent\n"
    "  stream ENTRY_JSON       resolve an entry of a listing to a stream URL\n"
    "  download REQUEST_JSON   add a link to the account, e.g. {\"Link\":\"magnet:?...\"};\n"
    "                          needs --allow-writes\n"
    "  ENTRY_JSON and REQUEST_JSON may be given as @FILE.\n"
    "\n"
    "options:\n"
    "  --settings FILE         handler settings (JSON with \"APIKey\") from FILE;\n"
    "                          without it they are read from standard input.\n"
    "                          The settings never go on the command line.\n"
    "  --allow-writes          let download change the account\n"
    "  --fake ROUTES_FILE      answer from the scripted routes in ROUTES_FILE\n"
    "                          instead of the network\n"
    "  --cacert FILE           also trust the certificate authority in FILE (PEM)\n"
    "  --timeout SECONDS       limit of one HTTP exchange (default 60)\n"
    "  --connect-timeout SECONDS  limit of connecting (default 10)\n"
    "  --pretty, --compact     choose the output form\n"
    "  --version               print the library version\n"
    "  -h, --help              print this text\n"
    "\n"
    "exit codes:\n"
    "   0  success\n"
    "   2  usage error: bad command line, or an unusable input or routes file\n"
    "   3  the transport could not be set up\n"
    "  11  the service refused the credential (MIVO_E_AUTH)\n"
    "  12  not found (MIVO_E_NOTFOUND); a download that never became ready\n"
    "      still prints its fallback document\n"
    "  13  rate limited (MIVO_E_RATE)\n"
    "  14  network failure or HTTP 5xx (MIVO_E_NETWORK)\n"
    "  15  unusable answer of the service (MIVO_E_PROTOCOL)\n"
    "  16  not supported (MIVO_E_NOTSUPPORTED)\n"
    "  17  download refused: writes not allowed (MIVO_E_REFUSED_WRITE)\n"
    "  18  unusable settings or argument (MIVO_E_CONFIG)\n"
    "  19  result too large (MIVO_E_BUFFER)\n"
    "\n"
    "Routes file: a JSON array (or {\"routes\":[...]}) of objects with \"method\"\n"
    "(\"GET\" or \"POST\"), either \"path\" (relative to the API base; the credential\n"
    "of the settings is added as the first query parameter, as the library sends\n"
    "it) or \"url\" (used exactly), and either \"status\" (default 200) with \"body\"\n"
    "(a string, or any JSON value, sent compact) or \"error\" (a transport failure).\n"
    "Other members are ignored.\n";

/* The credential, masked in everything the tool prints. */
static char s_secret[512];

static void mask(char *text) {
  size_t k = strlen(s_secret);
  if (k < 4) return;
  for (char *q = text; (q = strstr(q, s_secret)) != NULL; q += k) memset(q, '*', k);
}

static void say(const char *fmt, const char *a, const char *b) {
  char line[2048];
  snprintf(line, sizeof line, fmt, a, b);
  mask(line);
  fprintf(stderr, "quor: %s\n", line);
}

static int usage_error(const char *fmt, const char *a) {
  say(fmt, a, "");
  fputs("Try 'quor --help'.\n", stderr);
  return EXIT_USAGE;
}

/* Reads all of f (at most INPUT_LIMIT bytes) into a NUL-terminated block. */
static char *read_all(FILE *f, const char *name, int *rc) {
  size_t n = 0, cap = 4096;
  char *p = malloc(cap);
  if (!p) {
    *rc = EXIT_SETUP;
    say("out of memory", "", "");
    return NULL;
  }
  for (;;) {
    if (n + 1 >= cap) {
      if (cap > INPUT_LIMIT) {
        free(p);
        *rc = EXIT_USAGE;
        say("%s is larger than 4 MiB", name, "");
        return NULL;
      }
      char *q = realloc(p, cap * 2);
      if (!q) {
        free(p);
        *rc = EXIT_SETUP;
        say("out of memory", "", "");
        return NULL;
      }
      p = q;
      cap *= 2;
    }
    size_t got = fread(p + n, 1, cap - n - 1, f);
    n += got;
    if (got == 0) break;
  }
  if (ferror(f)) {
    free(p);
    *rc = EXIT_USAGE;
    say("cannot read %s", name, "");
    return NULL;
  }
  p[n] = '\0';
  return p;
}

static char *read_file(const char *path, int *rc) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    *rc = EXIT_USAGE;
    say("cannot open %s: %s", path, strerror(errno));
    return NULL;
  }
  char *p = read_all(f, path, rc);
  fclose(f);
  return p;
}

static void wipe_free(char *p) {
  if (!p) return;
  memset(p, 0, strlen(p));
  free(p);
}

/* A settings value as the library reads it: a string, an integer or a truth
 * value, trimmed; NULL when it gives nothing. */
static const char *setting(yyjson_val *root, const char *key, char *scratch, size_t n) {
  yyjson_val *v = yyjson_obj_get(root, key);
  const char *s = NULL;
  if (yyjson_is_str(v)) {
    s = yyjson_get_str(v);
  } else if (yyjson_is_int(v)) {
    snprintf(scratch, n, "%lld", (long long)yyjson_get_sint(v));
    s = scratch;
  } else if (yyjson_is_bool(v)) {
    s = yyjson_get_bool(v) ? "true" : "false";
  }
  if (!s) return NULL;
  while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
  size_t k = strlen(s);
  while (k && (s[k - 1] == ' ' || s[k - 1] == '\t' || s[k - 1] == '\r' || s[k - 1] == '\n')) --k;
  if (!k) return NULL;
  if (k >= n) k = n - 1;
  memmove(scratch, s, k);
  scratch[k] = '\0';
  return scratch;
}

/* The credential and the API base the library will use with these settings
 * (for the fake's relative routes and for masking). */
static void settings_peek(const char *text, char *base, size_t bn) {
  snprintf(base, bn, "%s", quor_base_url());
  s_secret[0] = '\0';
  yyjson_doc *d = yyjson_read(text, strlen(text), 0);
  yyjson_val *root = yyjson_doc_get_root(d);
  if (!yyjson_is_obj(root)) {
    yyjson_doc_free(d);
    return;
  }
  char v[512];
  if (setting(root, "APIKey", v, sizeof v)) {
    snprintf(s_secret, sizeof s_secret, "%s", v);
  } else {
    char a[512];
    int tuple = setting(root, "ClientId", a, sizeof a) && setting(root, "ClientSecret", a, sizeof a) &&
                (setting(root, "refresh_token", a, sizeof a) || setting(root, "RefreshToken", a, sizeof a));
    if (tuple && setting(root, "access_token", v, 256)) snprintf(s_secret, sizeof s_secret, "%s", v);
  }
  if (setting(root, "Host", v, sizeof v) || setting(root, "REALDEBRIDHost", v, sizeof v))
    snprintf(base, bn, "https://%s/rest/1.0", v);
  yyjson_doc_free(d);
}

/* Percent-encoding of a query value as the library writes it. */
static void encode(const char *s, char *out, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  size_t k = 0;
  for (; *s && k + 4 < n; ++s) {
    unsigned char c = (unsigned char)*s;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out[k++] = (char)c;
    } else {
      out[k++] = '%';
      out[k++] = hex[c >> 4];
      out[k++] = hex[c & 15];
    }
  }
  out[k] = '\0';
}

static int route_url(const char *base, const char *path, const char *cred, char **url) {
  size_t e = strcspn(path, "?");
  const char *q = path[e] ? path + e + 1 : "";
  size_t n = strlen(base) + strlen(path) + strlen(cred) + 32;
  *url = malloc(n);
  if (!*url) return -1;
  snprintf(*url, n, "%s%.*s?auth_token=%s%s%s", base, (int)e, path, cred, *q ? "&" : "", q);
  return 0;
}

static int route_error(const char *file, size_t i, const char *what) {
  char where[600];
  snprintf(where, sizeof where, "%s: route %zu", file, i + 1);
  say("%s: %s", where, what);
  return EXIT_USAGE;
}

/* Loads the routes file into the fake transport. */
static int load_routes(const char *file, const char *base) {
  int rc = 0;
  char *text = read_file(file, &rc);
  if (!text) return rc;
  yyjson_read_err re;
  yyjson_doc *d = yyjson_read_opts(text, strlen(text), 0, NULL, &re);
  free(text);
  if (!d) {
    char pos[64];
    snprintf(pos, sizeof pos, "%s at byte %zu", re.msg, re.pos);
    say("%s is not JSON: %s", file, pos);
    return EXIT_USAGE;
  }
  yyjson_val *root = yyjson_doc_get_root(d);
  yyjson_val *arr = yyjson_is_obj(root) ? yyjson_obj_get(root, "routes") : root;
  if (!yyjson_is_arr(arr)) {
    yyjson_doc_free(d);
    say("%s holds no array of routes", file, "");
    return EXIT_USAGE;
  }
  char enc[sizeof s_secret * 3];
  encode(s_secret, enc, sizeof enc);
  /* The library sends the credential percent-encoded in some URLs and as it
   * stands in others; a relative route answers both when they differ. */
  const char *creds[2] = {enc, s_secret};
  int ncreds = strcmp(enc, s_secret) ? 2 : 1;
  size_t i, max;
  yyjson_val *r;
  yyjson_arr_foreach(arr, i, max, r) {
    if (!yyjson_is_obj(r)) {
      rc = route_error(file, i, "not an object");
      break;
    }
    yyjson_val *m = yyjson_obj_get(r, "method"), *u = yyjson_obj_get(r, "url"),
               *p = yyjson_obj_get(r, "path"), *st = yyjson_obj_get(r, "status"),
               *b = yyjson_obj_get(r, "body"), *er = yyjson_obj_get(r, "error");
    const char *method = m ? yyjson_get_str(m) : "GET";
    if (!method || (strcmp(method, "GET") && strcmp(method, "POST"))) {
      rc = route_error(file, i, "\"method\" must be \"GET\" or \"POST\"");
      break;
    }
    int has_url = yyjson_is_str(u), has_path = yyjson_is_str(p);
    if (has_url == has_path || (has_path && yyjson_get_str(p)[0] != '/') || (u && !has_url) ||
        (p && !has_path)) {
      rc = route_error(file, i, "give either \"url\" or a \"path\" starting with /");
      break;
    }
    if (st && (!yyjson_is_int(st) || yyjson_get_sint(st) < 100 || yyjson_get_sint(st) > 999)) {
      rc = route_error(file, i, "\"status\" must be an HTTP status");
      break;
    }
    if (er && !yyjson_is_str(er)) {
      rc = route_error(file, i, "\"error\" must be a string");
      break;
    }
    char *body = NULL;
    if (yyjson_is_str(b)) {
      body = strdup(yyjson_get_str(b));
    } else if (b && !yyjson_is_null(b)) {
      body = yyjson_val_write(b, 0, NULL);
    } else {
      body = strdup("");
    }
    if (!body) {
      rc = route_error(file, i, "out of memory");
      break;
    }
    int status = st ? (int)yyjson_get_sint(st) : 200;
    for (int c = 0; c < (has_url ? 1 : ncreds) && rc == 0; ++c) {
      char *url = NULL;
      if (has_url) url = strdup(yyjson_get_str(u));
      else if (route_url(base, yyjson_get_str(p), creds[c], &url)) url = NULL;
      if (!url) {
        rc = route_error(file, i, "out of memory");
        break;
      }
      int set = er ? quor_fake_fail(method, url, yyjson_get_str(er)) : quor_fake_set(method, url, status, body);
      if (set) rc = route_error(file, i, "the fake transport refused it");
      free(url);
    }
    free(body);
    if (rc) break;
  }
  yyjson_doc_free(d);
  return rc;
}

static void print_doc(const char *json, int pretty) {
  char *text = NULL;
  if (pretty) {
    yyjson_doc *d = yyjson_read(json, strlen(json), 0);
    if (d) text = yyjson_write(d, YYJSON_WRITE_PRETTY_TWO_SPACES, NULL);
    yyjson_doc_free(d);
  }
  if (!text) text = strdup(json);
  if (!text) return;
  mask(text);
  fputs(text, stdout);
  fputc('\n', stdout);
  free(text);
}

static long parse_seconds(const char *s) {
  char *end;
  double v = strtod(s, &end);
  if (end == s || *end || !(v > 0) || v > 86400) return -1;
  return (long)(v * 1000);
}

int main(int argc, char **argv) {
  const char *settings_file = NULL, *fake_file = NULL, *cacert = NULL;
  int allow_writes = 0, pretty = isatty(STDOUT_FILENO);
  long timeout_ms = 0, connect_ms = 0;
  const char *pos[3];
  int npos = 0, only_pos = 0;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (only_pos || a[0] != '-' || !a[1]) {
      if (npos == 3) return usage_error("too many arguments", "");
      pos[npos++] = a;
      continue;
    }
    if (!strcmp(a, "--")) {
      only_pos = 1;
    } else if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
      fputs(k_usage, stdout);
      return 0;
    } else if (!strcmp(a, "--version")) {
      printf("quor %s\n", quor_version());
      return 0;
    } else if (!strcmp(a, "--allow-writes")) {
      allow_writes = 1;
    } else if (!strcmp(a, "--pretty")) {
      pretty = 1;
    } else if (!strcmp(a, "--compact")) {
      pretty = 0;
    } else if (!strcmp(a, "--settings") || !strcmp(a, "--fake") || !strcmp(a, "--cacert") ||
               !strcmp(a, "--timeout") || !strcmp(a, "--connect-timeout")) {
      if (i + 1 >= argc) return usage_error("%s needs a value", a);
      const char *v = argv[++i];
      if (!strcmp(a, "--settings")) settings_file = v;
      else if (!strcmp(a, "--fake")) fake_file = v;
      else if (!strcmp(a, "--cacert")) cacert = v;
      else if ((*(!strcmp(a, "--timeout") ? &timeout_ms : &connect_ms) = parse_seconds(v)) < 0)
        return usage_error("%s needs a number of seconds", a);
    } else {
      return usage_error("unknown option %s", a);
    }
  }
  if (npos == 0) return usage_error("no command given", "");
  const char *cmd = pos[0];
  int nargs = npos - 1, want_min, want_max;
  if (!strcmp(cmd, "validate")) want_min = 0, want_max = 0;
  else if (!strcmp(cmd, "list")) want_min = 0, want_max = 1;
  else if (!strcmp(cmd, "stream") || !strcmp(cmd, "download")) want_min = 1, want_max = 1;
  else return usage_error("unknown command %s", cmd);
  if (nargs < want_min) return usage_error("%s needs an argument", cmd);
  if (nargs > want_max) return usage_error("too many arguments for %s", cmd);

  int rc = 0;
  char *settings;
  if (settings_file && strcmp(settings_file, "-")) {
    settings = read_file(settings_file, &rc);
  } else {
    if (isatty(STDIN_FILENO))
      return usage_error("give the settings with --settings FILE or on standard input", "");
    settings = read_all(stdin, "standard input", &rc);
  }
  if (!settings) return rc;
  char *arg = NULL;
  const char *argtext = nargs ? pos[1] : "";
  if (argtext[0] == '@') {
    if (!(arg = read_file(argtext + 1, &rc))) {
      wipe_free(settings);
      return rc;
    }
    argtext = arg;
  }
  char base[1024];
  settings_peek(settings, base, sizeof base);

  brenvik_io io;
  memset(&io, 0, sizeof io);
  if (fake_file) {
    rc = load_routes(fake_file, base);
    if (rc == 0) quor_use_fake();
  } else {
    quor_curl_opts o;
    quor_curl_defaults(&o);
    o.cacert = cacert;
    if (timeout_ms) o.timeout_ms = timeout_ms;
    if (connect_ms) o.connect_timeout_ms = connect_ms;
    char err[512];
    if (quor_curl_open(&o, &io, err, sizeof err)) {
      say("%s", err, "");
      rc = cacert ? EXIT_USAGE : EXIT_SETUP;
    } else if (quor_set_io(&io)) {
      say("the transport was refused", "", "");
      rc = EXIT_SETUP;
    }
  }
  if (rc == 0) {
    quor_allow_writes(allow_writes);
    int st;
    if (!strcmp(cmd, "validate")) st = quor_validate(settings, NULL, 0);
    else if (!strcmp(cmd, "list")) st = quor_list(settings, argtext, NULL, 0);
    else if (!strcmp(cmd, "stream")) st = quor_stream_url(settings, argtext, NULL, 0);
    else st = quor_download(settings, argtext, NULL, 0);
    const char *doc = quor_result_json();
    if (doc[0]) print_doc(doc, pretty);
    if (st != MIVO_OK) {
      const char *e = quor_last_error();
      say("%s", e[0] ? e : "failed", "");
    }
    rc = st == MIVO_OK ? 0 : EXIT_STATUS - st;
  }
  quor_set_io(NULL);
  quor_curl_close(&io);
  quor_fake_reset();
  wipe_free(settings);
  free(arg);
  return fflush(stdout) == 0 ? rc : EXIT_SETUP;
}
