// track_fuzz.cpp - LOAD of the 2D tracker (CTrackCtrl::LoadTracks) on a track file from
// memory.  A refused file keeps the target on screen and its table, unless the load got as
// far as replacing them (then nothing is left); a loaded one gives one plain 11 x 11 box
// per ID, owned by the tracker, and a table with the row of the current scene.
// A file declaring more IDs than kFuzzTargetIds only goes through the table's loader: the
// header accepts up to 2^20 IDs in a file of 40 bytes, and a target of its own for each (one
// allocation apiece) took 1 to 4 s per input under the sanitizers, and 17 to 19 s with a
// dozen fuzzers beside it: past the fuzzer's limit of 10 s on a right program.  The
// tracker's handling of the cap is the unit tests' (TrackCtrl's
// LoadTracksTakesTheLargestIdCountWithoutScenes).
#include <stdio.h>

#include "fuzz/cfg_fuzz.h"
#include "measure/track.h"

namespace {

// A few milliseconds of targets per input under the sanitizers.
constexpr uint32_t kFuzzTargetIds = 1u << 12;

// The ID count the header declares, as the loader reads it (either byte order); 0 when the
// header does not read.
uint32_t DeclaredIds(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!fp) return 0;
  P2dHeader header;
  const int32_t read = ReadP2dHeader(fp, &header);
  fclose(fp);
  return read ? header.ids : 0;
}

// The table alone: loaded whole with the declared count, or refused with a code and nothing.
void LoadTableOnly(const char* path, uint32_t ids) {
  CP2dData table;
  if (!table.Load(path)) {
    if (table.error == P2dErrorNone || table.error > P2dErrorArgument || table.points || table.header.ids != 0)
      abort();
    return;
  }
  if (table.header.ids != ids || (table.header.scenes != 0) != (table.points != nullptr)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMemoryFile file(data, size);
  if (!file.ok()) return 0;
  const uint32_t declared = DeclaredIds(data, size);
  if (declared > kFuzzTargetIds) {
    LoadTableOnly(file.path(), declared);
    return 0;
  }
  CTrackCtrl tracker;
  auto* kept = new CTrack;
  kept->w = kept->h = 5;
  if (tracker.AddTrack(kept) != 0) abort();
  if (!tracker.LoadTracks(file.path())) {
    const bool replaced = tracker.trackCount == 0;
    if (replaced ? tracker.table.header.ids != 0 || tracker.table.points
                 : tracker.trackCount != 1 || tracker.tracks[0] != kept || tracker.table.header.ids != 1)
      abort();
    return 0;
  }
  const uint32_t ids = tracker.table.header.ids;
  if (uint32_t(tracker.trackCount) != ids || ids > kFuzzTargetIds || tracker.trackCapacity < tracker.trackCount)
    abort();
  if (ids > 0 && tracker.table.header.scenes == 0) abort();  // the current scene's row
  for (int32_t i = 0; i < tracker.trackCount; ++i) {
    const CTrack* t = tracker.tracks[i];
    if (t->owner != &tracker || t->kind != 0 || t->w != 11 || t->h != 11) abort();
  }
  return 0;
}
