// filesel_x11_test.cpp - the file chooser end to end on a display server: input goes in as
// another program's events (typing a name, OK; a double click into a folder), and
// FgSelectFile hands back the joined path. A watchdog on the chooser's loop fails and closes a
// chooser that takes all its input and stays open.
#include "toolkit/filesel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/text.h"
#include "tests/require_display.h"
#include "tests/toolkit/toolkit_test_util.h"

namespace {

using toolkittest::Wide;

std::function<void(CFgFileSelectScreen*)> g_action;
// The chooser now open and whether the hook has sent it all its input.  The UI thread's alone:
// the hook sets them, the loop's idle check reads them, SelectWithWatchdog clears them once
// FgSelectFile is back (nothing waits for messages between the chooser's end and then).
CFgFileSelectScreen* g_open = nullptr;
bool g_inputSent = false;
void Hook(CFgFileSelectScreen* c) {
  g_open = c;
  if (g_action) g_action(c);
  g_inputSent = true;
}

void Click(CFgScreen* s, int32_t x, int32_t y) {
  ASSERT_EQ(PlatTestSendInput(s->GetWindow(), 0, 1, x, y), 1);
  ASSERT_EQ(PlatTestSendInput(s->GetWindow(), 1, 1, x, y), 1);
}
void ClickWidget(CFgScreen* s, const CFgUIObj& w) {
  Click(s, w.m_x + w.m_width / 2, w.m_y + w.m_height / 2);
}
void TypeKeys(CFgScreen* s, const char* text) {
  for (const char* p = text; *p; ++p) {
    ASSERT_EQ(PlatTestSendInput(s->GetWindow(), 2, uint32_t(uint8_t(*p)), 0, 0), 1);
    ASSERT_EQ(PlatTestSendInput(s->GetWindow(), 3, uint32_t(uint8_t(*p)), 0, 0), 1);
  }
}

// Runs FgSelectFile with a watchdog on the chooser's own loop.  The hook's input is in the
// program's queue before the loop starts (PlatTestSendInput returns once it is), so the loop
// comes to wait for more only after it has taken all of it: a chooser still open then took
// its input and did not end, whatever the load; the test fails and the chooser is closed, so
// that the run goes on.  A limit in time is no such condition: under ThreadSanitizer on two
// crowded processors a chooser that ends as it should took a minute and a half, and the two
// minutes once allowed were a matter of load.
void ChooserIdle() {
  if (!g_open || !g_inputSent || g_open->m_done || !g_open->GetWindow()) return;
  ADD_FAILURE() << "the chooser took all its input and stayed open";
  PlatMsg msg;
  msg.kind = PlatMsgClose;
  msg.window = g_open->GetWindow();
  PlatPostMessage(msg);
  g_inputSent = false;  // told once
}

int32_t SelectWithWatchdog(wchar_t* buf, uint64_t size, const FileSelectOptions* o) {
  g_open = nullptr;
  g_inputSent = false;
  PlatTestSetBeforeWait(ChooserIdle);
  const int32_t r = FgSelectFile(buf, size, o, nullptr);
  PlatTestSetBeforeWait(nullptr);
  g_open = nullptr;
  g_inputSent = false;
  return r;
}

class FileSelectX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    std::string tmpl = std::string(QV_TEST_OUT_DIR) + "/fsx11_XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back(0);
    ASSERT_NE(mkdtemp(b.data()), nullptr);
    root_ = b.data();
    mkdir((root_ + "/sub").c_str(), 0755);
    FgSetFileSelectHook(Hook);
    LastFolder[0] = 0;
  }
  void TearDown() override {
    PlatTestSetBeforeWait(nullptr);
    FgSetFileSelectHook(nullptr);
    g_action = nullptr;
    LastFolder[0] = 0;
    if (!root_.empty()) (void)!system(("rm -rf '" + root_ + "'").c_str());
  }
  std::string root_;
};

TEST_F(FileSelectX11, TypeANameAndPressOk) {
  std::wstring start = Wide(root_);
  FileSelectOptions o;
  o.startPath = start.c_str();
  g_action = [](CFgFileSelectScreen* c) {
    ClickWidget(c, c->m_name);
    TypeKeys(c, "out.csv");
    ClickWidget(c, c->m_ok);
  };
  wchar_t buf[kFgPathUnits];
  ASSERT_EQ(SelectWithWatchdog(buf, kFgPathUnits, &o), 1);
  EXPECT_EQ(std::wstring(buf), start + L"/out.csv");
  EXPECT_EQ(std::wstring(LastFolder), start);
}

TEST_F(FileSelectX11, DoubleClickIntoAFolder) {
  std::wstring start = Wide(root_);
  FileSelectOptions o;
  o.startPath = start.c_str();
  g_action = [](CFgFileSelectScreen* c) {
    // Rows are 14 pixels from 1 below the list's top: ".", "..", "sub".
    int32_t x = c->m_folders.m_x + 30, y = c->m_folders.m_y + 1 + 2 * 14 + 7;
    Click(c, x, y);
    Click(c, x, y);  // lands below the new folder's last item: nothing more
    ClickWidget(c, c->m_name);
    TypeKeys(c, "f.txt");
    ClickWidget(c, c->m_ok);
  };
  wchar_t buf[kFgPathUnits];
  ASSERT_EQ(SelectWithWatchdog(buf, kFgPathUnits, &o), 1);
  EXPECT_EQ(std::wstring(buf), start + L"/sub/f.txt");
  EXPECT_EQ(std::wstring(LastFolder), start + L"/sub");
}

// A name that is not UTF-8 is listed, picked with a click and handed back as a path whose
// bytes are the file's own.
TEST_F(FileSelectX11, PickANameThatIsNotUtf8) {
  const std::string name = "caf\xE9.txt";
  (void)!system(("touch '" + root_ + "/" + name + "'").c_str());
  std::wstring start = Wide(root_);
  FileSelectOptions o;
  o.startPath = start.c_str();
  g_action = [](CFgFileSelectScreen* c) {
    Click(c, c->m_files.m_x + 30, c->m_files.m_y + 1 + 7);  // the only file
    ClickWidget(c, c->m_ok);
  };
  wchar_t buf[kFgPathUnits];
  ASSERT_EQ(SelectWithWatchdog(buf, kFgPathUnits, &o), 1);
  EXPECT_EQ(std::wstring(buf), start + L"/caf" + wchar_t(0xDCE9) + L".txt");
  char* bytes = WideToAnsi(buf);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes), root_ + "/" + name);
  free(bytes);
}

// Names holding a line feed, through the server's own events: the row of "t.csv" with a
// line feed (listed beside "t.csv") picked and OK hands back that row's name; a name with a
// line feed inside proposed by the caller is emptied by as many BackSpace keys as it has
// units, and the name typed then is the whole of the result.
TEST_F(FileSelectX11, NamesHoldingALineFeed) {
  for (const char* n : {"t.csv", "t.csv\n", "new\nline.png"})
    (void)!system(("touch '" + root_ + "/" + n + "'").c_str());
  const std::wstring folder = Wide(root_);
  FileSelectOptions o;
  o.startPath = folder.c_str();
  g_action = [](CFgFileSelectScreen* c) {
    int row = -1;
    for (int i = 0; i < c->m_files.m_count; ++i)
      if (std::wstring(c->m_files.m_items[i].text) == L"t.csv\n") row = i;
    ASSERT_GE(row, 0);
    Click(c, c->m_files.m_x + 30, c->m_files.m_y + 1 + row * 14 + 7);
    ClickWidget(c, c->m_ok);
  };
  wchar_t buf[kFgPathUnits];
  ASSERT_EQ(SelectWithWatchdog(buf, kFgPathUnits, &o), 1);
  EXPECT_EQ(std::wstring(buf), folder + L"/t.csv\n");

  const std::wstring start = folder + L"/new\nline.png";
  o.startPath = start.c_str();
  std::wstring proposed;
  g_action = [&](CFgFileSelectScreen* c) {
    proposed = c->m_name.GetText();
    ClickWidget(c, c->m_name);
    for (size_t i = 0; i < proposed.size(); ++i) {
      ASSERT_EQ(PlatTestSendInput(c->GetWindow(), 2, 0xFF08, 0, 0), 1);  // BackSpace
      ASSERT_EQ(PlatTestSendInput(c->GetWindow(), 3, 0xFF08, 0, 0), 1);
    }
    TypeKeys(c, "result.png");
    ClickWidget(c, c->m_ok);
  };
  ASSERT_EQ(SelectWithWatchdog(buf, kFgPathUnits, &o), 1);
  EXPECT_EQ(proposed, L"new\nline.png");
  EXPECT_EQ(std::wstring(buf), folder + L"/result.png");
}

TEST_F(FileSelectX11, CancelLeavesLastFolder) {
  std::wstring start = Wide(root_);
  FileSelectOptions o;
  o.startPath = start.c_str();
  g_action = [](CFgFileSelectScreen* c) { ClickWidget(c, c->m_cancel); };
  wchar_t buf[kFgPathUnits];
  EXPECT_EQ(SelectWithWatchdog(buf, kFgPathUnits, &o), 0);
  EXPECT_STREQ(LastFolder, L"");
}

}  // namespace
