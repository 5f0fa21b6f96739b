// track_file_fixture.h - track files written for the tests that LOAD them: the 2D tracker's and
// the particle tracker's overlay tests, window and end-to-end.
#pragma once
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

}  // namespace qvtest
