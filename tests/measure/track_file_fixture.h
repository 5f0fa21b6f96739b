// track_file_fixture.h - track files of one scene written for the tests that LOAD them: the
// 2D tracker's and the particle tracker's overlay tests, window and end-to-end.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "measure/p2d.h"

namespace qvtest {

// A track file of one scene with the points given, one ID each, calibration 1 pixel;
// false when it cannot be written.
inline bool WriteTrackFile(const std::string& path, const std::vector<P2dPoint>& points) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return false;
  const P2dHeader header = {{'P', '2', 'D', 0}, P2dByteOrderNative, P2dVersion, uint32_t(points.size()), 1};
  const P2dCalibration calibration = {1.0, 1, {}};
  const bool ok = WriteP2dHeader(out, &header) && WriteP2dCalibration(out, &calibration) &&
                  WriteP2dPoints(out, points.size(), points.data());
  return fclose(out) == 0 && ok;
}

}  // namespace qvtest
