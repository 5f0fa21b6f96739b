// flowdata.h - a vector field over the scenes of a video: a grid of square cells laid over
// the picture and, per scene, one displacement per cell with two outlier flags computed
// from its eight neighbours; drawn over the image view as arrows coloured by speed.
//
//   FlowVector        one displacement in pixels; (0, 0) means the cell has no vector
//   OverlayMapping    what a drawing needs to put an image point on the view
//   OverlayImageToGl  an image point to OpenGL coordinates
//   OverlayImageToView  an image point to the whole window pixels the converters take
//   CFlowData         the grid, the vectors and flags per scene, the outlier tests, drawing
//   FlowLength, FlowSpeedHeader   the speed column of the vector tables
//
// PIV and particle tracking each hold one for their whole life.  The owner creates, checks
// and reads it on the UI thread; drawing runs wherever the main window is redrawn.  The
// field takes no lock: its owners change it under the draw lock and never draw it while a
// worker writes it.
//
// A field may hold a million cells (PIV at 8 pixels over 8000 x 6000), and an arrow apiece is
// seconds a redraw for a screen that shows a dozen cells at 1600 % or a few hundred thousand
// pixels when fitted.  A redraw draws what the surface can show:
//
//   what                                       drawn
//   an arrow, a cell square or a grid line     not at all: it lights no pixel
//   wholly beyond one edge of the surface
//   arrows that start on the same pixel        the last in drawing order alone (where cells
//                                              lie closer than a pixel); arrows that start a
//                                              pixel or more apart are drawn as one by one
//   a cell square or grid line less than a     not at all: no pixel centre lies inside it
//   pixel wide after rounding; a grid line
//   on the pixels of another
//
// So a redraw visits the cells whose arrows can reach the surface (a per-scene table of the
// longest vector in each block of cells tells which blocks can) and at most one arrow, one
// square and two lines per pixel, whatever the number of cells.
#pragma once
#include <cstdint>
#include <vector>

#include "app/filter.h"

struct FlowVector {
  double dx = 0.0, dy = 0.0;
};

struct OverlayMapping {
  PixelToGlFn toGlX = nullptr, toGlY = nullptr;
  int32_t viewX0 = 0, viewY0 = 0, viewX1 = 0, viewY1 = 0;     // window pixels, inclusive
  int32_t imageX0 = 0, imageY0 = 0, imageX1 = 0, imageY1 = 0;  // image pixels, inclusive
  int32_t zoom = 1;
};

// The image point (x, y) becomes OpenGL coordinates in place: image origin off, scaled by
// the zoom code (0 and -1 fit each axis, >= 2 multiplies, <= -2 divides), view origin on,
// rounded half away from zero, then through the converters.  No half-pixel offset.  0
// (unchanged) when a converter is missing.
int32_t OverlayImageToGl(const OverlayMapping& mapping, double* x, double* y);
// The same up to the converters: the whole window pixels (held at the 32-bit edges).
void OverlayImageToView(const OverlayMapping& mapping, double x, double y, int32_t* px, int32_t* py);

// The speed column of the vector tables (PIV, particle tracking).  A vector is the
// displacement from one scene to the next, and with a play range of step n those are n
// source frames apart.  With the source's frame interval a speed is calibrated length per
// second over the n intervals; a numbered sequence or a still has no frame time, and its
// speed is the calibrated length per source frame (the displacement over n), so that
// "/frame" is true at any step and the same flow reads the same at every step.
// The calibrated length of v: sqrt((scale dx)^2 + (scale dy)^2).
double FlowLength(const FlowVector& v, double scale);
// The column's unit: "<unit>/s" with a frame interval above 0 microseconds, else
// "<unit>/frame"; "pixel" stands for an empty unit.  Cut to fit out.
void FlowSpeedHeader(wchar_t* out, uint64_t units, const wchar_t* unit, int64_t frameMicroseconds);
// The speed cell of v: per second "%.1f" with a frame interval; per source frame without
// one, with the decimals that keep a thousandth of a pixel at this scale (3 in pixels, 4 at
// 0.1 mm a pixel: a shift of a few pixels keeps at least three significant digits).  A
// sceneStep of 0 counts as 1.  Cut to fit out.
void FlowSpeedText(wchar_t* out, uint64_t units, const FlowVector& v, double scale, int64_t frameMicroseconds,
                   uint64_t sceneStep);
// The decimals of a per-frame speed at this scale (1 to 15).
int32_t FlowPerFrameDecimals(double scale);

// Flag bits of a vector.
constexpr uint8_t kFlowDirectionOutlier = 1;
constexpr uint8_t kFlowLengthOutlier = 2;

class CFlowData {
 public:
  CFlowData() = default;
  virtual ~CFlowData();
  CFlowData(const CFlowData&) = delete;
  CFlowData& operator=(const CFlowData&) = delete;

  // Frees everything and lays a grid of nx x ny cells of step pixels from (originX,
  // originY) with zero vectors over frames scenes.  0 (grid empty) for a negative origin,
  // a size below 1, more than 4294967295 entries or no memory.
  int32_t Create(int32_t originX, int32_t originY, int32_t step, int32_t nx, int32_t ny, int32_t frames);
  // A centred grid over a picture of (lastX + 1) x (lastY + 1) pixels that leaves at least
  // one cell free on every side: W / step - 2 cells per row, H / step - 2 per column.  0
  // when a side holds fewer than 3 cells.
  int32_t CreateForImage(int32_t lastX, int32_t lastY, int32_t step, int32_t frames);
  // Frees the arrays and zeroes the grid; the settings stay.
  void Clear();
  // The vector of cell (x, y) in scene frame, null outside the grid or scenes.
  FlowVector* GetVector(int32_t x, int32_t y, int32_t frame);
  const FlowVector* GetVector(int32_t x, int32_t y, int32_t frame) const;
  // The flags of (x, y) in frame, 0 outside.
  uint8_t GetFlags(int32_t x, int32_t y, int32_t frame) const;
  int32_t FlagsReady(int32_t frame) const;
  // Computes and stores the flags of one scene, or of every scene for -1, and the longest
  // vector of each block of its cells, which tells a redraw which arrows can reach the
  // surface.  An owner that changes a vector calls it for that scene.
  void CheckFrame(int32_t frame);
  // Clears every flag and flags-ready byte (the limits changed): computed again when drawn.
  void ClearFlags();
  // Every flag of one scene 0 and the scene's flags ready: a field whose vectors are means
  // of tracked particles has no outliers to flag.
  void ClearFrameFlags(int32_t frame);
  // The flags of one vector from its neighbours (the neighbours' flags play no part).
  uint8_t CheckVector(int32_t x, int32_t y, int32_t frame) const;
  // The angle between a and b in radians, 0 when either is (0, 0).
  static double AngleBetween(double ax, double ay, double bx, double by);
  // The speed colour of a vector's length per source frame (over sceneStep) at
  // brightness b, as r, g, b.
  void SpeedColor(const FlowVector& v, double b, double rgb[3]) const;
  // The same, set as the current OpenGL colour.
  void SetSpeedColor(const FlowVector& v, double b) const;
  // Draws one scene: coloured cells (cells 1), the grid, the arrows of the vectors that are
  // shown, the selected cell's arrow.  A scene outside the field draws the grid only.
  int32_t Draw(int32_t cells, const OverlayMapping& mapping, int32_t frame, double arrowZoom, double red,
               double green, double blue, int32_t hideDirection, int32_t hideLength);
  static int32_t DrawGrid(int32_t originX, int32_t originY, int32_t step, int32_t nx, int32_t ny,
                          const OverlayMapping& mapping, double red, double green, double blue);
  static void DrawArrow(const OverlayMapping& mapping, double x1, double y1, double x2, double y2);
  // What the last Draw did: cells whose vector it read in its arrow pass, arrows it drew,
  // cell squares it drew.
  struct PassCounts {
    uint64_t visited = 0, arrows = 0, squares = 0;
  };
  const PassCounts& LastPass() const { return lastPass_; }
  // The head corners of an arrow (what DrawArrow maps); 0 when both points are equal.
  static int32_t ArrowHead(double x1, double y1, double x2, double y2, double corners[4]);

  int32_t HasGrid() const { return vectors_ && nx_ >= 1 && ny_ >= 1 && frames_ >= 1; }
  int32_t OriginX() const { return originX_; }
  int32_t OriginY() const { return originY_; }
  int32_t Step() const { return step_; }
  int32_t Nx() const { return nx_; }
  int32_t Ny() const { return ny_; }
  int32_t Frames() const { return frames_; }

  // Settings: the owner's to change; Create leaves them.
  uint32_t showGrid = 1;
  double angleLimit = 0.78539816339744830962;  // pi / 4
  double lengthRatio = 2.0;
  int32_t selectedX = -1, selectedY = -1;
  int32_t colorBase = 2, colorStep = 2;
  // What the vectors were measured with: the source's frame interval in microseconds (0
  // without a frame time) and the source frames from one scene to the next (the play range's
  // step; below 1 counts as 1).  The speed column and the speed colours read these, never
  // the source as it stands later: a range set or a file opened afterwards does not relabel
  // a result.  The colour thresholds are in pixels per source frame, as the tools' labels
  // name them, so a vector's length is taken over sceneStep frames.
  int64_t frameMicroseconds = 0;
  uint64_t sceneStep = 1;
  // Both of them as host has them now (0 and 1 without a host): the owner takes them when
  // it starts a measurement.
  void TakeTiming(CFilterCtrl* host);
  // The speed column's header and the speed cell of v, with the numbers above.
  void SpeedHeader(wchar_t* out, uint64_t units, const wchar_t* unit) const;
  void SpeedText(wchar_t* out, uint64_t units, const FlowVector& v, double scale) const;

 private:
  uint64_t Index(int32_t x, int32_t y, int32_t frame) const {
    return (uint64_t(frame) * uint64_t(ny_) + uint64_t(y)) * uint64_t(nx_) + uint64_t(x);
  }
  int32_t Shown(int32_t x, int32_t y, int32_t frame, int32_t hideDirection, int32_t hideLength) const;
  // The longest vector of each block of one scene, every level of the table.
  void MeasureReach(int32_t frame);
  friend struct FlowDrawPass;  // the passes over what the surface shows (flowdata.cpp)

  int32_t originX_ = 0, originY_ = 0, step_ = 0, nx_ = 0, ny_ = 0;
  FlowVector* vectors_ = nullptr;
  uint8_t* flags_ = nullptr;
  uint8_t* ready_ = nullptr;
  int32_t frames_ = 0;
  // Per scene, the length of the longest vector (infinite for one that is not finite, 0 for
  // none) in each block of 16 x 16 cells, then in each block of 16 x 16 of those, and so on
  // up to one block for the whole grid; valid with the scene's flags.
  double* reach_ = nullptr;
  struct ReachLevel {
    int32_t width = 0, height = 0;  // blocks
    uint64_t at = 0;                // first entry within a scene's table
  };
  ReachLevel levels_[9];
  int32_t levelCount_ = 0;
  uint64_t reachPerFrame_ = 0;
  // A redraw's working lists, kept from pass to pass (drawing runs under the draw lock).
  std::vector<uint64_t> blocks_, chosen_;
  std::vector<int32_t> columns_;
  PassCounts lastPass_;
};
