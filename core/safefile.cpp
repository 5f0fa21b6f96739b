// safefile.cpp - temporary beside the target, flush, sync, close, rename; the sweep of
// temporaries that a killed process left behind; why a save was refused.
// Inside: names - sweep - links, attributes, the temporary - open and reserve -
//         whole saves - commit and abort - reasons
#include "core/safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/text.h"

namespace {

std::atomic<unsigned> g_counter{0};

void (*g_stepHook)(int) = nullptr;  // SafeFileSetStepHookForTesting
void Step(int step) {
  if (g_stepHook) g_stepHook(step);
}

constexpr char kTempPrefix[] = ".qvsave-";
constexpr char kTempSuffix[] = ".tmp";

// The descriptors count only beside the names they belong to: a record inside a calloc'ed
// handle holds 0 in both, which must never close the process's standard input.
void Release(SafeFile* file) {
  if (file->temporary && file->fd >= 0) close(file->fd);
  if (file->target && file->folder >= 0) close(file->folder);
  free(file->target);
  free(file->temporary);
  *file = SafeFile{};
}

// A temporary older than this is taken for a leftover whoever made it: no save of a
// settings, list or media file runs for a day.
constexpr time_t kForeignTemporaryAge = 24 * 60 * 60;

// Adds bytes to a 64-bit FNV-1a hash.
uint64_t HashBytes(uint64_t hash, const void* bytes, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
  return hash;
}

// What tells this machine and this process-id namespace from any other that may share a
// folder (over the network, or two containers on one host): the host name, the boot id
// (new at every boot of every machine) and the identity of the pid namespace.  A pid in a
// temporary's name means something only where these match.  Worked out again in a process
// of another pid (a child may have moved into another namespace) and kept per thread.
void ComputeMachineTag(char (&tag)[kSafeFileTagChars + 1]) {
  uint64_t hash = 0xcbf29ce484222325ull;
  struct utsname host;
  if (uname(&host) == 0) hash = HashBytes(hash, host.nodename, strlen(host.nodename) + 1);
  char boot[64] = {};
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = read(fd, boot, sizeof boot - 1);
    close(fd);
    if (n > 0) hash = HashBytes(hash, boot, size_t(n));
  }
  struct stat ns;
  if (stat("/proc/self/ns/pid", &ns) == 0) {
    const uint64_t ids[2] = {uint64_t(ns.st_dev), uint64_t(ns.st_ino)};
    hash = HashBytes(hash, ids, sizeof ids);
  }
  snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
}

const char* MachineTag() {
  thread_local long t_pid = 0;
  thread_local char t_tag[kSafeFileTagChars + 1] = {};
  const long pid = long(getpid());
  if (t_pid != pid) {
    ComputeMachineTag(t_tag);
    t_pid = pid;
  }
  return t_tag;
}

// The temporary gets a short name of its own in the target's folder rather than the
// target's name plus a suffix: a target name near the system's limit must still save.
char* TemporaryName(const char* target, unsigned attempt) {
  const char* slash = strrchr(target, '/');
  const size_t folder = slash ? size_t(slash - target) + 1 : 0;
  char name[80];
  snprintf(name, sizeof name, "%s%s-%ld-%u-%u%s", kTempPrefix, MachineTag(), long(getpid()), g_counter.fetch_add(1),
           attempt, kTempSuffix);
  const size_t n = strlen(name);
  char* path = static_cast<char*>(malloc(folder + n + 1));
  if (!path) return nullptr;
  memcpy(path, target, folder);
  memcpy(path + folder, name, n + 1);
  return path;
}

// Reads a run of decimal digits; 0 for an empty run or one past `limit`.
int ParseDigits(const char** cursor, unsigned long long limit, unsigned long long* out) {
  const char* p = *cursor;
  unsigned long long v = 0;
  if (*p < '0' || *p > '9') return 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + unsigned(*p - '0');
    if (v > limit) return 0;
    ++p;
  }
  *cursor = p;
  *out = v;
  return 1;
}

// Reads "<pid>-<n>-<n>.tmp" to the end of the name; 0 for anything else.
long PidAndCounters(const char* p) {
  unsigned long long pid = 0, counter = 0, attempt = 0;
  if (!ParseDigits(&p, INT_MAX, &pid) || *p++ != '-') return 0;
  if (!ParseDigits(&p, UINT_MAX, &counter) || *p++ != '-') return 0;
  if (!ParseDigits(&p, UINT_MAX, &attempt)) return 0;
  if (strcmp(p, kTempSuffix) != 0 || pid == 0) return 0;
  return long(pid);
}

// What a name in a swept folder is.
enum TemporaryKind {
  kNotTemporary,  // no name of ours: never touched
  kOwnTemporary,  // made on this machine, in this pid namespace: its pid can be asked
  kForeign,       // made elsewhere, or by a version that did not name the machine
};

// Names made by TemporaryName are exactly ".qvsave-<16 hex>-<pid>-<n>-<n>.tmp"; earlier
// versions made ".qvsave-<pid>-<n>-<n>.tmp", which cannot say where they were made.  Any
// other name is no temporary of ours; and no save writes a file under one of these names
// (Prepare), so that no file the program said it saved is ever taken for one.
// *outPid is the pid of an own temporary.
TemporaryKind KindOfName(const char* name, long* outPid) {
  const size_t prefix = sizeof kTempPrefix - 1;
  if (strncmp(name, kTempPrefix, prefix) != 0) return kNotTemporary;
  const char* p = name + prefix;
  size_t hex = 0;
  while (hex < kSafeFileTagChars && ((p[hex] >= '0' && p[hex] <= '9') || (p[hex] >= 'a' && p[hex] <= 'f'))) ++hex;
  if (hex == kSafeFileTagChars && p[hex] == '-') {
    const long pid = PidAndCounters(p + hex + 1);
    if (pid == 0) return kNotTemporary;
    if (strncmp(p, MachineTag(), kSafeFileTagChars) != 0) return kForeign;
    *outPid = pid;
    return kOwnTemporary;
  }
  return PidAndCounters(p) ? kForeign : kNotTemporary;
}

// Only a pid that surely names no process counts as gone: EPERM means a process of another
// user runs under it.  A zombie still answers, so a parent reaps its killed child first.
int ProcessIsGone(long pid) { return kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

void SweepFolder(const char* folder) {
  const int dirFd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return;
  }
  const time_t now = time(nullptr);
  while (dirent* entry = readdir(dir)) {
    long pid = 0;
    const TemporaryKind kind = KindOfName(entry->d_name, &pid);
    if (kind == kNotTemporary) continue;
    if (kind == kOwnTemporary && (pid == long(getpid()) || !ProcessIsGone(pid))) continue;
    // Regular files only: a folder or link that happens to carry such a name is not ours.
    struct stat st;
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A pid from another machine or namespace says nothing here: that save may be running
    // there.  Only its age tells it was left behind.
    if (kind == kForeign && !(now - st.st_mtime > kForeignTemporaryAge)) continue;
    unlinkat(dirFd, entry->d_name, 0);
  }
  closedir(dir);
}

// The folder part of a path ("." for a bare name); null without memory.
char* FolderOf(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash) return strdup(".");
  const size_t n = slash == path ? 1 : size_t(slash - path);
  char* folder = static_cast<char*>(malloc(n + 1));
  if (!folder) return nullptr;
  memcpy(folder, path, n);
  folder[n] = 0;
  return folder;
}

thread_local int t_lastError = SafeFileOk;

int Fail(int error) {
  t_lastError = error;
  return 0;
}

// The reason for a failed create of the temporary or a failed write.
int ErrorOfErrno(int err, int onPermission) {
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) return SafeFileErrorNoSpace;
  if (err == EACCES || err == EPERM || err == EROFS) return onPermission;
  if (err == ENOENT || err == ENOTDIR) return SafeFileErrorMissingFolder;
  if (err == ELOOP) return SafeFileErrorLink;
  return SafeFileErrorWrite;
}

// The file part of a path.
const char* BaseOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// A link is followed as the system follows it on open, one link at a time, so that a link
// planted in a sticky folder that everyone may write (a name in /tmp another user chose
// first) never sends the save to a file of the saver's elsewhere: such a link counts only
// when it belongs to the saver or to the folder's owner.  realpath() and a rename would
// follow any link.  On success *outPath is the path of the file to replace (malloc'ed; it
// may not exist yet) and *outExisted says whether it does, with its status in *outStatus.
int FollowLinks(const char* path, char** outPath, int* outExisted, struct stat* outStatus) {
  char* current = strdup(path);
  if (!current) return Fail(SafeFileErrorWrite);
  int viaLink = 0;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(current, &st) != 0) {
      const int err = errno;
      // A link to nothing is refused: the user meant the file it named, which is gone.
      if (err == ENOENT && viaLink) {
        free(current);
        return Fail(SafeFileErrorLink);
      }
      if (err == ENOENT) {
        *outPath = current;
        *outExisted = 0;
        return 1;
      }
      free(current);
      return Fail(ErrorOfErrno(err, SafeFileErrorFolderClosed));
    }
    if (!S_ISLNK(st.st_mode)) {
      *outPath = current;
      *outExisted = 1;
      *outStatus = st;
      return 1;
    }
    // The same limit as the system's own walk.
    if (hops >= 40) break;
    char* folder = FolderOf(current);
    struct stat fst;
    const int folderKnown = folder && stat(folder, &fst) == 0;
    if (!folderKnown || ((fst.st_mode & S_ISVTX) && (fst.st_mode & S_IWOTH) && st.st_uid != geteuid() &&
                         st.st_uid != fst.st_uid)) {
      free(folder);
      break;
    }
    // The link's own size is only a hint (procfs links say 0): read into a full buffer.
    char link[PATH_MAX];
    const ssize_t n = readlink(current, link, sizeof link - 1);
    if (n <= 0) {
      free(folder);
      break;
    }
    link[n] = 0;
    char* next = nullptr;
    if (link[0] == '/') {
      next = strdup(link);
    } else {
      const size_t fl = strlen(folder);
      next = static_cast<char*>(malloc(fl + 1 + size_t(n) + 1));
      if (next) {
        memcpy(next, folder, fl);
        next[fl] = '/';
        memcpy(next + fl + 1, link, size_t(n) + 1);
      }
    }
    free(folder);
    free(current);
    if (!next) return Fail(SafeFileErrorWrite);
    current = next;
    viaLink = 1;
  }
  free(current);
  return Fail(SafeFileErrorLink);
}

// Copies the extended attributes of the old file (its access list among them, which keeps
// the list's mask) to the temporary.  One that cannot be set (a security label the saver
// may not give) is left out rather than failing the save.
void CopyAttributes(int to, const char* fromPath) {
  const int from = open(fromPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ssize_t size = from >= 0 ? flistxattr(from, nullptr, 0) : llistxattr(fromPath, nullptr, 0);
  if (size <= 0) {
    if (from >= 0) close(from);
    return;
  }
  char* names = static_cast<char*>(malloc(size_t(size)));
  if (names) size = from >= 0 ? flistxattr(from, names, size_t(size)) : llistxattr(fromPath, names, size_t(size));
  for (ssize_t at = 0; names && size > 0 && at < size;) {
    const char* name = names + at;
    const size_t length = strnlen(name, size_t(size - at));
    at += ssize_t(length) + 1;
    // File capabilities belong to the old program's bytes; a plain write clears them too.
    if (strcmp(name, "security.capability") == 0) continue;
    const ssize_t valueSize = from >= 0 ? fgetxattr(from, name, nullptr, 0) : lgetxattr(fromPath, name, nullptr, 0);
    if (valueSize < 0) continue;
    void* value = malloc(size_t(valueSize) + 1);
    if (!value) continue;
    const ssize_t got =
        from >= 0 ? fgetxattr(from, name, value, size_t(valueSize)) : lgetxattr(fromPath, name, value, size_t(valueSize));
    if (got >= 0) fsetxattr(to, name, value, size_t(got), 0);
    free(value);
  }
  free(names);
  if (from >= 0) close(from);
}

// The temporary takes on what the old file was: owner and group where the saver may give
// them, extended attributes and access list, and the permission bits last (a change of
// owner clears set-id bits, and the bits set the list's mask back to the old one).  A
// write clears set-user and set-group bits, so they are not carried over; a group that
// could not be kept gets no more than others had, so no group of the saver's gains.
void KeepWhatItWas(int fd, const char* oldPath, const struct stat& old) {
  int groupKept = fchown(fd, old.st_uid, old.st_gid) == 0;
  if (!groupKept) groupKept = fchown(fd, uid_t(-1), old.st_gid) == 0;
  CopyAttributes(fd, oldPath);
  mode_t mode = old.st_mode & 0777;
  if (!groupKept) mode = (mode & ~mode_t(070)) | (mode & ((mode & 07) << 3));
  fchmod(fd, mode);
}

// The common first half of SafeFileOpen and SafeFileReserve: the target's name (links
// followed), the checks a plain write would make, the sweep, and the temporary, created
// with a mode from the umask as a plain create would get (a new file) or made to match
// the old file; its descriptor in file->fd and the folder's in file->folder.
int Prepare(SafeFile* file, const char* path, int sweep) {
  t_lastError = SafeFileOk;
  if (!path || !*path) return Fail(SafeFileErrorWrite);
  // A path naming a folder ("dir/") has no file to replace.
  if (path[strlen(path) - 1] == '/') return Fail(SafeFileErrorNotRegular);
  // A file under a temporary's name is taken for a leftover by the next save in its folder
  // once its pid has ended or it is a day old: what the user was told is saved would go.
  // Neither the name given nor the one its links lead to may be one.
  if (SafeFileIsTemporaryName(BaseOf(path))) return Fail(SafeFileErrorTemporaryName);
  struct stat st {};
  int existed = 0;
  if (!FollowLinks(path, &file->target, &existed, &st)) return 0;
  if (SafeFileIsTemporaryName(BaseOf(file->target))) return Fail(SafeFileErrorTemporaryName);
  // A device or pipe cannot be replaced by a rename, and writing one in place would block
  // on a pipe or swap nothing: refused.
  if (existed && !S_ISREG(st.st_mode)) return Fail(SafeFileErrorNotRegular);
  // Asked before any temporary is made: a file the user may not write is refused as a
  // plain write would be (root keeps its rights).
  if (existed && faccessat(AT_FDCWD, file->target, W_OK, AT_EACCESS) != 0)
    return Fail(ErrorOfErrno(errno, SafeFileErrorTargetReadOnly));
  char* folderPath = FolderOf(file->target);
  if (!folderPath) return Fail(SafeFileErrorWrite);
  file->folder = open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder the user may write but not list (mode -wx) still takes the temporary and the
  // rename; only its sync is then out of reach.
  if (file->folder < 0 && errno == EACCES) file->folder = open(folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int folderErr = errno;
  free(folderPath);
  if (file->folder < 0) return Fail(ErrorOfErrno(folderErr, SafeFileErrorFolderClosed));
  if (sweep) SafeFileSweep(file->target);

  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char* temp = TemporaryName(file->target, attempt);
    if (!temp) break;
    // Read and write: a writer that goes back to patch its headers reads too.  A new file
    // gets 0666 less the umask (and the folder's default access list), as a plain create.
    const int fd = openat(file->folder, BaseOf(temp), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          existed ? 0600 : 0666);
    if (fd < 0) {
      const int err = errno;
      free(temp);
      if (err == EEXIST) continue;
      return Fail(ErrorOfErrno(err, SafeFileErrorFolderClosed));
    }
    if (existed) KeepWhatItWas(fd, file->target, st);
    file->temporary = temp;
    file->fd = fd;
    Step(SafeFileStepMade);
    return 1;
  }
  return Fail(SafeFileErrorWrite);
}

// Syncs and closes the temporary's descriptor, renames it over the target and syncs the
// folder so the new name itself survives a crash.  ok 0 (an earlier failure) only cleans
// up.  The record is empty afterwards.
int Finish(SafeFile* file, int ok) {
  if (ok) Step(SafeFileStepWritten);
  if (ok && fsync(file->fd) != 0) ok = Fail(ErrorOfErrno(errno, SafeFileErrorWrite));
  if (close(file->fd) != 0 && ok) ok = Fail(ErrorOfErrno(errno, SafeFileErrorWrite));
  file->fd = -1;
  if (ok && renameat(file->folder, BaseOf(file->temporary), file->folder, BaseOf(file->target)) != 0)
    ok = Fail(ErrorOfErrno(errno, SafeFileErrorTargetReadOnly));
  if (!ok) unlinkat(file->folder, BaseOf(file->temporary), 0);
  if (ok) Step(SafeFileStepRenamed);
  // The new name should survive a crash too; but once renamed, the target holds the new
  // file and the old one is gone, so a folder whose sync fails (a network file system, a
  // folder held for its path only) cannot turn the save into a failure: the caller would
  // tell the user the old file is still there.
  if (ok) fsync(file->folder);
  Release(file);
  return ok;
}

}  // namespace

void SafeFileSetStepHookForTesting(void (*hook)(int step)) { g_stepHook = hook; }

// ---------------------------------------------------------------------------------------
// Sweep

void SafeFileSweep(const char* path) {
  if (!path || !*path) return;
  char* folder = FolderOf(path);
  if (!folder) return;
  SweepFolder(folder);
  free(folder);
}

void SafeFileSweepWide(const wchar_t* path) {
  if (!path || !*path) return;
  char* narrow = WideToAnsi(path);
  if (!narrow) return;
  SafeFileSweep(narrow);
  free(narrow);
}

int SafeFileIsTemporaryName(const char* name) {
  long pid = 0;
  return name && KindOfName(name, &pid) != kNotTemporary;
}

int SafeFileIsTemporaryNameWide(const wchar_t* name) {
  if (!name) return 0;
  const size_t n = wcslen(name);
  char* narrow = static_cast<char*>(malloc(n + 1));
  if (!narrow) return 0;
  int ascii = 1;
  for (size_t i = 0; i < n && ascii; ++i) {
    ascii = name[i] > 0 && name[i] < 0x7F;
    narrow[i] = char(name[i]);
  }
  narrow[n] = 0;
  const int temporary = ascii && SafeFileIsTemporaryName(narrow);
  free(narrow);
  return temporary;
}

// ---------------------------------------------------------------------------------------
// Open and reserve

int SafeFileOpen(SafeFile* file, const char* path) {
  if (!file) return 0;
  *file = SafeFile{};
  if (!Prepare(file, path, 1)) {
    SafeFileAbort(file);
    return 0;
  }
  file->stream = fdopen(file->fd, "wb");
  if (!file->stream) {
    t_lastError = SafeFileErrorWrite;
    SafeFileAbort(file);
    return 0;
  }
  file->fd = -1;  // the stream's now
  return 1;
}

int SafeFileOpenWide(SafeFile* file, const wchar_t* path) {
  if (!file) return 0;
  *file = SafeFile{};
  if (!path || !*path) return Fail(SafeFileErrorWrite);
  char* narrow = WideToAnsi(path);
  if (!narrow) return Fail(SafeFileErrorWrite);
  const int ok = SafeFileOpen(file, narrow);
  free(narrow);
  return ok;
}

int SafeFileReserve(SafeFile* file, const char* path, int sweep) {
  if (!file) return 0;
  *file = SafeFile{};
  if (Prepare(file, path, sweep)) return 1;
  SafeFileAbort(file);
  return 0;
}

FILE* SafeFileWriteStream(const SafeFile* file, const char* mode) {
  if (!file || !file->temporary || file->fd < 0 || !mode) return nullptr;
  const int copy = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  FILE* stream = fdopen(copy, mode);
  if (!stream) close(copy);
  return stream;
}

const char* SafeFileWritePath(const SafeFile* file) {
  if (!file || file->fd < 0) return nullptr;
  return file->temporary;
}

// ---------------------------------------------------------------------------------------
// Whole saves

namespace {

// The one rule of a whole save: a writer that gives up leaves the target as it was, and a
// save that renamed reports success.
int WriteAndCommit(SafeFile* out, int (*write)(FILE* stream, void* user), void* user) {
  if (!write(out->stream, user)) {
    SafeFileAbort(out);
    if (t_lastError == SafeFileOk) t_lastError = SafeFileErrorWrite;
    return 0;
  }
  return SafeFileCommit(out);
}

}  // namespace

int SafeFileSave(const char* path, int (*write)(FILE* stream, void* user), void* user) {
  SafeFile out;
  if (!write) return Fail(SafeFileErrorWrite);
  return SafeFileOpen(&out, path) ? WriteAndCommit(&out, write, user) : 0;
}

int SafeFileSaveWide(const wchar_t* path, int (*write)(FILE* stream, void* user), void* user) {
  SafeFile out;
  if (!write) return Fail(SafeFileErrorWrite);
  return SafeFileOpenWide(&out, path) ? WriteAndCommit(&out, write, user) : 0;
}

// ---------------------------------------------------------------------------------------
// Commit and abort

int SafeFileCommit(SafeFile* file) {
  if (!file || !file->stream || !file->temporary) {
    if (file) SafeFileAbort(file);
    return Fail(SafeFileErrorWrite);
  }
  int ok = 1;
  if (ferror(file->stream)) ok = Fail(ErrorOfErrno(errno, SafeFileErrorWrite));
  if (fflush(file->stream) != 0 && ok) ok = Fail(ErrorOfErrno(errno, SafeFileErrorWrite));
  // The descriptor outlives the stream for the sync: the rename must not reach the disk
  // before the bytes it stands for.
  file->fd = fcntl(fileno(file->stream), F_DUPFD_CLOEXEC, 0);
  if (file->fd < 0 && ok) ok = Fail(SafeFileErrorWrite);
  if (fclose(file->stream) != 0 && ok) ok = Fail(ErrorOfErrno(errno, SafeFileErrorWrite));
  file->stream = nullptr;
  if (file->fd < 0) {
    unlinkat(file->folder, BaseOf(file->temporary), 0);
    Release(file);
    return 0;
  }
  return Finish(file, ok);
}

int SafeFileCommitClosed(SafeFile* file) {
  if (!file || !file->temporary || file->fd < 0) {
    if (file) SafeFileAbort(file);
    return Fail(SafeFileErrorWrite);
  }
  // The writer's close put the bytes in the system's cache only; the reserved descriptor
  // syncs them before the rename.
  return Finish(file, 1);
}

void SafeFileAbort(SafeFile* file) {
  if (!file) return;
  // A caller gives up right after a write of its own failed: a full disk, quota or size
  // limit is worth naming in its message.
  const int err = errno;
  if (file->target && t_lastError == SafeFileOk && (err == ENOSPC || err == EDQUOT || err == EFBIG))
    t_lastError = SafeFileErrorNoSpace;
  if (file->stream) fclose(file->stream);
  file->stream = nullptr;
  if (file->temporary) {
    if (file->target && file->folder >= 0) unlinkat(file->folder, BaseOf(file->temporary), 0);
    else unlink(file->temporary);
  }
  Release(file);
}

// ---------------------------------------------------------------------------------------
// Reasons

void SafeFileMachineTag(char* out, size_t outBytes) {
  if (!out || outBytes == 0) return;
  snprintf(out, outBytes, "%s", MachineTag());
}

int SafeFileLastError() { return t_lastError; }

void SafeFileClearError() { t_lastError = SafeFileOk; }

const wchar_t* SafeFileErrorText(int error, int japanese) {
  struct Row {
    int error;
    const wchar_t* ja;
    const wchar_t* en;
  };
  static constexpr Row kRows[] = {
      {SafeFileErrorTargetReadOnly, L"ファイルへの書き込みが許可されていません", L"the file may not be written"},
      {SafeFileErrorFolderClosed, L"フォルダに一時ファイルを作れません", L"no temporary file can be made in its folder"},
      {SafeFileErrorNoSpace, L"ディスクの空きが足りません", L"no space left on the disk"},
      {SafeFileErrorLink, L"リンクをたどれません", L"the link is not followed"},
      {SafeFileErrorNotRegular, L"通常のファイルではありません", L"not a regular file"},
      {SafeFileErrorMissingFolder, L"フォルダがありません", L"the folder does not exist"},
      {SafeFileErrorWrite, L"ファイルを書き込めませんでした", L"the file could not be written"},
      {SafeFileErrorTemporaryName, L"一時ファイル用の名前には保存できません",
       L"the name is kept for the program's temporary files"},
  };
  for (const Row& row : kRows)
    if (row.error == error) return japanese ? row.ja : row.en;
  return nullptr;
}

void SafeFileMessage(const wchar_t* text, int japanese, wchar_t* out, size_t outUnits) {
  if (!out || outUnits == 0) return;
  // A missing folder and an error of the system's own say nothing the plain message does not.
  const int error = t_lastError;
  const wchar_t* reason =
      error == SafeFileErrorMissingFolder || error == SafeFileErrorWrite ? nullptr : SafeFileErrorText(error, japanese);
  JoinLines(out, outUnits, text, reason);
}
