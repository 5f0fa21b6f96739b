// cfgfile.cpp - reading and writing the settings text format.
// Outside bytes are read in pieces of at most kReadPiece bytes into a fixed buffer, so a
// long line, a truncated file, a stray NUL or invalid UTF-8 cannot overrun anything: a
// long line simply arrives as several lines, each judged on its own.
// What the reader hands out, the writer writes back equal, and what the writer cannot carry
// the reader leaves out: a value taken at start is never lost when the file is written again.
// Inside: line helpers - items - packs (lists, reading, writing) - files - the message of a
//         failed save
#include "app/cfgfile.h"

#include "core/fileread.h"
#include "core/safefile.h"
#include "core/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Bytes of one line piece, the line feed not counted: one more than the writer's longest
// line, so a line it wrote arrives whole.
constexpr size_t kReadPiece = size_t(kCfgLineMax) + 1;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n'; }

// A carriage return inside a line reads back (only one right before the line feed is
// dropped), but the writer refuses it: a line of a file made elsewhere that holds one
// would be taken at start and lost at the next write.  Such a line is left out on reading.
bool HoldsLineBreak(const wchar_t* text) { return wcspbrk(text, L"\r\n") != nullptr; }

wchar_t* CopyWide(const wchar_t* text)
{
    size_t n = wcslen(text) + 1;
    auto copy = static_cast<wchar_t*>(malloc(n * sizeof(wchar_t)));
    if (copy) wmemcpy(copy, text, n);
    return copy;
}

// Reads one piece of a line: up to the line feed or kReadPiece bytes.  The line feed and
// a carriage return before it (files written on other systems) are dropped.  false at
// the end of the file when nothing was read.
bool ReadPiece(FILE* file, char (&buffer)[kReadPiece + 1])
{
    size_t n = 0;
    bool lineFeed = false;
    while (n < kReadPiece) {
        int c = getc(file);
        if (c == EOF) break;
        if (c == '\n') {
            lineFeed = true;
            break;
        }
        buffer[n++] = char(c);
    }
    if (n == 0 && !lineFeed) return false;
    if (n > 0 && buffer[n - 1] == '\r') --n;
    buffer[n] = 0;  // a NUL inside the line ends it early; nothing reads past this one
    return true;
}

// Bytes of one wide unit in UTF-8, or 0 for a unit that would not read back as itself: a
// surrogate (joined with its neighbour or turned into U+FFFD by the codec) or a value past
// U+10FFFF.
size_t Utf8Bytes(wchar_t unit)
{
    auto c = uint32_t(unit);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// A line being formatted: its wide text and the UTF-8 bytes it will take.
struct LineOut {
    wchar_t text[kCfgLineMax + 1];
    size_t len = 0;
    size_t bytes = 0;
};

// Appends text to a line being formatted; false when the line would pass kCfgLineMax bytes
// of UTF-8 (the reader takes no longer line whole), or the text holds a line break or a
// unit that would read back as something else: the line could not be read back equal.
bool Append(LineOut& line, const wchar_t* text)
{
    for (; *text; ++text) {
        if (*text == L'\n' || *text == L'\r') return false;
        size_t bytes = Utf8Bytes(*text);
        if (bytes == 0 || line.bytes + bytes > size_t(kCfgLineMax)) return false;
        line.text[line.len++] = *text;     // each unit takes a byte at least, so this fits
        line.bytes += bytes;
    }
    line.text[line.len] = 0;
    return true;
}

// Cuts a trimmed line read from a file so that it takes at most `limit` bytes of UTF-8,
// at a character boundary, and trims it again.  Invalid bytes grow into three-byte U+FFFD
// on decoding, and a piece may fill the whole read buffer: without the cut such an item
// would be refused when the file is written again, and the setting lost.
void CutToBytes(wchar_t* line, size_t limit)
{
    size_t bytes = 0;
    for (size_t i = 0; line[i]; ++i) {
        size_t n = Utf8Bytes(line[i]);
        bytes += n ? n : 3;     // the codec writes U+FFFD for what it cannot carry
        if (bytes > limit) {
            line[i] = 0;
            TrimCfgLine(line);
            return;
        }
    }
}

// The reader makes the first run of blanks of a header line one space: a name whose first
// run is anything else, or which holds "]" (the first one closes the name), reads back as
// another name or none.
bool NameReadsBack(const wchar_t* name)
{
    if (wcschr(name, L']')) return false;
    const wchar_t* run = name;
    while (*run && *run != L' ' && *run != L'\t') ++run;
    return !*run || (run[0] == L' ' && run[1] != L' ' && run[1] != L'\t');
}

// Bytes of text in UTF-8 added to *bytes; false for a unit that would not read back.
bool CountUtf8(const wchar_t* text, size_t* bytes)
{
    for (; *text; ++text) {
        size_t n = Utf8Bytes(*text);
        if (n == 0) return false;
        *bytes += n;
    }
    return true;
}

// A header "[name] {" reads back as this name.
bool NameWritable(const wchar_t* name)
{
    size_t bytes = 0;
    return name[0] && !HoldsLineBreak(name) && NameReadsBack(name) && CountUtf8(name, &bytes);
}

bool WriteLine(FILE* file, const wchar_t* line)
{
    char* utf8 = WideToUtf8(line);
    if (!utf8) return false;
    size_t n = strlen(utf8);
    bool ok = fwrite(utf8, 1, n, file) == n && putc('\n', file) != EOF;
    free(utf8);
    return ok;
}

} // namespace

// ---- line helpers -------------------------------------------------------------------

bool TrimCfgLine(wchar_t* text)
{
    if (!text || !text[0]) return false;
    size_t len = wcslen(text);
    size_t start = 0;
    while (start < len && IsBlank(text[start])) ++start;
    while (len > start && IsBlank(text[len - 1])) --len;
    len -= start;
    wmemmove(text, text + start, len);
    text[len] = 0;
    return len > 0;
}

bool NormalizeCfgLine(wchar_t* text)
{
    if (!TrimCfgLine(text)) return false;
    wchar_t* run = text;
    while (*run && *run != L' ' && *run != L'\t') ++run;
    if (!*run) return false;
    wchar_t* rest = run;
    while (*rest == L' ' || *rest == L'\t') ++rest;
    *run = L' ';
    wmemmove(run + 1, rest, wcslen(rest) + 1);
    return true;
}

// ---- items --------------------------------------------------------------------------

CCfgItem::~CCfgItem()
{
    if (pack) {
        if (prev) prev->next = next; else pack->firstItem = next;
        if (next) next->prev = prev; else pack->lastItem = prev;
    }
    free(key);
    free(value);
    free(listCopy);
}

int CCfgItem::Set(const wchar_t* newKey, const wchar_t* newValue)
{
    if (!newValue) return 0;
    if (!newKey && !key) return 0;
    wchar_t* valueCopy = CopyWide(newValue);
    if (!valueCopy) return 0;
    wchar_t* keyCopy = nullptr;
    if (newKey) {
        keyCopy = CopyWide(newKey);
        if (!keyCopy) {
            free(valueCopy);
            return 0;
        }
        free(key);
        key = keyCopy;
    }
    free(value);
    value = valueCopy;
    free(listCopy);
    listCopy = nullptr;
    listEnd = nullptr;
    return 1;
}

wchar_t* CCfgItem::GetList()
{
    if (!value) return nullptr;
    if (!listCopy) {
        wchar_t* copy = CopyWide(value);
        if (!copy) return nullptr;
        size_t len = wcslen(copy);
        for (size_t i = 0; i < len; ++i)
            if (copy[i] == L',') copy[i] = 0;
        listCopy = copy;
        listEnd = copy + len;
    }
    return listCopy;
}

wchar_t* CCfgItem::GetNext(const wchar_t* element) const
{
    if (!listCopy || !element) return nullptr;
    // Compared as addresses: element may be any pointer a caller hands in.
    auto at = reinterpret_cast<uintptr_t>(element);
    if (at < reinterpret_cast<uintptr_t>(listCopy) || at >= reinterpret_cast<uintptr_t>(listEnd))
        return nullptr;
    size_t index = size_t(element - listCopy);
    // An empty element is followed by the next unit, even when that is the list end: so
    // "1,," ends in two empty elements.
    if (listCopy[index] == 0) return listCopy + index + 1;
    while (listCopy[index] != 0) ++index;   // listEnd is a terminator, so this stops
    ++index;
    return listCopy + index < listEnd ? listCopy + index : nullptr;
}

// ---- packs --------------------------------------------------------------------------

CCfgPack::~CCfgPack()
{
    if (file) {
        if (prev) prev->next = next; else file->firstPack = next;
        if (next) next->prev = prev; else file->lastPack = prev;
    }
    Clear();
}

void CCfgPack::Clear()
{
    name[0] = 0;
    while (firstItem) delete firstItem;     // each item unlinks itself
}

int CCfgPack::SetName(const wchar_t* newName)
{
    if (!newName || !newName[0] || wcslen(newName) > size_t(kCfgNameMax)) return 0;
    // The new name may be this pack's own (renaming to empty the pack): keep it before
    // Clear wipes the field.
    wchar_t kept[kCfgNameMax + 1];
    wcscpy(kept, newName);
    Clear();
    wcscpy(name, kept);
    return 1;
}

CCfgItem* CCfgPack::AddItem(const wchar_t* key, const wchar_t* value)
{
    if (!key || !value) return nullptr;
    auto item = new (std::nothrow) CCfgItem();
    if (!item) return nullptr;
    if (!item->Set(key, value)) {
        delete item;
        return nullptr;
    }
    item->pack = this;
    item->prev = lastItem;
    if (lastItem) lastItem->next = item; else firstItem = item;
    lastItem = item;
    return item;
}

int CCfgPack::ParseItem(const wchar_t* line)
{
    if (!line || HoldsLineBreak(line)) return 0;
    wchar_t* copy = CopyWide(line);
    if (!copy) return 0;
    int ok = 0;
    if (NormalizeCfgLine(copy)) {
        wchar_t* space = wcschr(copy, L' ');
        *space = 0;
        ok = AddItem(copy, space + 1) ? 1 : 0;
    } else if (TrimCfgLine(copy)) {
        // The writer puts an empty value as " key ": it reads back as the key with an
        // empty value, so that an emptied setting (a filter list's unit) stays empty
        // rather than leaving whatever was there before.
        ok = AddItem(copy, L"") ? 1 : 0;
    }
    free(copy);
    return ok;
}

CCfgItem* CCfgPack::FindItem(const wchar_t* key) const
{
    if (!key) return nullptr;
    for (CCfgItem* item = firstItem; item; item = item->next)
        if (item->key && wcscmp(item->key, key) == 0) return item;
    return nullptr;
}

int CCfgPack::Read(FILE* stream)
{
    if (!stream) return 0;
    char bytes[kReadPiece + 1];
    // Looking for a header: "[name] {" once the first run of blanks is one space.
    for (;;) {
        if (!ReadPiece(stream, bytes)) return 0;
        wchar_t* line = Utf8ToWide(bytes);
        if (!line) continue;
        bool header = false;
        int result = 0;
        if (NormalizeCfgLine(line) && line[0] == L'[') {
            wchar_t* close = wcschr(line + 1, L']');
            // A name with a carriage return in it could not be written again: the header
            // is skipped like one with a name too long.
            if (close && wcscmp(close + 1, L" {") == 0 && close - (line + 1) <= kCfgNameMax &&
                !HoldsLineBreak(line)) {
                header = true;
                *close = 0;
                result = SetName(line + 1);     // an empty name is refused: the read ends
            }
        }
        free(line);
        if (header) {
            if (!result) return 0;
            break;
        }
    }
    // Items up to "}" or the end of the file.
    while (ReadPiece(stream, bytes)) {
        wchar_t* line = Utf8ToWide(bytes);
        if (!line) continue;
        bool end = false;
        if (TrimCfgLine(line)) {
            if (wcscmp(line, L"}") == 0) {
                end = true;
            } else {
                // The writer puts one blank before the key and at most this line's blanks
                // between key and value: what fits here fits the writer's line again.
                CutToBytes(line, size_t(kCfgLineMax) - 1);
                // A line of one word is a key with an empty value, which the writer puts
                // as " key " - one byte more.
                if (!wcspbrk(line, L" \t")) CutToBytes(line, size_t(kCfgLineMax) - 2);
                ParseItem(line);
            }
        }
        free(line);
        if (end) break;
    }
    return 1;
}

namespace {

// Writes the pack's header, each item that reads back equal and the closing line; an item
// that would not is left out and *leftOut set.  false only when the stream failed.
bool WritePackLines(FILE* stream, const CCfgPack& pack, bool* leftOut)
{
    LineOut line;
    if (!Append(line, L"[") || !Append(line, pack.name) || !Append(line, L"] {") || !WriteLine(stream, line.text))
        return false;
    for (const CCfgItem* item = pack.firstItem; item; item = item->next) {
        if (!item->key || !item->value) continue;
        line.len = 0;
        line.bytes = 0;
        if (CfgItemUnwritable(item->key, item->value) != kCfgWritable || !Append(line, L" ") ||
            !Append(line, item->key) || !Append(line, L" ") || !Append(line, item->value)) {
            *leftOut = true;
            continue;
        }
        if (!WriteLine(stream, line.text)) return false;
    }
    return WriteLine(stream, L"}");
}

} // namespace

int CCfgPack::Write(FILE* stream) const
{
    if (!stream || !NameWritable(name)) return 0;
    // A line break inside a key or value, a blank inside a key or at either end of a value,
    // a line that does not fit would read back as something else (a value could even close
    // the pack): that item is left out and the call reports failure, but the rest of the
    // pack is still written.
    bool leftOut = false;
    if (!WritePackLines(stream, *this, &leftOut)) return 0;
    return leftOut ? 0 : 1;
}

// ---- files --------------------------------------------------------------------------

CCfgFile::~CCfgFile()
{
    while (firstPack) delete firstPack;     // each pack unlinks itself
}

CCfgPack* CCfgFile::AddPack(const wchar_t* packName)
{
    if (!packName) return nullptr;
    auto pack = new (std::nothrow) CCfgPack();
    if (!pack) return nullptr;
    if (!pack->SetName(packName)) {
        delete pack;
        return nullptr;
    }
    pack->file = this;
    pack->prev = lastPack;
    if (lastPack) lastPack->next = pack; else firstPack = pack;
    lastPack = pack;
    return pack;
}

CCfgPack* CCfgFile::FindPack(const wchar_t* packName) const
{
    if (!packName) return nullptr;
    for (CCfgPack* pack = firstPack; pack; pack = pack->next)
        if (wcscmp(pack->name, packName) == 0) return pack;
    return nullptr;
}

int CCfgFile::Read(FILE* stream)
{
    if (!stream) return 0;
    int result = 1;
    CCfgPack temp;
    while (temp.Read(stream)) {
        CCfgPack* pack = AddPack(temp.name);
        if (!pack) return 0;
        for (CCfgItem* item = temp.firstItem; item; item = item->next) {
            if (!pack->AddItem(item->key, item->value)) {
                result = 0;     // skip the rest of this pack, keep reading
                break;
            }
        }
    }
    return result;
}

int CCfgFile::Load(const wchar_t* path, uint64_t maxBytes)
{
    char* ansi = WideToAnsi(path);
    if (!ansi) return 0;
    // Only a regular file, read whole up to the bound: a FIFO would hold the caller (the
    // settings file is read before the window exists), /dev/zero would feed it for ever.
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    const int read = ReadRegularFile(ansi, maxBytes, &bytes, &size);
    free(ansi);
    if (!read) return 0;
    int result = 1;
    if (size > 0) {     // fmemopen refuses an empty block; an empty file holds no pack
        FILE* stream = fmemopen(bytes, size_t(size), "rb");
        result = stream ? Read(stream) : 0;
        if (stream) fclose(stream);
    }
    free(bytes);
    return result;
}

namespace {

// Why the last CCfgFile::Save of this thread was refused, with the names to show: the key
// and value cut to a length a message box shows, line breaks and tabs made visible.
struct Refusal {
    int why = kCfgWritable;
    wchar_t key[48] = {};
    wchar_t value[80] = {};
};
thread_local Refusal t_refusal;

void CopyShown(wchar_t* out, size_t units, const wchar_t* text)
{
    size_t at = 0;
    auto put = [&](wchar_t c) { if (at + 1 < units) out[at++] = c; };
    for (; text && *text; ++text) {
        if (at + 5 >= units) {
            put(L'.'); put(L'.'); put(L'.');
            break;
        }
        const wchar_t c = *text;
        if (c == L'\n' || c == L'\r' || c == L'\t') {
            put(L'\\');
            put(c == L'\n' ? L'n' : c == L'\r' ? L'r' : L't');
        } else {
            put(Utf8Bytes(c) ? c : L'\xFFFD');
        }
    }
    out[at] = 0;
}

// Writes every pack whose name reads back, each with the items that read back: a save in
// kCfgSaveWhole mode has made sure before that nothing is left out.
int WritePacks(FILE* stream, void* user)
{
    const CCfgFile* file = static_cast<const CCfgFile*>(user);
    for (const CCfgPack* pack = file->firstPack; pack; pack = pack->next) {
        if (!NameWritable(pack->name)) continue;
        bool leftOut = false;
        if (!WritePackLines(stream, *pack, &leftOut)) return 0;
    }
    return 1;
}

} // namespace

int CCfgFile::FindUnwritable(const CCfgPack** outPack, const CCfgItem** outItem) const
{
    for (const CCfgPack* pack = firstPack; pack; pack = pack->next) {
        int why = NameWritable(pack->name) ? kCfgWritable : kCfgBadName;
        const CCfgItem* bad = nullptr;
        for (const CCfgItem* item = pack->firstItem; item && !why; item = item->next) {
            if (!item->key || !item->value) continue;
            why = CfgItemUnwritable(item->key, item->value);
            if (why) bad = item;
        }
        if (why) {
            if (outPack) *outPack = pack;
            if (outItem) *outItem = bad;
            return why;
        }
    }
    return kCfgWritable;
}

int CCfgFile::Save(const wchar_t* path, CfgSaveMode mode) const
{
    t_refusal = Refusal{};
    // Judged before anything is written: a save refused for a value leaves the old file as
    // it was, rather than a file without that value (or, for a filter list, without the
    // settings the user thinks were saved).
    const CCfgPack* pack = nullptr;
    const CCfgItem* item = nullptr;
    const int why = FindUnwritable(&pack, &item);
    if (why != kCfgWritable && mode == kCfgSaveWhole) {
        t_refusal.why = why;
        CopyShown(t_refusal.key, 48, item ? item->key : pack->name);
        CopyShown(t_refusal.value, 80, item ? item->value : L"");
        return 0;
    }
    return SafeFileSaveWide(path, WritePacks, const_cast<CCfgFile*>(this));
}

// ---- the message of a failed save ---------------------------------------------------

int CfgItemUnwritable(const wchar_t* key, const wchar_t* value)
{
    if (!key || !value || !key[0] || wcspbrk(key, L" \t\r\n")) return kCfgBadKey;
    const size_t n = wcslen(value);
    // An empty value is written as " key ", which trims to the key: "}" would end the pack.
    if (n == 0 && wcscmp(key, L"}") == 0) return kCfgBadKey;
    if (HoldsLineBreak(value)) return kCfgLineBreak;
    if (n > 0 && (IsBlank(value[0]) || IsBlank(value[n - 1]))) return kCfgEdgeBlank;
    size_t bytes = 2;   // the blank before the key and the one after it
    if (!CountUtf8(key, &bytes)) return kCfgBadKey;
    if (!CountUtf8(value, &bytes)) return kCfgBadCharacter;
    return bytes > size_t(kCfgLineMax) ? kCfgTooLong : kCfgWritable;
}

void CfgClearSaveError()
{
    t_refusal = Refusal{};
    SafeFileClearError();
}

void CfgSaveMessage(const wchar_t* text, int japanese, wchar_t* out, size_t outUnits)
{
    if (!out || outUnits == 0) return;
    if (t_refusal.why == kCfgWritable) {
        SafeFileMessage(text, japanese, out, outUnits);
        return;
    }
    struct Row {
        int why;
        const wchar_t* ja;
        const wchar_t* en;
    };
    // %1$ls the key (or the pack's name), %2$ls the value.
    static constexpr Row kRows[] = {
        {kCfgBadName, L"名前 [%1$ls] は保存できません", L"the name [%1$ls] cannot be saved"},
        {kCfgBadKey, L"キー「%1$ls」は保存できません", L"the key \"%1$ls\" cannot be saved"},
        {kCfgEdgeBlank, L"「%1$ls」の値の先頭か末尾に空白があります: \"%2$ls\"",
         L"the value of \"%1$ls\" begins or ends with a blank: \"%2$ls\""},
        {kCfgLineBreak, L"「%1$ls」の値に改行があります: \"%2$ls\"",
         L"the value of \"%1$ls\" holds a line break: \"%2$ls\""},
        {kCfgBadCharacter, L"「%1$ls」の値に保存できない文字があります: \"%2$ls\"",
         L"the value of \"%1$ls\" holds a character that cannot be saved: \"%2$ls\""},
        {kCfgTooLong, L"「%1$ls」の値が長すぎて保存できません: \"%2$ls\"",
         L"the value of \"%1$ls\" is too long to be saved: \"%2$ls\""},
    };
    wchar_t reason[320] = {};
    for (const Row& row : kRows)
        if (row.why == t_refusal.why)
            swprintf(reason, 320, japanese ? row.ja : row.en, t_refusal.key, t_refusal.value);
    JoinLines(out, outUnits, text, reason);
}
