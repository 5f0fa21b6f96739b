// memory.cpp - how many bytes the process can still take: the system's available memory, the
// room below an address-space limit, and the room below the memory limits of the control
// groups the process runs in (a container or a service limited to less than the machine,
// where the kernel ends the process that goes past the limit, however much the machine has).
// Everything is read from the files the kernel writes, under a root folder that tests lay out.
// Also blocks for large arrays straight from the system, with the advice to back them with
// large pages (honoured where the system uses them on advice, as Debian's kernels do by
// default).
// Inside: reading files - control groups - the smallest room - large blocks
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/thread.h"

namespace {

// ---- reading files ----

// The files read here are a few lines long; a mount table of a container with many layers
// runs to some hundred kilobytes.  Anything past this is not a file of the kernel's.
constexpr size_t kMaxFileBytes = size_t(4) << 20;

bool ReadText(const std::string& path, std::string* out) {
  out->clear();
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && out->size() < kMaxFileBytes) out->append(chunk, n);
  std::fclose(f);
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A file holding one decimal count and its line end, as the control groups' files do.
// Anything else (a word, a sign, a count past 64 bits, a second line) is no count.
bool ParseCount(const std::string& text, uint64_t* out) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const uint64_t digit = uint64_t(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++i;
  }
  if (i == 0) return false;
  if (i < text.size() && text.compare(i, std::string::npos, "\n") != 0) return false;
  *out = value;
  return true;
}

// The mount table writes a blank, a tab, a line end and a backslash in a path as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// ---- control groups ----

// The two kinds of hierarchy that can hold a memory limit.
struct GroupKind {
  bool unified;            // version 2: one hierarchy of every controller
  const char* limitFile;   // "max" or a count
  const char* usageFile;
};
constexpr GroupKind kUnified{true, "memory.max", "memory.current"};
constexpr GroupKind kMemoryV1{false, "memory.limit_in_bytes", "memory.usage_in_bytes"};

// Version 1 writes its "no limit" as the largest count of pages it can hold (9223372036854771712
// with pages of 4 KB, less with larger pages); nothing real comes near it.
constexpr uint64_t kNoLimitV1 = uint64_t(1) << 62;

// The process's group in the hierarchy of that kind, as /proc/self/cgroup names it
// ("0::/path" for version 2, "<id>:<controllers>:/path" with "memory" among the controllers for
// version 1); false when it is in none.
bool GroupPath(const std::string& table, const GroupKind& kind, std::string* path) {
  for (const std::string& line : Lines(table)) {
    const size_t first = line.find(':');
    if (first == std::string::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
    bool match = false;
    if (kind.unified) {
      match = id == "0" && controllers.empty();
    } else {
      for (const std::string& c : Split(controllers, ',')) match = match || c == "memory";
    }
    if (!match) continue;
    *path = line.substr(second + 1);
    return !path->empty() && (*path)[0] == '/';
  }
  return false;
}

// Where the group's folder lies: the mount of its hierarchy (cgroup2, or cgroup with the memory
// controller among its options) whose root holds the group, and that mount's point.  A
// container mounts only its own part of the hierarchy, the mount's root then being the
// container's group; a group outside every mount (a path through "..", as a group namespace
// shows one above its own) cannot be read.
bool GroupFolder(const std::string& mounts, const GroupKind& kind, const std::string& path, std::string* folder,
                 std::string* top) {
  for (const std::string& part : Split(path, '/')) {
    if (part == "..") return false;
  }
  for (const std::string& line : Lines(mounts)) {
    // id parent major:minor root point options [optional fields] - type source super-options
    const std::vector<std::string> fields = Split(line, ' ');
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) continue;
    const std::string& type = fields[dash + 1];
    if (kind.unified) {
      if (type != "cgroup2") continue;
    } else {
      if (type != "cgroup" || dash + 3 >= fields.size()) continue;
      bool memory = false;
      for (const std::string& option : Split(fields[dash + 3], ',')) memory = memory || option == "memory";
      if (!memory) continue;
    }
    const std::string root = Unescape(fields[3]), point = Unescape(fields[4]);
    std::string rest;
    if (root == "/") {
      rest = path;
    } else if (path == root) {
      rest = "";
    } else if (path.compare(0, root.size(), root) == 0 && path.size() > root.size() && path[root.size()] == '/') {
      rest = path.substr(root.size());
    } else {
      continue;
    }
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    *top = point == "/" ? "" : point;
    *folder = *top + rest;
    return true;
  }
  return false;
}

// The least room below the limits of the group in folder and of each group above it up to top
// (the kernel holds a group to every limit above it): limit less usage, nothing where the
// usage has gone past the limit.  A group without a limit (no file, "max", version 1's
// largest count, or no count at all) adds nothing; a limit whose usage cannot be read leaves
// the whole limit.
uint64_t GroupRoom(const std::string& root, const GroupKind& kind, std::string folder, const std::string& top) {
  uint64_t room = UINT64_MAX;
  for (;;) {
    std::string text;
    uint64_t limit = 0, usage = 0;
    if (ReadText(root + folder + "/" + kind.limitFile, &text) && ParseCount(text, &limit) &&
        (kind.unified || limit < kNoLimitV1)) {
      if (!ReadText(root + folder + "/" + kind.usageFile, &text) || !ParseCount(text, &usage)) usage = 0;
      const uint64_t here = limit > usage ? limit - usage : 0;
      if (here < room) room = here;
    }
    if (folder.size() <= top.size()) break;
    folder.erase(folder.rfind('/'));
  }
  return room;
}

uint64_t ControlGroupRoom(const std::string& root) {
  std::string table, mounts;
  if (!ReadText(root + "/proc/self/cgroup", &table) || !ReadText(root + "/proc/self/mountinfo", &mounts))
    return UINT64_MAX;
  uint64_t room = UINT64_MAX;
  // A machine may mount both kinds at once, the memory controller in either.
  for (const GroupKind* kind : {&kUnified, &kMemoryV1}) {
    std::string path, folder, top;
    if (!GroupPath(table, *kind, &path) || !GroupFolder(mounts, *kind, path, &folder, &top)) continue;
    const uint64_t here = GroupRoom(root, *kind, folder, top);
    if (here < room) room = here;
  }
  return room;
}

std::atomic<const char*> g_systemRoot{nullptr};

}  // namespace

// ---- the smallest room ----

uint64_t PlatformAvailableMemoryUnder(const char* root, uint64_t addressSpaceLimit) {
  const std::string base = root ? root : "";
  uint64_t available = UINT64_MAX;
  std::string text;
  if (ReadText(base + "/proc/meminfo", &text)) {
    for (const std::string& line : Lines(text)) {
      unsigned long long kb = 0;
      if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kb) == 1) {
        if (kb <= UINT64_MAX / 1024) available = uint64_t(kb) * 1024;
        break;
      }
    }
  }
  if (addressSpaceLimit != UINT64_MAX) {
    // The address space in use: the first field of statm, in pages.
    unsigned long long pages = 0;
    if (!ReadText(base + "/proc/self/statm", &text) || std::sscanf(text.c_str(), "%llu", &pages) != 1) pages = 0;
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t used = pages > UINT64_MAX / page ? UINT64_MAX : uint64_t(pages) * page;
    const uint64_t room = addressSpaceLimit > used ? addressSpaceLimit - used : 0;
    if (room < available) available = room;
  }
  const uint64_t group = ControlGroupRoom(base);
  if (group < available) available = group;
  return available;
}

uint64_t PlatformAvailableMemory() {
  rlimit limit{};
  uint64_t addressSpace = UINT64_MAX;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) addressSpace = uint64_t(limit.rlim_cur);
  return PlatformAvailableMemoryUnder(g_systemRoot.load(), addressSpace);
}

void PlatformSetSystemRootForTesting(const char* root) { g_systemRoot.store(root); }

// ---- large blocks ----

void* PlatformAllocLarge(uint64_t size) {
  if (size == 0 || size > (uint64_t(1) << 46)) return nullptr;
  void* block = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // Advice only: a system that cannot follow it gives small pages as ever.
  madvise(block, size_t(size), MADV_HUGEPAGE);
#endif
  return block;
}

void PlatformFreeLarge(void* block, uint64_t size) {
  if (block && size) munmap(block, size_t(size));
}
