// safefile.h - writing a text or data file so that a failed write never costs the old one.
// The bytes go to a temporary beside the target (same folder, so the final rename
// stays on one file system); only after a flush, a sync and a clean close does the
// temporary replace the target, and the folder is synced after the rename.  On any failure
// the temporary is removed and the target is left as it was.  Nothing is ever written in
// place: where no temporary can be made beside the target the save is refused.
//
//   SafeFile         one file being written: the stream to write to and the two names
//   SafeFileOpen     makes the temporary beside the target and opens it for writing
//   SafeFileCommit   flush, sync, close, rename over the target
//   SafeFileAbort    close and remove the temporary; the target is untouched
//   SafeFileReserve  for writers that keep their own stream (the media codecs): the
//                    temporary is made and kept open; SafeFileWriteStream hands the writer
//                    a stream on the same descriptor
//   SafeFileCommitClosed  after such a writer closed its stream: sync and rename
//   SafeFileSave     a whole save in one call: open, the caller's writer, commit or abort
//   SafeFileSweep    removes temporaries left by a process that no longer runs
//   SafeFileError    why the last open, reserve or commit of this thread failed, and its text
//
// Every save of a settings, list, table or track file, and every media file written through
// the media handle, goes through here.
//
// What the target was stays: its owner and group where the saver may give them (root
// always; a group the saver belongs to), its extended attributes and access lists, and its
// permission bits (never wider; a group that could not be kept gets no more than others
// had).  Another user's ownership and other hard links to the old file cannot be kept.
//
// Temporaries are named ".qvsave-<machine>-<pid>-<n>-<attempt>.tmp", machine being 16 hex
// digits that stand for the host, its boot and the pid namespace (SafeFileMachineTag).  A
// process killed during a save leaves one behind; each save sweeps its folder of those made
// here whose process is gone, and the program sweeps its settings folder at start.  A
// folder may be shared with other machines (over the network) or other pid namespaces (two
// containers): a pid from there says nothing here, so their temporaries, and those of
// earlier versions whose names do not say where they were made, are removed only when
// older than a day.  No save ever writes a file under such a name (SafeFileIsTemporaryName):
// a user's file there would be taken for a leftover and swept by the next save beside it.
#pragma once

#include <cstddef>
#include <cstdio>

// Hex digits of the machine part of a temporary's name.
constexpr size_t kSafeFileTagChars = 16;

struct SafeFile {
  FILE* stream = nullptr;     // write here between open and commit or abort (SafeFileOpen)
  char* target = nullptr;     // the path that the commit replaces, links followed (malloc'ed)
  char* temporary = nullptr;  // the temporary's path (malloc'ed)
  int fd = -1;                // the temporary's descriptor while reserved (SafeFileReserve)
  int folder = -1;            // the target's folder, for the rename and its sync
};

// Why a save was refused or failed; SafeFileLastError gives the last one of this thread.
enum SafeFileError {
  SafeFileOk = 0,
  SafeFileErrorTargetReadOnly,  // the user may not write the target
  SafeFileErrorFolderClosed,    // no temporary can be made in the target's folder
  SafeFileErrorNoSpace,         // the disk, a quota or the file-size limit ran out
  SafeFileErrorLink,            // a dangling or looping link, or one not to be followed
  SafeFileErrorNotRegular,      // the target is a folder, device or pipe
  SafeFileErrorMissingFolder,   // the folder does not exist
  SafeFileErrorWrite,           // any other failure of the write, sync or rename
  SafeFileErrorTemporaryName,   // the name is one of the saves' own temporaries
};

// path in the system's encoding (UTF-8).  A link is followed as the system follows it on
// open (the file it names is replaced, the link stays); a link in a sticky folder that
// everyone may write (like /tmp) is followed only when it belongs to the saver or to the
// folder's owner.  Refused (0, nothing written, the reason in SafeFileLastError): a null or
// empty path, a dangling link, a target that is no regular file (a device, a pipe), one the
// user may not write, a folder where no temporary can be made, a path whose own name or
// the name of the file its links lead to is a temporary's (SafeFileIsTemporaryName).
int SafeFileOpen(SafeFile* file, const char* path);
// The same for a wide path.
int SafeFileOpenWide(SafeFile* file, const wchar_t* path);
// 1 when every byte reached the target; 0 after removing the temporary, target unchanged.
// A stream that saw a write error (ferror) fails here, so callers may write on without
// checking each call.  Once the rename is done the save has succeeded: a sync of the folder
// that fails after it is not reported (the target already holds the new file).  The record
// is empty afterwards in both cases.
int SafeFileCommit(SafeFile* file);
// Closes and removes the temporary; nothing for an empty record.
void SafeFileAbort(SafeFile* file);

// For a writer that keeps its own stream: as SafeFileOpen, but no stream is made; the
// temporary's descriptor stays in the record until the commit or abort.  sweep 0 skips the
// sweep of the folder (the second and later files of a numbered sequence, whose folder was
// swept at the first).
int SafeFileReserve(SafeFile* file, const char* path, int sweep);
// A stream of its own on the reserved temporary (a duplicate of its descriptor, so the
// writer closes it as any stream); mode as fdopen's ("wb", "wb+").  Null without a
// reservation.  The temporary is never opened again by its name.
FILE* SafeFileWriteStream(const SafeFile* file, const char* mode);
// The temporary's path while reserved; null otherwise.
const char* SafeFileWritePath(const SafeFile* file);
// After the writer has closed its stream: sync the temporary and rename it over the
// target.  1 when the target now holds the new file; 0 after removing the temporary,
// target unchanged.  The record is empty afterwards in both cases.
int SafeFileCommitClosed(SafeFile* file);
// The whole save of a file in one call: the temporary is opened as by SafeFileOpen, write
// writes every byte to stream and returns 1, or 0 to give up (a value it cannot write, a
// failed conversion); then the commit.  1 when the target holds what write wrote; 0 with
// the target unchanged byte for byte (the reason in SafeFileLastError: SafeFileErrorWrite
// when the writer gave up without a reason of the file's own).
int SafeFileSave(const char* path, int (*write)(FILE* stream, void* user), void* user);
int SafeFileSaveWide(const wchar_t* path, int (*write)(FILE* stream, void* user), void* user);

// Removes, in the folder of `path` (a file path; "." when it names no folder), every regular
// file named like our temporaries that was left behind: one made on this machine and in
// this pid namespace whose pid names no running process, or one made elsewhere (or by an
// earlier version) that is more than a day old.  Never a file of another name, never one of
// a live process here (our own included: another thread may be saving).  A pid that was
// reused since keeps its temporary until that process ends.
void SafeFileSweep(const char* path);
void SafeFileSweepWide(const wchar_t* path);
// 1 when name (a file's name, no folder) is one the sweep may take for a temporary left
// behind: ours, another machine's or an earlier version's, whatever its pid and age.  No
// save writes a file of such a name, and the file chooser does not list one.  0 for null.
int SafeFileIsTemporaryName(const char* name);
// The same for a wide name (temporaries' names are ASCII: any other character says no).
int SafeFileIsTemporaryNameWide(const wchar_t* name);
// The machine part of this process's temporaries' names (kSafeFileTagChars hex digits),
// into out; cut to fit, always ended.
void SafeFileMachineTag(char* out, size_t outBytes);

// The reason of the last failed open, reserve or commit on this thread; SafeFileOk after a
// success or SafeFileClearError.  A caller clears it before a save that may fail elsewhere,
// so that its message never names an older save's reason.
int SafeFileLastError();
void SafeFileClearError();
// The reason as one line for a message, Japanese when japanese is not 0; null for SafeFileOk.
const wchar_t* SafeFileErrorText(int error, int japanese);
// "text\nreason" into out when the last save was refused or ran out of room (the user may
// not write the file, no temporary can be made in its folder, a link not followed, no
// regular file, a full disk); "text" alone otherwise.  Cut to fit; out is always ended.
void SafeFileMessage(const wchar_t* text, int japanese, wchar_t* out, size_t outUnits);

// Test hook: hook(step) is called at these points of every save, on the saving thread, so
// that a test can hold a saving child there and kill it; null (the default) calls nothing.
enum SafeFileStep {
  SafeFileStepMade = 1,     // the temporary exists, nothing written to it yet
  SafeFileStepWritten = 2,  // every byte written, before the sync and the rename
  SafeFileStepRenamed = 3,  // the temporary renamed over the target, before the folder's sync
};
void SafeFileSetStepHookForTesting(void (*hook)(int step));
