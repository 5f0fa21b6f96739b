// temp_folder.h - a fresh folder under /tmp for one test, removed with everything in it when
// the test ends, and whole-file reads and writes for checking what a save left there.
#pragma once
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvtest {

class TempFolder {
 public:
  // tag names the test in the folder's name: <base>/qv_<tag>_XXXXXX, base /tmp unless given
  // (a test of extended attributes makes its folder in the build tree, whose file system
  // keeps them).
  explicit TempFolder(const std::string& tag, const std::string& base = "/tmp") {
    std::string pattern = base + "/qv_" + tag + "_XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    if (!path_.empty()) (void)!std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Wide form of File for the system's own operations (ASCII and UTF-8 names).
  std::wstring WideFile(const std::string& name) const;

 private:
  std::string path_;
};

inline std::wstring Utf8Wide(const std::string& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (n > 1) cp = c & (0x7F >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += wchar_t(cp);
    i += size_t(n);
  }
  return out;
}

inline std::wstring TempFolder::WideFile(const std::string& name) const { return Utf8Wide(File(name)); }

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in dir, without "." and "..".
inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr)
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  if (d) closedir(d);
  return names;
}

// Names in folder, ending in ext, that have no exact byte form: the program cannot use them,
// since any bytes it wrote would name another file.  Each with what it shows and the language
// its case runs in.
struct NameWithoutBytes {
  const char* what;
  std::wstring name;
  const wchar_t* language;
};
inline std::vector<NameWithoutBytes> NamesWithoutAByteForm(const std::wstring& folder, const wchar_t* ext) {
  return {
      {"lone surrogate", folder + L"/a" + wchar_t(0xD800) + ext, L"en"},
      {"escapes that read back as another character", folder + L"/caf" + wchar_t(0xDCC3) + wchar_t(0xDCA9) + ext,
       L"en"},
      {"past U+10FFFF, Japanese", folder + L"/b" + wchar_t(0x110000) + ext, L"jp"},
  };
}

// The names in dir of the temporaries a save makes beside its target (".qvsave-..."): a
// save that ended, well or not, leaves none.
inline std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr)
    if (strncmp(e->d_name, ".qvsave-", 8) == 0) found.push_back(e->d_name);
  if (d) closedir(d);
  return found;
}

// Reads every event waiting on an inotify descriptor (opened IN_NONBLOCK) and counts those
// whose file name starts with prefix: how often a save opened its temporaries, say.
inline int CountWatchedNamed(int watch, const char* prefix) {
  int count = 0;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = read(watch, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->len && strncmp(e->name, prefix, strlen(prefix)) == 0) ++count;
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  return count;
}

}  // namespace qvtest
