// cfgfile.h - the settings text format: named packs of key-value lines.
// Used by the settings file, filter lists, and every filter's own parameter files.
//   [name] {
//    key value
//   }
// UTF-8 without a byte-order mark, one line feed per line, no escapes, no comments.
//
//   CCfgFile - an owning list of packs; reads and writes whole files
//   CCfgPack - one named pack, an owning list of items; reads and writes one pack
//   CCfgItem - one key and its value; the value can also be read as a comma list
//   CfgUnwritable   why a name, key or value would not read back equal
//   CfgSaveMessage  the message of a failed save: the item the format cannot carry, or why
//                   the file refused
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class CCfgFile;
class CCfgPack;

// Longest pack name, in wide characters.
constexpr int kCfgNameMax = 32;
// Longest line the writer writes, in bytes of UTF-8 (its leading blank included, the line
// feed not): the reader takes lines in pieces of kCfgLineMax + 1 bytes, so whatever the
// writer accepts reads back whole.  An item line read from a file is cut to fit it again.
constexpr int kCfgLineMax = 4095;
// Largest file CCfgFile::Load reads.  Lists and parameter files the program writes stay far
// below (a filter list of a hundred filters is some kilobytes); the bound only stops a
// stray huge file or a device from holding the program and its memory.
constexpr uint64_t kCfgFileMax = uint64_t(64) << 20;

// Removes spaces, tabs and line feeds from both ends, in place; false for null or empty
// text or when nothing is left.
bool TrimCfgLine(wchar_t* text);
// Trims, then turns the first run of spaces and tabs into one space, in place; false when
// nothing is left or the text holds no blank.
bool NormalizeCfgLine(wchar_t* text);

// Why a pack name or an item cannot be written so that it reads back equal.
enum CfgUnwritable {
  kCfgWritable = 0,
  kCfgBadName,       // a pack name: empty, "]" in it, a first run of blanks other than one space
  kCfgBadKey,        // an empty key, a blank or line break in it, or "}" with an empty value
  kCfgEdgeBlank,     // a blank at the start or end of the value
  kCfgLineBreak,     // a line break in the value
  kCfgBadCharacter,  // a unit UTF-8 cannot carry (a lone surrogate)
  kCfgTooLong,       // the line would pass kCfgLineMax bytes of UTF-8
};
// kCfgWritable when " key value" reads back as this key and value; else the first reason.
int CfgItemUnwritable(const wchar_t* key, const wchar_t* value);

// How CCfgFile::Save treats an item that cannot be written.
enum CfgSaveMode {
  kCfgSaveWhole,     // the save is refused before anything is written
  kCfgSaveLeaveOut,  // the item is left out, every other item is written
};

class CCfgItem {
public:
    CCfgItem() = default;
    virtual ~CCfgItem();    // unlinks from its pack
    CCfgItem(const CCfgItem&) = delete;
    CCfgItem& operator=(const CCfgItem&) = delete;

    // Replaces the value and, when key is not null, the key.  The value is required, and
    // an item without a key needs one.  0 and no change on failure.
    int Set(const wchar_t* key, const wchar_t* value);

    // The value read as a comma-separated list: "1,2,,3" gives 1, 2, "", 3; "1,2," gives
    // 1 and 2; "1,," gives 1, "", ""; "" gives one empty element.  Elements point into a
    // copy owned by the item, valid until the next Set or the item's end.
    wchar_t* GetList();
    wchar_t* GetNext(const wchar_t* element) const;

    wchar_t* key = nullptr;
    wchar_t* value = nullptr;
    wchar_t* listCopy = nullptr;    // value with every ',' turned into a terminator
    wchar_t* listEnd = nullptr;     // the terminator that ends listCopy
    CCfgItem* next = nullptr;
    CCfgItem* prev = nullptr;
    CCfgPack* pack = nullptr;
};

class CCfgPack {
public:
    CCfgPack() = default;
    virtual ~CCfgPack();    // unlinks from its file, deletes its items
    CCfgPack(const CCfgPack&) = delete;
    CCfgPack& operator=(const CCfgPack&) = delete;

    // Refuses an empty name or one longer than kCfgNameMax; otherwise empties the pack
    // and takes the name.
    int SetName(const wchar_t* newName);
    void Clear();   // empties the name and deletes every item

    CCfgItem* AddItem(const wchar_t* key, const wchar_t* value);
    // "key value" line; a line of one word is the key with an empty value.  0 for an
    // empty line or one holding a carriage return (the writer could not write it again).
    int ParseItem(const wchar_t* line);
    CCfgItem* FindItem(const wchar_t* key) const;   // first exact match

    // Reads the next pack of file into this pack.  0 at the end of the file before a
    // header, or for a header with an empty name.
    int Read(FILE* file);
    // Writes the header, the items and the closing line.  0, writing nothing, for a null
    // file or an unnamed pack, or a name that would not read back ("]" in it, a first run
    // of blanks other than one space); 0 at once when the stream fails; 0 after writing
    // the rest of the pack when an item would not read back equal (line break, blank in
    // the key or empty key, blank at either end of the value, a line past kCfgLineMax
    // bytes of UTF-8, a surrogate unit): what the writer writes reads back equal.
    int Write(FILE* file) const;

    wchar_t name[kCfgNameMax + 1] = {};
    CCfgItem* firstItem = nullptr;
    CCfgItem* lastItem = nullptr;
    CCfgPack* next = nullptr;
    CCfgPack* prev = nullptr;
    CCfgFile* file = nullptr;
};

class CCfgFile {
public:
    CCfgFile() = default;
    virtual ~CCfgFile();    // deletes every pack
    CCfgFile(const CCfgFile&) = delete;
    CCfgFile& operator=(const CCfgFile&) = delete;

    // Appends every pack of the file at path (packs already here stay in front).  0 when
    // the file cannot be opened, is not a regular file (a FIFO or device is never waited
    // on), holds more than maxBytes, or some pack or item could not be added.
    int Load(const wchar_t* path, uint64_t maxBytes = kCfgFileMax);
    // The same over an open stream (also the entry point for feeding bytes from memory).
    int Read(FILE* stream);
    // Writes every pack in order to path, through a temporary beside it that replaces the
    // old file only after a good close.  1 when the file was replaced; 0 with the old file
    // byte for byte.  An item (or pack name) that would not read back equal is found before
    // anything is written: kCfgSaveWhole refuses the save for it (CfgSaveMessage names it),
    // kCfgSaveLeaveOut writes everything else (the settings file at exit, which has no one
    // to tell and must not lose the other settings for one).
    int Save(const wchar_t* path, CfgSaveMode mode = kCfgSaveWhole) const;
    // The first pack name or item that cannot be written, in file order: its CfgUnwritable
    // reason, the pack in *outPack and the item in *outItem (null for a pack's name);
    // kCfgWritable when everything can.  Out arguments may be null.
    int FindUnwritable(const CCfgPack** outPack, const CCfgItem** outItem) const;

    CCfgPack* AddPack(const wchar_t* name);
    CCfgPack* FindPack(const wchar_t* name) const;  // first exact match

    CCfgPack* firstPack = nullptr;
    CCfgPack* lastPack = nullptr;
};

// Before a save whose failure is shown: forgets the reasons of earlier saves on this thread
// (this one's and the file's, SafeFileClearError).
void CfgClearSaveError();
// "text\nreason" into out after a failed CCfgFile::Save on this thread: the key and value
// the format cannot carry when the save was refused for one, else the file's own reason as
// SafeFileMessage gives it; "text" alone when there is none.  Japanese when japanese is not
// 0.  Cut to fit; out is always ended.
void CfgSaveMessage(const wchar_t* text, int japanese, wchar_t* out, size_t outUnits);
