// track_file_fixture.h - track files written for the tests that LOAD them: the 2D tracker's and
// the particle tracker's overlay tests, window and end-to-end.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "measure/p2d.h"

namespace qvtest {

// A track file of scenes scenes (one unless said) with the points given, scene after scene
// (each scene's points one ID each), calibration 1 pixel; false when it cannot be written.
inline bool WriteTrackFile(const std::string& path, const std::vector<P2dPoint>& points, uint32_t scenes = 1) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out || scenes == 0) {
    if (out) fclose(out);
    return false;
  }
  const P2dHeader header = {{'P', '2', 'D', 0}, P2dByteOrderNative, P2dVersion, uint32_t(points.size() / scenes),
                            scenes};
  const P2dCalibration calibration = {1.0, 1, {}};
  const bool ok = WriteP2dHeader(out, &header) && WriteP2dCalibration(out, &calibration) &&
                  WriteP2dPoints(out, points.size(), points.data());
  return fclose(out) == 0 && ok;
}

// The track file of the cases where the line index finds no room: kNoRoomIds IDs over
// kNoRoomScenes scenes, more segments than 16 MB can file.  The first 16 IDs zigzag over the
// picture's top left in the first 6 scenes; every other point lies far beyond the picture.
constexpr int32_t kNoRoomIds = 512, kNoRoomScenes = 4097;
inline bool WriteNoRoomTracks(const std::string& path) {
  constexpr int32_t kShown = 16;
  std::vector<P2dPoint> points(size_t(kNoRoomIds) * kNoRoomScenes);
  for (int32_t s = 0; s < kNoRoomScenes; ++s)
    for (int32_t id = 0; id < kNoRoomIds; ++id) {
      const bool shown = id < kShown && s < 6;
      points[size_t(s) * kNoRoomIds + size_t(id)] = {shown ? 3.0 + 10 * s + id % 4 : 1500.0 + (id * 7 + s) % 500,
                                                     shown ? 2.0 * id + (s % 2 ? 6 : 0) : 1500.0 + (id * 13 + s * 3) % 500};
    }
  return WriteTrackFile(path, points, kNoRoomScenes);
}

}  // namespace qvtest
