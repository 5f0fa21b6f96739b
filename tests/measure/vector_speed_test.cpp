// vector_speed_test.cpp - the speed column of both vector tables (PIV's VECTOR DATA and the
// particle tracker's vector table) on the scripted host: per second for a video, per frame
// pair for a source without a frame time (a numbered sequence), in pixels or the calibrated
// unit, with the header naming which; the same case table runs through both tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measure/piv.h"
#include "measure/ptv.h"
#include "tests/app/testhost.h"
#include "tests/filters/filter_test_util.h"

namespace {

// A tool of either kind on a host whose source is 3 frames of 64 x 64 at intervalUs (0: no
// frame time, as a numbered sequence reports), calibrated, with one vector in cell (0, 0)
// of scene 1; the header cell (0, 0) and the speed cell (1, 3) of its vector table.
template <class Tool>
struct Rig {
  CTestHost host;
  Tool* tool = new Tool;
  CImgBuff frames[3];

  Rig(uint64_t intervalUs, double scale, const wchar_t* unit, FlowVector v)
  {
    std::vector<const CImgBuff*> list;
    for (CImgBuff& f : frames) {
      EXPECT_EQ(1, f.Allocate(64, 64, ImgFormatGray8));
      list.push_back(&f);
    }
    EXPECT_EQ(1, host.SetVideo(list, intervalUs));
    host.SetLanguage(L"en");
    host.AddFilter(tool, nullptr);
    tool->SetScale(scale, 1, unit);
    tool->Process(nullptr, 0, 0, 0, 0, 0, 0, 0);  // the tables' calibration copy
    filtertest::ShowPosted();  // the table follows in the update the run posted
    CFlowData& field = Field();
    EXPECT_EQ(1, field.Create(8, 8, 16, 2, 2, 3));
    *field.GetVector(0, 0, 1) = v;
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

struct SpeedCase {
  const char* name;
  uint64_t intervalUs;
  double scale;
  const wchar_t* unit;
  FlowVector v;
  const wchar_t* header;
  const wchar_t* speed;
};

const std::wstring kLongUnit(63, L'u');  // the longest unit a calibration copy keeps

const SpeedCase kSpeedCases[] = {
    // A video: calibrated length per second.
    {"video pixels, 40 ms", 40000, 1.0, L"", {3, 4}, L"pixel/s", L"125.0"},
    {"video mm, 40 ms", 40000, 0.1, L"mm", {10, 0}, L"mm/s", L"25.0"},
    {"video mm, 60 fps keeps the fraction of a ms", 16667, 0.1, L"mm", {10, 0}, L"mm/s", L"60.0"},
    {"video, no vector", 40000, 0.1, L"mm", {0, 0}, L"mm/s", L"0.0"},
    // No frame time: calibrated length per frame pair.
    {"sequence pixels", 0, 1.0, L"", {3, 0}, L"pixel/frame", L"3.0"},
    {"sequence pixels, diagonal backwards", 0, 1.0, L"", {-3, -4}, L"pixel/frame", L"5.0"},
    {"sequence pixels, sub-pixel", 0, 1.0, L"", {2.75, 0}, L"pixel/frame", L"2.8"},
    {"sequence mm", 0, 0.1, L"mm", {3, 4}, L"mm/frame", L"0.5"},
    {"sequence um, long vector", 0, 2.5, L"um", {600, 800}, L"um/frame", L"2500.0"},
    {"sequence, no vector", 0, 0.1, L"mm", {0, 0}, L"mm/frame", L"0.0"},
    // A unit that fills the copy: the header is cut, never left unterminated.
    {"sequence, longest unit", 0, 1.0, kLongUnit.c_str(), {3, 0}, kLongUnit.c_str(), L"3.0"},
    {"video, longest unit", 40000, 1.0, kLongUnit.c_str(), {3, 0}, kLongUnit.c_str(), L"75.0"},
};

template <class Tool>
void CheckSpeedCases(const char* toolName)
{
  for (const SpeedCase& c : kSpeedCases) {
    SCOPED_TRACE(std::string(toolName) + ": " + c.name);
    Rig<Tool> rig(c.intervalUs, c.scale, c.unit, c.v);
    EXPECT_EQ(std::wstring(c.header), rig.Cell(0, 0));
    EXPECT_EQ(std::wstring(c.speed), rig.Cell(1, 3));
    EXPECT_EQ(std::wstring(L"0.0"), rig.Cell(1, 2));  // scene 1 has no pair before it
    EXPECT_EQ(std::wstring(L"rad"), rig.Cell(0, 1));
  }
}

TEST(VectorTableSpeed, PivPerSecondForVideoPerFramePairWithoutFrameTime) { CheckSpeedCases<CLfPiv>("PIV"); }

TEST(VectorTableSpeed, ParticleTrackingPerSecondForVideoPerFramePairWithoutFrameTime)
{
  CheckSpeedCases<CLfPtv>("PTV");
}

// The header and the speeds follow the source: the same field reads per second while the
// video has its frame time and per frame pair once it has none.  The scene column widens to
// a unit header wider than it ("pixel/frame", 11 half-width characters), and only then.
TEST(VectorTableSpeed, FollowsTheSourcesFrameTimeAndKeepsTheUnitWhole)
{
  Rig<CLfPiv> rig(100000, 0.5, L"mm", {6, 8});
  const CFgUICell& grid = rig.tool->m_table.m_cell;
  rig.tool->SizeVectorTable();
  EXPECT_EQ(std::wstring(L"mm/s"), rig.Cell(0, 0));
  EXPECT_EQ(std::wstring(L"50.0"), rig.Cell(1, 3));
  EXPECT_EQ(kResultColumnWidth, grid.m_widths[0]);
  rig.host.m_intervalUs = 0;
  rig.tool->SizeVectorTable();
  EXPECT_EQ(std::wstring(L"mm/frame"), rig.Cell(0, 0));
  EXPECT_EQ(std::wstring(L"5.0"), rig.Cell(1, 3));
  EXPECT_EQ(kResultColumnWidth, grid.m_widths[0]);
  rig.tool->SetScale(1.0, 1, L"");
  rig.tool->Process(nullptr, 0, 0, 0, 0, 0, 0, 0);  // the calibration change fits the columns
  filtertest::ShowPosted();  // the table follows in the update the run posted
  EXPECT_EQ(std::wstring(L"pixel/frame"), rig.Cell(0, 0));
  EXPECT_EQ(std::wstring(L"10.0"), rig.Cell(1, 3));
  EXPECT_EQ(11u, grid.m_widths[0]);
  for (uint64_t c = 1; c < grid.m_columns; ++c) EXPECT_EQ(kResultColumnWidth, grid.m_widths[c]) << c;
  rig.host.m_intervalUs = 100000;
  rig.tool->SizeVectorTable();
  EXPECT_EQ(std::wstring(L"pixel/s"), rig.Cell(0, 0));
  EXPECT_EQ(std::wstring(L"100.0"), rig.Cell(1, 3));
  EXPECT_EQ(kResultColumnWidth, grid.m_widths[0]);
}

}  // namespace
