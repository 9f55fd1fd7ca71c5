/* quor: the library's four operations on the command line, over the flat
 * interface, with the libcurl transport or the scripted fake; and the
 * service's OAuth device login, which the library leaves to its host. */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <yyjson.h>

#include "quor.h"
#include "quor_curl.h"

/* Codes 2 to 5 come from the tool itself; 11 and up carry a library status, so a script can tell
   the two apart. The exit code table in k_usage repeats these numbers and has to change with them. */
enum {
  EXIT_USAGE = 2,  /* bad command line, or an input file that cannot be used */
  EXIT_SETUP = 3,  /* the transport could not be set up, or memory ran out */
  EXIT_STORE = 4,  /* the settings file could not be written; it is unchanged */
  EXIT_LOGIN = 5,  /* login did not complete */
  /* Failing statuses are negative and are subtracted from this base: MIVO_E_AUTH is -1, so 10 -
     (-1) exits with 11. */
  EXIT_STATUS = 10 /* + the magnitude of the library's status code */
};

#define INPUT_LIMIT ((size_t)4 << 20)
/* Applied in main when --timeout is absent, except for login, which then waits for as long as its
   device code lives. */
#define DEFAULT_TIMEOUT_MS 300000L
/* The service's client id for open-source applications. */
#define OAUTH_CLIENT "X245A4XAIBGVM"
/* The same grant serves the first login, with the device code as its code, and a later refresh,
   with the refresh token as its code. */
#define OAUTH_GRANT "http://oauth.net/grant_type/device/1.0"

static const char k_usage[] =
    "usage: quor [OPTIONS] COMMAND [ARGUMENT]\n"
    "\n"
    "Runs one operation of the Real-Debrid handler library and prints its result\n"
    "document on standard output (pretty on a terminal, compact otherwise).\n"
    "\n"
    "commands:\n"
    "  login                   sign in with the service's device login and write\n"
    "                          the OAuth settings (ClientId, ClientSecret,\n"
    "                          refresh_token, access_token) into the settings file\n"
    "  validate                check the settings and describe the account\n"
    "  list [FOLDER]           list a folder: \"\" (the root, default), torrents,\n"
    "                          downloads, or t<ID> for the files of one torrent\n"
    "  stream ENTRY_JSON       resolve an entry of a listing to a stream URL\n"
    "  download REQUEST_JSON   add a link to the account, e.g. {\"Link\":\"magnet:?...\"};\n"
    "                          needs --allow-writes\n"
    "  ENTRY_JSON and REQUEST_JSON may be given as @FILE.\n"
    "\n"
    "settings: from --settings FILE; else from standard input when it is not a\n"
    "terminal; else from $XDG_CONFIG_HOME/quor/settings.json (by default\n"
    "~/.config/quor/settings.json), which login writes. They never go on the\n"
    "command line. With OAuth settings, a refused access token is refreshed\n"
    "once and stored in the settings file.\n"
    "\n"
    "options:\n"
    "  --settings FILE         handler settings (JSON with \"APIKey\", or the OAuth\n"
    "                          members login writes); - reads standard input\n"
    "  --allow-writes          let download change the account\n"
    "  --fake ROUTES_FILE      answer from the scripted routes in ROUTES_FILE\n"
    "                          instead of the network\n"
    "  --cacert FILE           also trust the certificate authority in FILE (PEM)\n"
    "  --timeout SECONDS       limit of the whole command: every exchange, retry\n"
    "                          and pause together (default 300; login: the code's\n"
    "                          lifetime)\n"
    "  --connect-timeout SECONDS  limit of one connection (default 10)\n"
    "  --rate N[/SECONDS]      start at most N requests in any SECONDS (default\n"
    "                          240/60; the service allows 250 a minute)\n"
    "  --pretty, --compact     choose the output form\n"
    "  --version               print the library version\n"
    "  -h, --help              print this text\n"
    "\n"
    "exit codes:\n"
    "   0  success\n"
    "   2  usage error: bad command line, or an unusable input or routes file\n"
    "   3  the transport could not be set up\n"
    "   4  the settings file could not be written (it is left as it was)\n"
    "   5  login did not complete: access denied, the code expired, or the\n"
    "      service's login answers were refused or unusable\n"
    "  11  the service refused the credential (MIVO_E_AUTH), also after a refresh\n"
    "  12  not found (MIVO_E_NOTFOUND); a download that never became ready\n"
    "      still prints its fallback document\n"
    "  13  rate limited (MIVO_E_RATE)\n"
    "  14  network failure, time limit or HTTP 5xx (MIVO_E_NETWORK)\n"
    "  15  unusable answer of the service (MIVO_E_PROTOCOL)\n"
    "  16  not supported (MIVO_E_NOTSUPPORTED)\n"
    "  17  download refused: --allow-writes not given (MIVO_E_REFUSED_WRITE)\n"
    "  18  unusable settings or argument (MIVO_E_CONFIG)\n"
    "  19  result too large (MIVO_E_BUFFER)\n"
    "\n"
    "Routes file: a JSON array (or {\"routes\":[...]}) of objects with \"method\"\n"
    "(\"GET\" or \"POST\"), either \"path\" (relative to the API base; the credential\n"
    "of the settings is added as the first query parameter, as the library sends\n"
    "it) or \"url\" (used exactly), and either \"status\" (default 200) with \"body\"\n"
    "(a string, or any JSON value, sent compact) or \"error\" (a transport failure).\n"
    "Other members are ignored.\n";

/* Secrets of this run (the credential, OAuth client secret and tokens, the
 * device code), masked in everything the tool prints. */
#define NSECRETS 8
/* Filled by settings_peek, login and token_grant, read by mask, and zeroed at the end of main. An
   empty string marks a free slot. */
static char s_secrets[NSECRETS][512];

/* Remembers a value for mask. Anything under four characters is left out, because masking it would
   blot out ordinary text as well; NULL, empty and already known values are ignored. */
static void add_secret(const char *v) {
  if (!v || strlen(v) < 4) return;
  for (int i = 0; i < NSECRETS; ++i)
    if (!strcmp(s_secrets[i], v)) return;
  for (int i = 0; i < NSECRETS; ++i)
    if (!s_secrets[i][0]) {
      snprintf(s_secrets[i], sizeof s_secrets[i], "%s", v);
      return;
    }
  /* Full: the oldest slot goes to the newest secret, the likelier to show. */
  snprintf(s_secrets[NSECRETS - 1], sizeof s_secrets[0], "%s", v);
}

/* Overwrites every occurrence of each remembered secret in place, one asterisk per byte, so the
   length of the text does not change and a fixed buffer needs no extra room. */
static void mask(char *text) {
  for (int i = 0; i < NSECRETS; ++i) {
    size_t k = strlen(s_secrets[i]);
    /* This also skips the free slots, which matters: strstr finds an empty string at any position
       and q would advance by 0, so the loop below would not end. */
    if (k < 4) continue;
    for (char *q = text; (q = strstr(q, s_secrets[i])) != NULL; q += k) memset(q, '*', k);
  }
}

/* Length of the UTF-8 sequence at p that encodes a printable character, or 0
 * for a byte that must be shown escaped (a C1 control, or not UTF-8). */
static size_t utf8_len(const unsigned char *p) {
  size_t n;
  unsigned int cp;
  /* The lead byte gives the length and the top bits of the code point. C0 and C1 could only start
     overlong forms, and F5 and above would pass U+10FFFF, so they fall through to 0. */
  if (p[0] >= 0xc2 && p[0] <= 0xdf)
    n = 2, cp = p[0] & 0x1f;
  else if (p[0] >= 0xe0 && p[0] <= 0xef)
    n = 3, cp = p[0] & 0x0f;
  else if (p[0] >= 0xf0 && p[0] <= 0xf4)
    n = 4, cp = p[0] & 0x07;
  else
    return 0;
  for (size_t i = 1; i < n; ++i) {
    /* The terminating NUL is no continuation byte either, so a sequence cut off by the end of the
       string stops here and nothing after the NUL is read. */
    if ((p[i] & 0xc0) != 0x80) return 0;
    /* Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC,
       the euro sign. */
    cp = (cp << 6) | (p[i] & 0x3f);
  }
  /* Refuses overlong forms (E0 80 AF would be a plain slash), values above U+10FFFF, surrogates
     (ED A0 80 is U+D800) and the C1 controls (C2 85 is U+0085), which some terminals act on. */
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
      (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp <= 0x9f))
    return 0;
  return n;
}

/* Writes text to standard error with every control character but the tab
 * (and every byte that is not printable UTF-8) as \xHH: what a service or a
 * file says never drives the terminal. */
static void put_safe(const char *text) {
  const unsigned char *p = (const unsigned char *)text;
  while (*p) {
    size_t n;
    if (*p == '\t' || (*p >= 0x20 && *p < 0x7f)) {
      fputc(*p++, stderr);
    } else if (*p >= 0x80 && (n = utf8_len(p)) > 0) {
      fwrite(p, 1, n, stderr);
      p += n;
    } else {
      /* One byte is escaped and the scan resumes at the next one, so a broken sequence costs no
         readable text after it. ESC comes out as \x1B, and a newline inside a message as \x0A,
         which keeps each message on one line. */
      fprintf(stderr, "\\x%02X", *p++);
    }
  }
}

/* Formats one message for standard error, cut at 4095 bytes. Standard output is left to the result
   document, so the two can be redirected apart. */
static void say(const char *fmt, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  /* Masking has to come before put_safe: once bytes are written as \xHH, a secret containing them
     would no longer match its remembered form. */
  mask(line);
  fputs("quor: ", stderr);
  put_safe(line);
  fputc('\n', stderr);
}

/* Reports a command line error and returns the exit code, so callers can write return
   usage_error(...). A format without a conversion ignores a, which is why such callers pass an
   empty string. */
static int usage_error(const char *fmt, const char *a) {
  say(fmt, a);
  fputs("Try 'quor --help'.\n", stderr);
  return EXIT_USAGE;
}

/* Milliseconds on the monotonic clock, which a change of the wall clock does not move. The value
   has no fixed origin, so it is good for differences and deadlines, not for dates. */
static long long now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Reads all of f (at most INPUT_LIMIT bytes) into a NUL-terminated block. */
static char *read_all(FILE *f, const char *name, int *rc) {
  size_t n = 0, cap = 4096;
  char *p = malloc(cap);
  if (!p) {
    *rc = EXIT_SETUP;
    say("out of memory");
    return NULL;
  }
  for (;;) {
    /* One byte stays reserved for the terminating NUL, so the buffer counts as full at cap - 1
       bytes and is doubled before the next read. */
    if (n + 1 >= cap) {
      if (cap > INPUT_LIMIT) {
        free(p);
        *rc = EXIT_USAGE;
        say("%s is larger than 4 MiB", name);
        return NULL;
      }
      /* The result goes to q first, because p is still allocated when realloc fails and has to be
         freed. */
      char *q = realloc(p, cap * 2);
      if (!q) {
        free(p);
        *rc = EXIT_SETUP;
        say("out of memory");
        return NULL;
      }
      p = q;
      cap *= 2;
    }
    size_t got = fread(p + n, 1, cap - n - 1, f);
    n += got;
    /* fread gives 0 both at the end of the input and on an error; ferror below tells them apart. */
    if (got == 0) break;
  }
  if (ferror(f)) {
    free(p);
    *rc = EXIT_USAGE;
    say("cannot read %s", name);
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

/* For texts that hold credentials. It clears up to the first NUL, so it expects a NUL-terminated
   string, and it accepts NULL so that exit paths can call it without a test. */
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
  /* An integer was printed into scratch already, so source and target may overlap; memcpy would
     not be allowed here. */
  memmove(scratch, s, k);
  scratch[k] = '\0';
  return scratch;
}

/* What the tool needs to know of the settings, read the way the library
 * reads them. */
typedef struct peek {
  char host[512];  /* the API host, as the library writes it in its URLs */
  char base[1024]; /* the API base URL */
  char cred[512];  /* the credential, or "" */
  int oauth;       /* the OAuth tuple decides the credential */
  /* Filled only while oauth is set; main uses them to refresh a refused access token. */
  char client_id[512], client_secret[512], refresh[512];
} peek;

/* Text that does not parse, or is not an object, is no error here: the peek keeps the default base
   URL and an empty credential, and the verdict is left to the library call that follows. */
static void settings_peek(const char *text, peek *p) {
  memset(p, 0, sizeof *p);
  snprintf(p->base, sizeof p->base, "%s", quor_base_url());
  yyjson_doc *d = yyjson_read(text, strlen(text), 0);
  yyjson_val *root = yyjson_doc_get_root(d);
  if (yyjson_is_obj(root)) {
    char v[512];
    /* APIKey wins over the OAuth members. With both in the file oauth stays 0 and no refresh is
       tried, which is why login removes APIKey when it writes its own members. */
    if (setting(root, "APIKey", v, sizeof v)) {
      snprintf(p->cred, sizeof p->cred, "%s", v);
    } else if (setting(root, "ClientId", p->client_id, sizeof p->client_id) &&
               setting(root, "ClientSecret", p->client_secret, sizeof p->client_secret) &&
               (setting(root, "refresh_token", p->refresh, sizeof p->refresh) ||
                setting(root, "RefreshToken", p->refresh, sizeof p->refresh))) {
      p->oauth = 1;
      /* The access token may be absent without spoiling the tuple, since the refresh token can
         produce a new one. It is read into 256 bytes, hence the 255 character limit in
         token_grant. */
      if (setting(root, "access_token", v, 256)) snprintf(p->cred, sizeof p->cred, "%s", v);
    }
    if (setting(root, "Host", v, sizeof v) || setting(root, "REALDEBRIDHost", v, sizeof v)) {
      snprintf(p->host, sizeof p->host, "%s", v);
      snprintf(p->base, sizeof p->base, "https://%s/rest/1.0", v);
    }
  }
  /* The chain above may have filled some of the fields before a later member turned out to be
     missing; half a tuple is cleared. */
  if (!p->oauth) p->client_id[0] = p->client_secret[0] = p->refresh[0] = '\0';
  add_secret(p->cred);
  add_secret(p->client_secret);
  add_secret(p->refresh);
  yyjson_doc_free(d);
}

/* Percent-encoding of a query or form value as the library writes it. */
static void encode(const char *s, char *out, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  size_t k = 0;
  /* Room for a whole three-byte escape and the NUL is required before each character, so an escape
     is not split. A value that is too long ends early: callers size out at three times the longest
     input or more. */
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

/* Builds the URL of a relative route with the credential as the first query parameter:
   "/torrents?page=2" becomes base/torrents?auth_token=CRED&page=2. Without a query of its own the
   path gets no trailing &. The caller frees *url. */
static int route_url(const char *base, const char *path, const char *cred, char **url) {
  size_t e = strcspn(path, "?");
  const char *q = path[e] ? path + e + 1 : "";
  /* The 32 spare bytes cover "?auth_token=" (12), the "&" and the NUL. */
  size_t n = strlen(base) + strlen(path) + strlen(cred) + 32;
  *url = malloc(n);
  if (!*url) return -1;
  snprintf(*url, n, "%s%.*s?auth_token=%s%s%s", base, (int)e, path, cred, *q ? "&" : "", q);
  return 0;
}

/* Routes are numbered from 1 in messages, while i counts from 0. Returns the exit code for the
   caller to pass on. */
static int route_error(const char *file, size_t i, const char *what) {
  say("%s: route %zu: %s", file, i + 1, what);
  return EXIT_USAGE;
}

/* Loads the routes file into the fake transport. */
static int load_routes(const char *file, const char *base, const char *cred) {
  int rc = 0;
  char *text = read_file(file, &rc);
  if (!text) return rc;
  yyjson_read_err re;
  yyjson_doc *d = yyjson_read_opts(text, strlen(text), 0, NULL, &re);
  /* The parse does not work in place, so the document has its own copy of the strings and the text
     can go now. */
  free(text);
  if (!d) {
    say("%s is not JSON: %s at byte %zu", file, re.msg, re.pos);
    return EXIT_USAGE;
  }
  yyjson_val *root = yyjson_doc_get_root(d);
  yyjson_val *arr = yyjson_is_obj(root) ? yyjson_obj_get(root, "routes") : root;
  if (!yyjson_is_arr(arr)) {
    yyjson_doc_free(d);
    say("%s holds no array of routes", file);
    return EXIT_USAGE;
  }
  /* Three output bytes for each of at most 511 credential characters: 1533 bytes and the NUL fit
     in 1536. */
  char enc[512 * 3];
  encode(cred, enc, sizeof enc);
  /* The library sends the credential percent-encoded in some URLs and as it
   * stands in others; a relative route answers both when they differ. */
  const char *creds[2] = {enc, cred};
  /* A credential of unreserved characters encodes to itself and needs one URL; one with a "+" or
     "/" in it needs both forms registered. */
  int ncreds = strcmp(enc, cred) ? 2 : 1;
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
    /* Equal flags mean neither or both were given. The last two tests catch a member of the wrong
       type beside a good one, such as "url": 5 next to a valid path, which the flags alone would
       let through. */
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
    /* A string is sent as its own characters, a missing or null body as empty text, and other JSON
       as compact text. Each branch yields a malloc'd block, so the one free below fits them all. */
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
    /* A route given by url is registered once, as it stands; one given by path once for each form
       of the credential. */
    for (int c = 0; c < (has_url ? 1 : ncreds) && rc == 0; ++c) {
      char *url = NULL;
      if (has_url)
        url = strdup(yyjson_get_str(u));
      else if (route_url(base, yyjson_get_str(p), creds[c], &url))
        url = NULL;
      if (!url) {
        rc = route_error(file, i, "out of memory");
        break;
      }
      /* An "error" takes precedence: status and body are still checked above but do not reach the
         fake transport. */
      int set = er ? quor_fake_fail(method, url, yyjson_get_str(er))
                   : quor_fake_set(method, url, status, body);
      if (set) rc = route_error(file, i, "the fake transport refused it");
      free(url);
    }
    free(body);
    if (rc) break;
  }
  yyjson_doc_free(d);
  return rc;
}

/* Prints one result document and a newline on standard output. If the pretty form cannot be made,
   the text is printed as it came. */
static void print_doc(const char *json, int pretty) {
  char *text = NULL;
  if (pretty) {
    yyjson_doc *d = yyjson_read(json, strlen(json), 0);
    if (d) text = yyjson_write(d, YYJSON_WRITE_PRETTY_TWO_SPACES, NULL);
    yyjson_doc_free(d);
  }
  /* A copy is needed even in compact form, because mask writes into the text and json belongs to
     the caller. */
  if (!text) text = strdup(json);
  if (!text) return;
  mask(text);
  fputs(text, stdout);
  fputc('\n', stdout);
  free(text);
}

/* Returns milliseconds, or -1 for anything but a whole number or fraction above 0 and up to 86400
   (one day): "1.5" gives 1500, "5s" gives -1. */
static long parse_seconds(const char *s) {
  char *end;
  double v = strtod(s, &end);
  /* Written as !(v > 0) rather than v <= 0 so that NaN, which strtod accepts as text, is refused
     too. */
  if (end == s || *end || !(v > 0) || v > 86400) return -1;
  return (long)(v * 1000);
}

/* "N" or "N/SECONDS": requests per window. */
static int parse_rate(const char *s, int *budget, long *window_ms) {
  char *end;
  long n = strtol(s, &end, 10);
  if (end == s || n < 1 || n > 100000) return -1;
  long w = 60000;
  if (*end == '/') {
    if ((w = parse_seconds(end + 1)) < 0) return -1;
  } else if (*end) {
    return -1;
  }
  *budget = (int)n;
  *window_ms = w;
  return 0;
}

/* ---- Settings files ---------------------------------------------------- */

/* $XDG_CONFIG_HOME/quor/settings.json, or ~/.config/quor/settings.json. */
static int default_settings_path(char *out, size_t n) {
  const char *x = getenv("XDG_CONFIG_HOME");
  /* A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks. snprintf returns the
     length it wanted, so a path that did not fit is reported as -1 and not used cut short. */
  if (x && x[0] == '/') return snprintf(out, n, "%s/quor/settings.json", x) < (int)n ? 0 : -1;
  const char *home = getenv("HOME");
  /* Without a usable HOME the user database supplies the home folder. */
  if (!home || home[0] != '/') {
    struct passwd *pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : NULL;
  }
  if (!home) return -1;
  return snprintf(out, n, "%s/.config/quor/settings.json", home) < (int)n ? 0 : -1;
}

/* Reads a settings file, warning (warn set) when other users may read or
 * change it. The scripted fake sends nothing anywhere, so it is not warned
 * about: the demo's settings are world-readable and hold no credential. */
static char *read_settings_file(const char *path, int warn, int *rc) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    *rc = EXIT_USAGE;
    say("cannot open %s: %s", path, strerror(errno));
    return NULL;
  }
  struct stat st;
  /* fstat looks at the file that was opened, not at whatever the path names by now. Pipes and
     devices are exempt, having no lasting mode worth fixing. Mode 0644 & 077 leaves 044 and warns;
     0600 leaves 0. */
  if (warn && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077))
    say("warning: other users can read or change %s; run: chmod 600 %s", path, path);
  char *p = read_all(f, path, rc);
  fclose(f);
  return p;
}

/* Creates the folder of path and its parent (mode 0700) when they are
 * missing; the tool's own folder under the configuration home. */
static void make_parents(const char *path) {
  char dir[PATH_MAX];
  snprintf(dir, sizeof dir, "%s", path);
  char *slash = strrchr(dir, '/');
  /* Nothing to create for a bare file name or for a file directly under the root. */
  if (!slash || slash == dir) return;
  *slash = '\0';
  char *up = strrchr(dir, '/');
  if (up && up != dir) {
    *up = '\0';
    /* For /home/u/.config/quor/settings.json this makes /home/u/.config, then the slash is put
       back and the mkdir below makes the quor folder. Results are ignored: an existing folder is
       the usual case, and a real failure shows up when store_settings cannot create its temporary
       file. */
    mkdir(dir, 0700);
    *up = '/';
  }
  mkdir(dir, 0700);
}

/* Replaces the settings file at path with text, atomically: a temporary file
 * of mode 0600 in the same folder, written, flushed and renamed over it. On
 * any failure the file stays as it was, the temporary file is removed and
 * the reason is in why. existed: the file was there when it was read, so its
 * absence now means it vanished during the run. */
static int store_settings(const char *path, const char *text, int existed, char *why, size_t wn) {
  char target[PATH_MAX];
  struct stat st;
  /* lstat and not stat, so a link whose target is gone still counts as present; it then fails at
     realpath with a clear reason. */
  int there = lstat(path, &st) == 0;
  if (!there && errno != ENOENT) {
    snprintf(why, wn, "cannot look at %s: %s", path, strerror(errno));
    return -1;
  }
  if (!there && existed) {
    snprintf(why, wn, "%s vanished during the run; nothing was written", path);
    return -1;
  }
  /* A link is followed, so that the file it names is replaced, not the link. */
  if (there && S_ISLNK(st.st_mode)) {
    if (!realpath(path, target)) {
      snprintf(why, wn, "cannot follow %s: %s", path, strerror(errno));
      return -1;
    }
  } else {
    snprintf(target, sizeof target, "%s", path);
  }
  /* rename needs write permission on the folder alone and would replace a read-only file, so the
     permission of the file itself is checked here. */
  if (there && access(target, W_OK) != 0) {
    snprintf(why, wn, "%s is not writable: %s", path, strerror(errno));
    return -1;
  }
  /* The temporary name adds eight characters: /a/s.json gives /a/.s.json.XXXXXX. It has to sit in
     the same folder because rename cannot cross file systems. */
  char tmp[PATH_MAX + 16];
  const char *slash = strrchr(target, '/');
  if (slash)
    snprintf(tmp, sizeof tmp, "%.*s/.%s.XXXXXX", (int)(slash - target), target, slash + 1);
  else
    snprintf(tmp, sizeof tmp, ".%s.XXXXXX", target);
  int fd = mkstemp(tmp);
  if (fd < 0) {
    snprintf(why, wn, "cannot write next to %s: %s", path, strerror(errno));
    return -1;
  }
  size_t n = strlen(text), done = 0;
  /* The mode is set explicitly, whatever the umask. As the new file takes the place of the old
     one, settings that were 0644 before are 0600 afterwards. */
  int ok = fchmod(fd, 0600) == 0;
  while (ok && done < n) {
    /* write may take only part of the text or be interrupted by a signal; the loop goes on from
       done. */
    ssize_t w = write(fd, text + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      ok = 0;
    else
      done += (size_t)w;
  }
  /* Kept now, because the close and unlink below can change errno before the message is built. */
  int err = errno;
  /* The content has to be on disk before the rename, or a crash could leave the final name on an
     incomplete file. */
  if (ok && fsync(fd) != 0) ok = 0, err = errno;
  /* Some file systems report a failed write only at close. The descriptor is closed on every path,
     but an earlier error keeps its own reason. */
  if (close(fd) != 0 && ok) ok = 0, err = errno;
  /* Looked at again just before the rename, so that a settings file removed in the meantime is not
     brought back with fresh tokens in it. */
  if (ok && existed && access(target, F_OK) != 0) {
    unlink(tmp);
    snprintf(why, wn, "%s vanished during the run; nothing was written", path);
    return -1;
  }
  if (ok && rename(tmp, target) != 0) ok = 0, err = errno;
  if (!ok) {
    unlink(tmp);
    snprintf(why, wn, "cannot write %s: %s", path, strerror(err));
    return -1;
  }
  /* The rename reaches the disk with its folder. */
  char dir[PATH_MAX];
  /* The folder is the part before the last slash, "." for a bare name, and empty for a file
     directly under the root, which the open below turns into "/". */
  snprintf(dir, sizeof dir, "%.*s", slash ? (int)(slash - target) : 1, slash ? target : ".");
  int dfd = open(dir[0] ? dir : "/", O_RDONLY);
  if (dfd >= 0) {
    /* Failures from here on are ignored: the new file is already in place under its final name. */
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

/* The settings text with the OAuth members set (and APIKey dropped when
 * drop_key): a new pretty-printed text, or NULL. Other members stay. */
static char *settings_with(const char *text, const char *client_id, const char *client_secret,
                           const char *refresh, const char *access, int drop_key) {
  /* Missing, empty or unparsable text starts a new document, which has no root yet and gets an
     object below. A root of another type ends in NULL. */
  yyjson_doc *d = text && *text ? yyjson_read(text, strlen(text), 0) : NULL;
  yyjson_mut_doc *m = d ? yyjson_doc_mut_copy(d, NULL) : yyjson_mut_doc_new(NULL);
  yyjson_doc_free(d);
  if (!m) return NULL;
  yyjson_mut_val *root = yyjson_mut_doc_get_root(m);
  if (!root) {
    root = yyjson_mut_obj(m);
    yyjson_mut_doc_set_root(m, root);
  }
  char *out = NULL;
  if (yyjson_mut_is_obj(root)) {
    const char *keys[] = {"ClientId", "ClientSecret", "refresh_token", "access_token"};
    const char *vals[] = {client_id, client_secret, refresh, access};
    int ok = 1;
    if (drop_key) yyjson_mut_obj_remove_key(root, "APIKey");
    for (int i = 0; i < 4 && ok; ++i) {
      if (!vals[i]) continue;
      /* yyjson's mutable objects accept duplicate keys, so the old member has to go before the new
         one is added. The replaced member therefore moves to the end of the object. */
      yyjson_mut_obj_remove_key(root, keys[i]);
      /* One refresh token in the file: the other spelling would outlive it. */
      if (i == 2) yyjson_mut_obj_remove_key(root, "RefreshToken");
      ok = yyjson_mut_obj_add_strcpy(m, root, keys[i], vals[i]);
    }
    if (ok) {
      size_t n = 0;
      char *w = yyjson_mut_write(m, YYJSON_WRITE_PRETTY_TWO_SPACES, &n);
      /* Two bytes more than the text, for the final newline and the NUL. */
      if (w && (out = malloc(n + 2))) {
        memcpy(out, w, n);
        out[n] = '\n';
        out[n + 1] = '\0';
      }
      if (w) {
        memset(w, 0, n);
        free(w);
      }
    }
  }
  yyjson_mut_doc_free(m);
  return out;
}

/* ---- OAuth ------------------------------------------------------------- */

typedef struct answer {
  long status;
  char *body;
  yyjson_doc *doc;
  yyjson_val *root; /* an object, or NULL */
} answer;

/* The body came from the transport and goes back through its free_buf; plain free may not match
   its allocator. Clearing the struct makes a second call do nothing. */
static void answer_free(const brenvik_io *io, answer *a) {
  if (a->body) io->free_buf(io->ctx, a->body);
  yyjson_doc_free(a->doc);
  memset(a, 0, sizeof *a);
}

/* One exchange with an OAuth endpoint. 0 with the answer (root set when it
 * is a JSON object), or -1 with a message already said. */
static int oauth_call(const brenvik_io *io, const char *url, const char *form, answer *a) {
  char *err = NULL;
  memset(a, 0, sizeof *a);
  int rc = form ? io->http_post(io->ctx, url, form, "application/x-www-form-urlencoded", &a->body,
                                &a->status, &err)
                : io->http_get(io->ctx, url, &a->body, &a->status, &err);
  if (rc != 0 || !a->body) {
    say("%s %s: %s", form ? "POST" : "GET", quor_redact(url), err ? err : "transport failure");
    if (err) io->free_buf(io->ctx, err);
    answer_free(io, a);
    return -1;
  }
  if (err) io->free_buf(io->ctx, err);
  a->doc = yyjson_read(a->body, strlen(a->body), 0);
  yyjson_val *r = yyjson_doc_get_root(a->doc);
  a->root = yyjson_is_obj(r) ? r : NULL;
  return 0;
}

/* An empty string counts as missing, so callers need a single NULL test. The pointer is valid
   until answer_free. */
static const char *str_member(const answer *a, const char *key) {
  yyjson_val *v = a->root ? yyjson_obj_get(a->root, key) : NULL;
  return yyjson_is_str(v) && *yyjson_get_str(v) ? yyjson_get_str(v) : NULL;
}

/* A member of another type, such as the string "5", yields the default just like a missing one. */
static long long int_member(const answer *a, const char *key, long long dflt) {
  yyjson_val *v = a->root ? yyjson_obj_get(a->root, key) : NULL;
  return yyjson_is_int(v) ? (long long)yyjson_get_sint(v) : dflt;
}

/* "what: error (error_code N, HTTP S)" for a refused or unusable answer. */
static void say_refused(const char *what, const answer *a) {
  const char *e = str_member(a, "error");
  if (e && a->status >= 400)
    say("%s: %s (error_code %lld, HTTP %ld)", what, e, int_member(a, "error_code", 0), a->status);
  else if (a->status < 200 || a->status > 299)
    say("%s answered HTTP %ld", what, a->status);
  else
    say("%s did not answer the expected JSON object", what);
}

/* POST token: the grant with client_id, client_secret and code. Fills access
 * and refresh (refresh may stay empty). 0, or -1 with a message said; *net
 * tells that no exchange took place. */
static int token_grant(const brenvik_io *io, const char *oauth, const char *client_id,
                       const char *client_secret, const char *code, char *access, size_t an,
                       char *refresh, size_t rn, int *net) {
  char url[1024], e1[1600], e2[1600], e3[1600], e4[128];
  snprintf(url, sizeof url, "%stoken", oauth);
  encode(client_id, e1, sizeof e1);
  encode(client_secret, e2, sizeof e2);
  encode(code, e3, sizeof e3);
  encode(OAUTH_GRANT, e4, sizeof e4);
  char form[8192];
  snprintf(form, sizeof form, "client_id=%s&client_secret=%s&code=%s&grant_type=%s", e1, e2, e3,
           e4);
  answer a;
  *net = 0;
  int rc = oauth_call(io, url, form, &a);
  memset(form, 0, sizeof form);
  if (rc) {
    *net = 1;
    return -1;
  }
  const char *at = str_member(&a, "access_token"), *rt = str_member(&a, "refresh_token");
  /* Besides the caller's buffer the token must fit in 255 characters, the most settings_peek takes
     from access_token; a longer one would be stored and then read back cut. */
  if (a.status < 200 || a.status > 299 || !at || strlen(at) >= an || strlen(at) > 255) {
    say_refused("token", &a);
    answer_free(io, &a);
    return -1;
  }
  snprintf(access, an, "%s", at);
  /* A missing or oversized refresh token becomes an empty string, and the caller decides: login
     fails on it, a refresh keeps the old token. */
  snprintf(refresh, rn, "%s", rt && strlen(rt) < rn ? rt : "");
  /* Registered before anything more is printed, so the new tokens are masked in later messages and
     in the result document. */
  add_secret(access);
  add_secret(refresh);
  answer_free(io, &a);
  return 0;
}

static void sleep_ms(long long ms) {
  if (ms <= 0) return;
  struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  /* An interrupted nanosleep writes the remaining time back into ts, so the loop sleeps just the
     rest. */
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

/* The device login. Returns an exit code. */
static int login(const brenvik_io *io, const char *host, const char *path, const char *old_text,
                 int existed, long long deadline) {
  char oauth[700];
  snprintf(oauth, sizeof oauth, "https://%s/oauth/v2/", host[0] ? host : "api.real-debrid.com");
  char url[4096];
  snprintf(url, sizeof url, "%sdevice/code?client_id=%s&new_credentials=yes", oauth, OAUTH_CLIENT);
  answer a;
  if (oauth_call(io, url, NULL, &a)) return EXIT_STATUS - MIVO_E_NETWORK;
  const char *dc = str_member(&a, "device_code"), *uc = str_member(&a, "user_code"),
             *vu = str_member(&a, "verification_url"),
             *du = str_member(&a, "direct_verification_url");
  /* All three strings are required, while the direct link is optional. The length limit guarantees
     that the code fits in device below uncut. */
  if (a.status < 200 || a.status > 299 || !dc || !uc || !vu || strlen(dc) > 500) {
    say_refused("device/code", &a);
    answer_free(io, &a);
    return EXIT_LOGIN;
  }
  char device[512];
  snprintf(device, sizeof device, "%s", dc);
  add_secret(device);
  /* Both are in seconds. The bounds below keep an answer of 0 from polling without pause and one
     of 600 from waiting longer than a minute between polls. */
  long long interval = int_member(&a, "interval", 5), life = int_member(&a, "expires_in", 1800);
  if (interval < 1) interval = 1;
  if (interval > 60) interval = 60;
  if (life < 1) life = 1;
  /* Printed before answer_free, because vu, uc and du point into the answer. */
  say("to sign in, open %s and enter the code %s", vu, uc);
  if (du) say("or open %s", du);
  answer_free(io, &a);
  long long expires = now_ms() + life * 1000;
  char enc[1600];
  encode(device, enc, sizeof enc);
  snprintf(url, sizeof url, "%sdevice/credentials?client_id=%s&code=%s", oauth, OAUTH_CLIENT, enc);
  char cid[512] = "", csecret[512] = "";
  for (;;) {
    /* The time of the next poll is tested before sleeping: with an interval of 5 s and 3 s left,
       the command ends now instead of waiting for a poll that would come too late. */
    long long wake = now_ms() + interval * 1000;
    if (wake >= expires) {
      say("the code expired before access was granted; run quor login again");
      return EXIT_LOGIN;
    }
    if (deadline && wake >= deadline) {
      say("time limit reached while waiting for the sign-in");
      return EXIT_LOGIN;
    }
    sleep_ms(wake - now_ms());
    /* A transport failure ends the login at once; only an HTTP answer counts as a reason to keep
       polling. */
    if (oauth_call(io, url, NULL, &a)) return EXIT_STATUS - MIVO_E_NETWORK;
    const char *id = str_member(&a, "client_id"), *sec = str_member(&a, "client_secret");
    /* Success needs a 2xx status and both members in a length that fits. They are copied out
       before the answer is freed. */
    if (a.status >= 200 && a.status <= 299 && id && sec && strlen(id) < sizeof cid &&
        strlen(sec) < sizeof csecret) {
      snprintf(cid, sizeof cid, "%s", id);
      snprintf(csecret, sizeof csecret, "%s", sec);
      add_secret(csecret);
      answer_free(io, &a);
      break;
    }
    const char *e = str_member(&a, "error");
    if (e && !strcmp(e, "access_denied")) {
      answer_free(io, &a);
      say("access was denied; nothing was written");
      return EXIT_LOGIN;
    }
    if (e && !strcmp(e, "expired_token")) {
      answer_free(io, &a);
      say("the code expired before access was granted; run quor login again");
      return EXIT_LOGIN;
    }
    /* Anything else means the user has not answered yet. */
    answer_free(io, &a);
  }
  char access[512], refresh[512];
  int net;
  if (token_grant(io, oauth, cid, csecret, device, access, sizeof access, refresh, sizeof refresh,
                  &net))
    return net ? EXIT_STATUS - MIVO_E_NETWORK : EXIT_LOGIN;
  /* Without a refresh token the stored settings would not count as an OAuth tuple in
     settings_peek, so login stops here and the file is left alone. */
  if (!refresh[0]) {
    say("token answered no refresh_token");
    return EXIT_LOGIN;
  }
  /* The last argument drops APIKey, which would otherwise take precedence over the new members. */
  char *text = settings_with(old_text, cid, csecret, refresh, access, 1);
  if (!text) {
    say("out of memory");
    return EXIT_SETUP;
  }
  char why[PATH_MAX + 200];
  int rc = store_settings(path, text, existed, why, sizeof why);
  wipe_free(text);
  if (rc) {
    say("%s", why);
    return EXIT_STORE;
  }
  say("signed in; the settings are in %s", path);
  return 0;
}

/* ---- Main -------------------------------------------------------------- */

static int run(const char *cmd, const char *settings, const char *arg) {
  if (!strcmp(cmd, "validate")) return quor_validate(settings, NULL, 0);
  if (!strcmp(cmd, "list")) return quor_list(settings, arg, NULL, 0);
  if (!strcmp(cmd, "stream")) return quor_stream_url(settings, arg, NULL, 0);
  return quor_download(settings, arg, NULL, 0);
}

int main(int argc, char **argv) {
  /* Taken first, so that the time spent reading settings from standard input counts against
     --timeout. */
  long long started = now_ms();
  const char *settings_file = NULL, *fake_file = NULL, *cacert = NULL;
  int allow_writes = 0, pretty = isatty(STDOUT_FILENO), budget = 0;
  long timeout_ms = 0, connect_ms = 0, window_ms = 0;
  const char *pos[3];
  int npos = 0, only_pos = 0;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    /* A lone "-" and an empty string are positional, which lets list \"\" name the root. After
       "--" everything is positional, even with a leading dash. */
    if (only_pos || a[0] != '-' || !a[1]) {
      /* There is room for one argument more than a command can use, so that one surplus argument
         gets the later message that names the command. */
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
               !strcmp(a, "--timeout") || !strcmp(a, "--connect-timeout") || !strcmp(a, "--rate")) {
      if (i + 1 >= argc) return usage_error("%s needs a value", a);
      const char *v = argv[++i];
      if (!strcmp(a, "--settings"))
        settings_file = v;
      else if (!strcmp(a, "--fake"))
        fake_file = v;
      else if (!strcmp(a, "--cacert"))
        cacert = v;
      else if (!strcmp(a, "--rate")) {
        if (parse_rate(v, &budget, &window_ms)) return usage_error("%s needs N or N/SECONDS", a);
      } else if ((*(!strcmp(a, "--timeout") ? &timeout_ms : &connect_ms) = parse_seconds(v)) < 0)
        return usage_error("%s needs a number of seconds", a);
    } else {
      return usage_error("unknown option %s", a);
    }
  }
  if (npos == 0) return usage_error("no command given", "");
  const char *cmd = pos[0];
  int nargs = npos - 1, want_min, want_max, is_login = !strcmp(cmd, "login");
  if (!strcmp(cmd, "validate") || is_login)
    want_min = 0, want_max = 0;
  else if (!strcmp(cmd, "list"))
    want_min = 0, want_max = 1;
  else if (!strcmp(cmd, "stream") || !strcmp(cmd, "download"))
    want_min = 1, want_max = 1;
  else
    return usage_error("unknown command %s", cmd);
  if (nargs < want_min) return usage_error("%s needs an argument", cmd);
  if (nargs > want_max) return usage_error("too many arguments for %s", cmd);
  /* A fake run leaves io zeroed, so login would have no transport functions to call. */
  if (is_login && fake_file)
    return usage_error("login talks to the service; it cannot use --fake", "");
  if (is_login && settings_file && !strcmp(settings_file, "-"))
    return usage_error("login writes a settings file: give --settings FILE", "");

  /* Where the settings come from, and where a refresh stores them. */
  char dflt[PATH_MAX];
  /* It also decides where a refreshed token goes: with NULL the token serves this run and is not
     stored. */
  const char *store = NULL; /* the settings file, NULL for standard input */
  /* existed stays 1 unless login finds no file; store_settings uses it to tell a first login from
     a file that disappeared. */
  int rc = 0, existed = 1;
  char *settings = NULL;
  if (settings_file && strcmp(settings_file, "-")) {
    store = settings_file;
  } else if (is_login || (!settings_file && isatty(STDIN_FILENO))) {
    if (default_settings_path(dflt, sizeof dflt))
      return usage_error("no home folder for the settings: give --settings FILE", "");
    store = dflt;
  }
  if (is_login) {
    if (access(store, F_OK) == 0) {
      if (!(settings = read_settings_file(store, !fake_file, &rc))) return rc;
      yyjson_doc *d = yyjson_read(settings, strlen(settings), 0);
      int obj = yyjson_is_obj(yyjson_doc_get_root(d));
      yyjson_doc_free(d);
      /* A file that is empty or all white space is accepted and filled like a new one. Anything
         else that is not an object is refused before the sign-in starts, so no user effort is
         lost. */
      if (!obj && settings[strspn(settings, " \t\r\n")]) {
        say("%s is not a JSON object; it was left as it was", store);
        wipe_free(settings);
        return EXIT_USAGE;
      }
    } else {
      existed = 0;
      /* Folders are made for the default path only; a path given by the user has to exist already. */
      if (store == dflt) make_parents(dflt);
    }
  } else if (store) {
    if (store == dflt && access(dflt, F_OK) != 0) {
      say("no settings: give --settings FILE or settings on standard input, or run quor login, "
          "which writes %s",
          dflt);
      return EXIT_USAGE;
    }
    settings = read_settings_file(store, !fake_file, &rc);
  } else {
    settings = read_all(stdin, "standard input", &rc);
  }
  /* For login a missing text is normal here and means a new file; its read errors have returned
     above. */
  if (!settings && !is_login) return rc;
  char *arg = NULL;
  const char *argtext = nargs ? pos[1] : "";
  if (argtext[0] == '@') {
    if (!(arg = read_file(argtext + 1, &rc))) {
      wipe_free(settings);
      return rc;
    }
    argtext = arg;
  }
  peek pk;
  settings_peek(settings ? settings : "{}", &pk);

  /* Login without --timeout keeps 0, which becomes a deadline of 0: no limit beyond the lifetime
     of the code. */
  if (!timeout_ms && !is_login) timeout_ms = DEFAULT_TIMEOUT_MS;
  long long deadline = timeout_ms ? started + timeout_ms : 0;
  brenvik_io io;
  /* Zeroed because the end of main passes io to quor_curl_close even when a fake run has not
     opened it. */
  memset(&io, 0, sizeof io);
  if (fake_file) {
    /* The routes need the base URL and credential of these settings, since a relative path has to
       become the exact URL the library will ask for. */
    rc = load_routes(fake_file, pk.base, pk.cred);
    if (rc == 0) quor_use_fake();
  } else {
    quor_curl_opts o;
    quor_curl_defaults(&o);
    o.cacert = cacert;
    o.api_host = pk.host[0] ? pk.host : NULL;
    /* The transport gets what is left of the time, not the full limit, and at least 1 ms when the
       limit has already passed. */
    if (deadline) o.deadline_ms = (long)(deadline - now_ms() > 1 ? deadline - now_ms() : 1);
    if (connect_ms) o.connect_timeout_ms = connect_ms;
    if (budget) o.budget = budget, o.window_ms = window_ms;
    char err[512];
    if (quor_curl_open(&o, &io, err, sizeof err)) {
      say("%s", err);
      /* With --cacert given, a failure to open is reported as an unusable input file (2),
         otherwise as a setup failure (3). */
      rc = cacert ? EXIT_USAGE : EXIT_SETUP;
    } else if (quor_set_io(&io)) {
      say("the transport was refused");
      rc = EXIT_SETUP;
    }
  }
  if (rc == 0 && is_login) {
    rc = login(&io, pk.host, store, settings, existed, deadline);
  } else if (rc == 0) {
    quor_allow_writes(allow_writes);
    int st = run(cmd, settings, argtext);
    /* Needs a complete OAuth tuple and a real transport: in a fake run io holds no functions for
       token_grant to call. */
    if (st == MIVO_E_AUTH && pk.oauth && !fake_file) {
      /* The access token is refused: refresh it once and run again. */
      say("%s", quor_last_error());
      char access[512], refresh[512];
      char oauth[700];
      snprintf(oauth, sizeof oauth, "https://%s/oauth/v2/",
               pk.host[0] ? pk.host : "api.real-debrid.com");
      int net;
      if (token_grant(&io, oauth, pk.client_id, pk.client_secret, pk.refresh, access, sizeof access,
                      refresh, sizeof refresh, &net)) {
        say("the access token could not be refreshed; run quor login");
        /* A refresh that got no exchange exits with 14, one the service turned down with 11. The
           operation is not run again in either case. */
        st = net ? MIVO_E_NETWORK : MIVO_E_AUTH;
        rc = EXIT_STATUS - st;
        goto finish;
      }
      char *next = settings_with(settings, NULL, NULL, refresh[0] ? refresh : NULL, access, 0);
      if (!next) {
        say("out of memory");
        rc = EXIT_SETUP;
        goto finish;
      }
      if (store) {
        char why[PATH_MAX + 200];
        /* The file was read earlier in this run, so existed is 1 and a missing file is not created
           anew. If storing fails, the command ends with 4 without repeating the operation. */
        if (store_settings(store, next, 1, why, sizeof why)) {
          say("%s; the refreshed access token was not stored", why);
          wipe_free(next);
          rc = EXIT_STORE;
          goto finish;
        }
        say("the access token was refreshed and stored in %s", store);
      } else {
        say("the access token was refreshed for this run; settings read from standard input are "
            "not stored");
      }
      /* The old text is released and next takes its place, so the wipe at finish covers whichever
         text is current. */
      wipe_free(settings);
      settings = next;
      /* Run a single second time: if the new token is refused as well, the status falls through to
         the ordinary report and exits with 11. */
      st = run(cmd, settings, argtext);
    }
    const char *doc = quor_result_json();
    /* Printed whatever the status is, because a failed download can still carry a fallback
       document. An empty string means there is no result. */
    if (doc[0]) print_doc(doc, pretty);
    if (st == MIVO_E_REFUSED_WRITE) {
      say("download adds a transfer to the account, which changes it; run it with --allow-writes");
    } else if (st != MIVO_OK) {
      const char *e = quor_last_error();
      say("%s", e[0] ? e : "failed");
    }
    rc = st == MIVO_OK ? 0 : EXIT_STATUS - st;
  }
finish:
  /* The library lets go of the transport before it is closed. All paths that set one up end here,
     including the gotos out of the refresh. */
  quor_set_io(NULL);
  quor_curl_close(&io);
  quor_fake_reset();
  wipe_free(settings);
  free(arg);
  memset(s_secrets, 0, sizeof s_secrets);
  /* Output is buffered, so a full disk or closed pipe may show up only now; a failed flush
     replaces even a successful exit code. */
  return fflush(stdout) == 0 ? rc : EXIT_SETUP;
}
