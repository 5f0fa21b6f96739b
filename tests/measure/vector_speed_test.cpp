// vector_speed_test.cpp - the speed column of both vector tables (PIV's VECTOR DATA and the
// particle tracker's vector table) on the scripted host: per second for a video over the time
// between two scenes (a play range's step of frame intervals), per source frame for a source
// without a frame time (a numbered sequence) with the decimals that keep a thousandth of a
// pixel, in pixels or the calibrated unit, with the header naming which; the same case table
// runs through both tools.  The frame time and step are those a run takes when EXEC is
// clicked, as a user starts it.
#include <gtest/gtest.h>

#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "measure/piv.h"
#include "measure/ptv.h"
#include "tests/app/testhost.h"
#include "tests/filters/filter_test_util.h"
#include "tests/toolkit/click_util.h"

namespace {

using toolkittest::Click;
using toolkittest::ClickTab;

// A tool of either kind on a host whose source is 4 frames of 64 x 64 (particle tracking
// needs 4) at intervalUs (0: no frame time, as a numbered sequence reports), calibrated, with
// a grid of 2 x 2 cells of 16 pixels; the play range's step is set after the source is
// opened, as a user sets it, and EXEC clicked then measures.  The vector v is put in cell
// (0, 0) of scene 1 after each run.  The header cell (0, 0) and the speed cell (1, 3) of its
// vector table.
template <class Tool>
struct Rig {
  CTestHost host;
  Tool* tool = new Tool;
  CScriptedDialogs dialogs;
  CImgBuff frames[4];
  FlowVector vector;

  Rig(uint64_t intervalUs, double scale, const wchar_t* unit, FlowVector v, uint64_t step = 1) : vector(v)
  {
    std::vector<const CImgBuff*> list;
    for (CImgBuff& f : frames) {
      EXPECT_EQ(1, f.Allocate(64, 64, ImgFormatGray8));
      list.push_back(&f);
    }
    EXPECT_EQ(1, host.SetVideo(list, intervalUs));
    host.SetLanguage(L"en");
    host.AddFilter(tool, nullptr);
    host.SetPlayRange(0, step);
    tool->SetScale(scale, 1, unit);
    tool->Process(nullptr, 0, 0, 0, 0, 0, 0, 0);  // the tables' calibration copy
    filtertest::ShowPosted();  // the table follows in the update the run posted
    ChooseCells();
    Measure();
  }
  // The cell size of 16 pixels, clicked on the page that holds it.
  void ChooseCells();
  // A run over the source as it stands now: EXEC clicked on its page, every scene walked.
  void Measure()
  {
    const uint64_t seeks = host.m_seekCount;
    ASSERT_TRUE(ClickTab(tool->m_tab, 0));
    Click(tool->m_exec);
    ASSERT_EQ(seeks + 4, host.m_seekCount) << "EXEC walked no scenes";
    ASSERT_EQ(0, tool->Running());
    ASSERT_TRUE(dialogs.m_shown.empty()) << "the run said something";
    ASSERT_EQ(2, Field().Nx());
    ASSERT_EQ(2, Field().Ny());
    *Field().GetVector(0, 0, 1) = vector;
  }
  CFlowData& Field();
  std::wstring Cell(uint64_t column, uint64_t row)
  {
    int32_t a = 0;
    double r = 0, g = 0, b = 0;
    const wchar_t* t = Tool::VectorCellText(column, row, &a, &r, &g, &b, tool);
    return t ? t : L"(null)";
  }
};

template <>
CFlowData& Rig<CLfPiv>::Field() { return tool->m_field; }
template <>
CFlowData& Rig<CLfPtv>::Field() { return tool->m_grid; }
template <>
void Rig<CLfPiv>::ChooseCells() { Click(tool->m_cell16); }
template <>
void Rig<CLfPtv>::ChooseCells()
{
  ASSERT_TRUE(ClickTab(tool->m_tab, 2));  // the "ptv" page
  Click(tool->m_cell16);
}

struct SpeedCase {
  const char* name;
  uint64_t intervalUs;
  uint64_t step;  // the play range's: source frames from one scene to the next
  double scale;
  const wchar_t* unit;
  FlowVector v;
  const wchar_t* header;
  const wchar_t* speed;
};

const std::wstring kLongUnit(63, L'u');  // the longest unit a calibration copy keeps

const SpeedCase kSpeedCases[] = {
    // A video: calibrated length per second, over the step's frame intervals.
    {"video pixels, 40 ms", 40000, 1, 1.0, L"", {3, 4}, L"pixel/s", L"125.0"},
    {"video mm, 40 ms", 40000, 1, 0.1, L"mm", {10, 0}, L"mm/s", L"25.0"},
    {"video mm, 60 fps keeps the fraction of a ms", 16667, 1, 0.1, L"mm", {10, 0}, L"mm/s", L"60.0"},
    {"video, no vector", 40000, 1, 0.1, L"mm", {0, 0}, L"mm/s", L"0.0"},
    {"video mm, 40 ms, step 2: 1 mm in 80 ms", 40000, 2, 0.1, L"mm", {10, 0}, L"mm/s", L"12.5"},
    {"video 100 fps, step 2, (+3, +1) a frame", 10000, 2, 1.0, L"", {6, 2}, L"pixel/s", L"316.2"},
    {"video 100 fps, step 3, (+3, +1) a frame", 10000, 3, 1.0, L"", {9, 3}, L"pixel/s", L"316.2"},
    // No frame time: calibrated length per source frame, a thousandth of a pixel kept.
    {"sequence pixels", 0, 1, 1.0, L"", {3, 0}, L"pixel/frame", L"3.000"},
    {"sequence pixels, diagonal backwards", 0, 1, 1.0, L"", {-3, -4}, L"pixel/frame", L"5.000"},
    {"sequence pixels, sub-pixel", 0, 1, 1.0, L"", {2.75, 0}, L"pixel/frame", L"2.750"},
    {"sequence mm", 0, 1, 0.1, L"mm", {3, 4}, L"mm/frame", L"0.5000"},
    {"sequence mm, 5.4 pixels at 0.1 mm", 0, 1, 0.1, L"mm", {5.4, 0}, L"mm/frame", L"0.5400"},
    {"sequence mm, 5.4 pixels at 0.01 mm", 0, 1, 0.01, L"mm", {5.4, 0}, L"mm/frame", L"0.05400"},
    {"sequence um, long vector", 0, 1, 2.5, L"um", {600, 800}, L"um/frame", L"2500.000"},
    {"sequence, no vector", 0, 1, 0.1, L"mm", {0, 0}, L"mm/frame", L"0.0000"},
    {"sequence, step 2, (+3, +1) a frame", 0, 2, 1.0, L"", {6, 2}, L"pixel/frame", L"3.162"},
    {"sequence, step 3, (+3, +1) a frame", 0, 3, 1.0, L"", {9, 3}, L"pixel/frame", L"3.162"},
    {"sequence mm, step 2, 5.4 pixels a frame", 0, 2, 0.1, L"mm", {10.8, 0}, L"mm/frame", L"0.5400"},
    // A unit that fills the copy: the header is cut, never left unterminated.
    {"sequence, longest unit", 0, 1, 1.0, kLongUnit.c_str(), {3, 0}, kLongUnit.c_str(), L"3.000"},
    {"video, longest unit", 40000, 1, 1.0, kLongUnit.c_str(), {3, 0}, kLongUnit.c_str(), L"75.0"},
};

template <class Tool>
void CheckSpeedCases(const char* toolName)
{
  for (const SpeedCase& c : kSpeedCases) {
    SCOPED_TRACE(std::string(toolName) + ": " + c.name);
    Rig<Tool> rig(c.intervalUs, c.scale, c.unit, c.v, c.step);
    EXPECT_EQ(std::wstring(c.header), rig.Cell(0, 0));
    EXPECT_EQ(std::wstring(c.speed), rig.Cell(1, 3));
    // Scene 1 has no pair before it: a zero in the column's own format.
    const int32_t decimals = c.intervalUs ? 1 : FlowPerFrameDecimals(c.scale);
    EXPECT_EQ(L"0." + std::wstring(size_t(decimals), L'0'), rig.Cell(1, 2));
    EXPECT_EQ(std::wstring(L"rad"), rig.Cell(0, 1));
  }
}

TEST(VectorTableSpeed, PivPerSecondForVideoPerSourceFrameWithoutFrameTime) { CheckSpeedCases<CLfPiv>("PIV"); }

TEST(VectorTableSpeed, ParticleTrackingPerSecondForVideoPerSourceFrameWithoutFrameTime)
{
  CheckSpeedCases<CLfPtv>("PTV");
}

// The header and the speeds follow the source of the measurement: the same field reads per
// second when measured with the video's frame time and per source frame when measured
// without one, and over the play range's step.  The scene column widens to a unit header
// wider than it ("pixel/frame", 11 half-width characters), and only then.
TEST(VectorTableSpeed, FollowsTheSourcesFrameTimeAndKeepsTheUnitWhole)
{
  Rig<CLfPiv> rig(100000, 0.5, L"mm", {6, 8});
  const CFgUICell& grid = rig.tool->m_table.m_cell;
  rig.tool->SizeVectorTable();
  EXPECT_EQ(std::wstring(L"mm/s"), rig.Cell(0, 0));
  EXPECT_EQ(std::wstring(L"50.0"), rig.Cell(1, 3));
  EXPECT_EQ(kResultColumnWidth, grid.m_widths[0]);
  rig.host.m_intervalUs = 0;
  rig.Measure();
  rig.tool->SizeVectorTable();
  EXPECT_EQ(std::wstring(L"mm/frame"), rig.Cell(0, 0));
  EXPECT_EQ(std::wstring(L"5.0000"), rig.Cell(1, 3));
  EXPECT_EQ(kResultColumnWidth, grid.m_widths[0]);
  rig.tool->SetScale(1.0, 1, L"");
  rig.tool->Process(nullptr, 0, 0, 0, 0, 0, 0, 0);  // the calibration change fits the columns
  filtertest::ShowPosted();  // the table follows in the update the run posted
  EXPECT_EQ(std::wstring(L"pixel/frame"), rig.Cell(0, 0));
  EXPECT_EQ(std::wstring(L"10.000"), rig.Cell(1, 3));
  EXPECT_EQ(11u, grid.m_widths[0]);
  for (uint64_t c = 1; c < grid.m_columns; ++c) EXPECT_EQ(kResultColumnWidth, grid.m_widths[c]) << c;
  rig.host.m_intervalUs = 100000;
  rig.Measure();
  rig.tool->SizeVectorTable();
  EXPECT_EQ(std::wstring(L"pixel/s"), rig.Cell(0, 0));
  EXPECT_EQ(std::wstring(L"100.0"), rig.Cell(1, 3));
  EXPECT_EQ(kResultColumnWidth, grid.m_widths[0]);
  // Measured with scenes two frames apart: the same 10 pixels took 200 ms.
  rig.host.SetPlayRange(0, 2);
  rig.Measure();
  EXPECT_EQ(std::wstring(L"pixel/s"), rig.Cell(0, 0));
  EXPECT_EQ(std::wstring(L"50.0"), rig.Cell(1, 3));
}

// A result keeps the numbers it was measured with: (+3, +1) a frame at 100 frames a second,
// step 1, reads 316.2 pixel/s and keeps its colour (2 to 4 pixels a source frame: green)
// whatever range or frame time the source has later (a chain that was not current when
// they came hears of them only on entry), in both tools' tables; the step taken at another
// measurement is that measurement's.
template <class Tool>
void CheckKeptNumbers(const char* toolName)
{
  SCOPED_TRACE(toolName);
  Rig<Tool> rig(10000, 1.0, L"", {3, 1});
  rig.Field().colorBase = rig.Field().colorStep = 2;  // blue to 2 pixels a frame, green to 4
  double before[3], after[3];
  rig.Field().SpeedColor({3, 1}, 1.0, before);
  EXPECT_EQ(0.0, before[0]);
  EXPECT_EQ(1.0, before[1]);
  const struct {
    const char* name;
    uint64_t intervalUs, step;
  } later[] = {{"step 2", 10000, 2}, {"step 3", 10000, 3}, {"25 frames a second", 40000, 1},
               {"no frame time", 0, 2}};
  for (const auto& c : later) {
    SCOPED_TRACE(c.name);
    rig.host.m_intervalUs = c.intervalUs;
    rig.host.SetPlayRange(0, c.step);
    EXPECT_EQ(std::wstring(L"pixel/s"), rig.Cell(0, 0));
    EXPECT_EQ(std::wstring(L"316.2"), rig.Cell(1, 3));
    rig.Field().SpeedColor({3, 1}, 1.0, after);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(before[k], after[k]) << k;
  }
  // Measured again at step 3 of the 100 frames a second: the same vector is three times as
  // slow, and drawn blue (1 pixel a source frame).
  rig.host.m_intervalUs = 10000;
  rig.host.SetPlayRange(0, 3);
  rig.Measure();
  EXPECT_EQ(std::wstring(L"105.4"), rig.Cell(1, 3));
  rig.Field().SpeedColor({3, 1}, 1.0, after);
  EXPECT_EQ(1.0, after[2]);
}

TEST(VectorTableSpeed, ResultsKeepTheFrameTimeAndStepTheyWereMeasuredWith)
{
  CheckKeptNumbers<CLfPiv>("PIV");
  CheckKeptNumbers<CLfPtv>("PTV");
}

// The decimals of a per-frame speed keep a thousandth of a pixel at any scale: at least three
// significant digits for a shift of a pixel or more, never fewer than one decimal or more than
// fifteen, and three for a scale that is no length per pixel.
TEST(VectorTableSpeed, PerFrameDecimalsKeepAThousandthOfAPixel)
{
  const struct {
    double scale;
    int32_t decimals;
  } cases[] = {{1.0, 3},  {0.1, 4},    {0.01, 5}, {0.5, 4}, {0.25, 4},    {2.5, 3},
               {10.0, 2}, {1000.0, 1}, {1e6, 1},  {1e-20, 15}, {0.0, 3}, {-1.0, 3},
               {std::numeric_limits<double>::infinity(), 3}, {std::numeric_limits<double>::quiet_NaN(), 3}};
  for (const auto& c : cases) EXPECT_EQ(c.decimals, FlowPerFrameDecimals(c.scale)) << c.scale;
  // A speed too long for the cell (151 digits) is cut to its first digits, and the cut text
  // ends within the buffer.
  for (int64_t interval : {0, 1}) {
    wchar_t text[8];
    FlowSpeedText(text, 8, FlowVector{1e150, 0}, 1.0, interval, 1);
    EXPECT_EQ(7u, wcsnlen(text, 8)) << interval;
    EXPECT_EQ(7u, wcsspn(text, L"0123456789")) << interval;
  }
}

}  // namespace
