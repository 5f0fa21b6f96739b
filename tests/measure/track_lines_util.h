// track_lines_util.h - what the tests of track lines share: an index of a list of segments,
// filed at once or in steps, as the tools' sources give them (a scene at a time, latest first).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "measure/track_lines.h"

namespace qvtest {

// Files segments (every scene 1 or more) into index for the core [x0, x1] x [y0, y1]; steps
// above 0 files them in steps each ending at once (the fewest segments a step walks), as many
// as that takes, and says how many in *taken.  False where the index could not be made.
inline bool BuildTrackIndex(TrackLineIndex& index, const std::vector<TrackSegment>& segments, int64_t x0, int64_t y0,
                            int64_t x1, int64_t y1, bool steps = false, int64_t* taken = nullptr)
{
  std::map<int32_t, std::vector<TrackSegment>, std::greater<int32_t>> byScene;
  int32_t last = 1;
  for (const TrackSegment& s : segments) {
    byScene[s.scene].push_back(s);
    last = std::max(last, s.scene);
  }
  auto source = [&](int32_t scene, auto&& emit) {
    const auto it = byScene.find(scene);
    if (it == byScene.end()) return;
    for (const TrackSegment& s : it->second) emit(s);
  };
  int64_t count = 0;
  TrackLineProgress progress;
  do {
    ++count;
    // A deadline long past: a step goes on to no item after its first, however the clock reads.
    const TrackLineDeadline deadline = steps ? TrackLineDeadline{} : TrackLineNoDeadline();
    progress = index.Build(source, last, x0, y0, x1, y1, deadline);
  } while (progress == TrackLineProgress::kGoesOn);
  if (taken) *taken = count;
  return progress == TrackLineProgress::kWhole;
}

}  // namespace qvtest
