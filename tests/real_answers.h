// Service answers written the way the service writes them: pretty-printed
// with tabs, "/" escaped as "\/", `selected` the integer 0 or 1, `links`
// paired in order with the selected files once downloaded ([] before).
#ifndef QUOR_TEST_REAL_ANSWERS_H
#define QUOR_TEST_REAL_ANSWERS_H

#include <string>
#include <vector>

namespace qt {

// s as a JSON string in the service's spelling ("/" written "\/").
inline std::string rd_str(const std::string &s) {
  static const char hex[] = "0123456789abcdef";
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '/') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      o += "\\u00";
      o += hex[c >> 4];
      o += hex[c & 15];
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

// One element of "files". id and selected are JSON texts as they stand, so
// that hostile rows can give them any type; "" leaves the member out.
struct rd_file {
  std::string id;
  std::string path;
  long long bytes;
  std::string selected;
};

// A file as the service lists it: a numeric id and selected 0 or 1.
inline rd_file rd_file_of(int id, const std::string &path, long long bytes, bool selected) {
  return {std::to_string(id), path, bytes, selected ? "1" : "0"};
}

// A download link of the service, "https://real-debrid.com/d/" and a code.
inline std::string rd_link(const std::string &code) { return "https://real-debrid.com/d/" + code; }

// A "torrents/info" answer. links holds JSON texts as they stand (rd_str for
// a link), so that hostile rows can put any value there.
inline std::string rd_info(const std::string &id, const std::string &status,
                           const std::vector<rd_file> &files,
                           const std::vector<std::string> &links) {
  long long total = 0;
  for (const rd_file &f : files)
    if (f.selected == "1") total += f.bytes;
  std::string s =
      "{\n\t\"id\": " + rd_str(id) + ",\n\t\"filename\": \"Show.S01.1080p\"," +
      "\n\t\"original_filename\": \"Show.S01.1080p\"," +
      "\n\t\"hash\": \"0123456789abcdef0123456789abcdef01234567\"," +
      "\n\t\"bytes\": " + std::to_string(total) +
      ",\n\t\"original_bytes\": " + std::to_string(total) + ",\n\t\"host\": \"real-debrid.com\"," +
      "\n\t\"split\": 2000,\n\t\"progress\": " + (status == "downloaded" ? "100" : "37") +
      ",\n\t\"status\": " + rd_str(status) + ",\n\t\"added\": \"2024-05-01T10:00:00.000Z\"," +
      "\n\t\"files\": [";
  for (size_t i = 0; i < files.size(); ++i) {
    const rd_file &f = files[i];
    s += i ? ",\n\t\t{" : "\n\t\t{";
    bool first = true;
    auto member = [&](const char *k, const std::string &v) {
      if (v.empty()) return;
      s += (first ? "\n\t\t\t\"" : ",\n\t\t\t\"") + std::string(k) + "\": " + v;
      first = false;
    };
    member("id", f.id);
    member("path", rd_str(f.path));
    member("bytes", std::to_string(f.bytes));
    member("selected", f.selected);
    s += "\n\t\t}";
  }
  s += files.empty() ? "],\n\t\"links\": [" : "\n\t],\n\t\"links\": [";
  for (size_t i = 0; i < links.size(); ++i) s += (i ? ",\n\t\t" : "\n\t\t") + links[i];
  s += links.empty() ? "]" : "\n\t]";
  if (status == "downloaded") s += ",\n\t\"ended\": \"2024-05-01T10:05:00.000Z\"";
  return s + "\n}";
}

// The unrestrict answer for a link: the file's name and size, and a direct
// URL on a download host.
inline std::string rd_unrestricted(const std::string &link, const std::string &filename,
                                   long long size) {
  return "{\n\t\"id\": \"UNR" + std::to_string(size) + "\",\n\t\"filename\": " + rd_str(filename) +
         ",\n\t\"mimeType\": \"video\\/x-matroska\",\n\t\"filesize\": " + std::to_string(size) +
         ",\n\t\"link\": " + rd_str(link) +
         ",\n\t\"host\": \"real-debrid.com\",\n\t\"chunks\": 32,\n\t\"crc\": 1,\n\t\"download\": " +
         rd_str("https://sgp1.download.real-debrid.com/d/UNR" + std::to_string(size) + "/" +
                filename) +
         ",\n\t\"streamable\": 1\n}";
}

// The direct URL that rd_unrestricted gives, as a JSON reader reads it.
inline std::string rd_direct(const std::string &filename, long long size) {
  return "https://sgp1.download.real-debrid.com/d/UNR" + std::to_string(size) + "/" + filename;
}

}  // namespace qt

#endif  // QUOR_TEST_REAL_ANSWERS_H
