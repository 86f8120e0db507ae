// RdbConvert's dialog driven as a user meets it (headless): its controls, the fields that follow each other,
// drops taken or refused by each edit's mode, the choosers, and packing and unpacking with their log rows.
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <win/clock.h>
#include <win/text.h>
#include <win/window.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "DlgConvertRDB.h"
#include "ToolTestFiles.h"
#include "testing/TestHome.h"
#include "testing/UiTestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using tooltest::WriteFile;

// Runs the dialog on a manual clock with a simulated user. SetUp starts the engine and driver;
// each test makes its dialog through Open and then acts by element id.
class DlgConvertRDB : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VOCORA_OPENER", "true", 1);  // "explore" opens nothing on this machine
    clock_ = &win::InstallManualClock(1000);
    engine_ = std::make_unique<hb::test::EngineForTests>();
    ASSERT_TRUE(engine_->Error().empty()) << win::WideToUtf8(engine_->Error());
    driver_ = std::make_unique<hb::test::Driver>(*clock_);
  }
  // Runs against the order of creation: the dialog has to give up its window and listener while
  // the engine is still there.
  void TearDown() override {
    dialog_.reset();
    driver_.reset();
    engine_.reset();
    unsetenv("VOCORA_OPENER");
  }

  // May be called again within a test: the assignment destroys the former dialog before Create
  // builds the new window.
  HWND Open(rdb::Choosers choosers = {}) {
    dialog_ = std::make_unique<rdb::CDlgConvertRDB>(std::move(choosers));
    EXPECT_TRUE(dialog_->Create());
    dialog_->Window()->ShowWindow(SW_SHOW);
    driver_->Pump();
    return dialog_->GetHWnd();
  }
  hb::test::Driver& D() { return *driver_; }
  std::wstring Text(const wchar_t* id) { return D().Text(D().Find(dialog_->GetHWnd(), id)); }
  // The click gives the edit the focus. On a read-only edit the same steps leave the text alone.
  void TypeInto(const wchar_t* id, const std::string& text) {
    D().Click(D().Find(dialog_->GetHWnd(), id));
    D().Key(VK_END);  // appends to what is there
    D().Type(win::Utf8ToWide(text));
    D().Pump();
  }
  // Drops the names at the centre of the element, as WM_DROPFILES.
  void Drop(const wchar_t* id, const std::vector<std::string>& names) {
    // A drop block carries client coordinates, so the centre is converted from screen ones; the
    // dialog converts it back before it looks for the edit.
    RECT r = D().ScreenRect(D().Find(dialog_->GetHWnd(), id));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ScreenToClient(dialog_->GetHWnd(), &p);
    std::vector<std::wstring> wide;
    for (const auto& n : names)
      wide.push_back(win::Utf8ToWide(n));
    std::vector<uint8_t> block = rdb::MakeDropBlock(p, wide);
    // SendMessageW returns after the handler has run, so the local block lives long enough. A
    // posted message would arrive with a dangling pointer.
    SendMessageW(dialog_->GetHWnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(block.data()), 0);
    D().Pump();
  }
  // The log rows: (time, text).
  std::vector<std::pair<std::wstring, std::wstring>> Log() {
    CComQIPtr<IHBListView> list(D().Find(dialog_->GetHWnd(), L"1013").el.p);
    LONG n = 0;
    list->get_ItemCount(&n);
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    for (LONG i = 0; i < n; ++i) {
      CComBSTR time, text;
      list->GetItemText(i, 0, &time);
      list->GetItemText(i, 1, &text);
      // A null BSTR becomes an empty string, since a wstring cannot be built from null.
      rows.emplace_back(time ? std::wstring(time) : L"", text ? std::wstring(text) : L"");
    }
    return rows;
  }
  std::string P(const std::string& s) const { return dir_ + "/" + s; }

  win::ManualClock* clock_ = nullptr;
  std::unique_ptr<hb::test::EngineForTests> engine_;
  std::unique_ptr<hb::test::Driver> driver_;
  std::unique_ptr<rdb::CDlgConvertRDB> dialog_;
  // Made anew for each test, as gtest builds a fresh fixture object every time.
  std::string dir_ = vocora::testing::MakeTempDir("dlg");
};

// Checks a sample of the table's rows against the pixels on screen, with the rounding written out
// again here so that a change to DuX or DuY shows up.
TEST_F(DlgConvertRDB, ControlsWithTheirCaptionsAndGeometry) {
  HWND h = Open();
  const struct {
    const wchar_t* id;
    const wchar_t* caption;
    int x, y, cx, cy;  // dialog units
  } controls[] = {
      {L"label_hint", L"可以拖文件和文件夹到文本框中", 14, 8, 182, 10},
      {L"1002", L"浏览...", 238, 25, 34, 15},
      {L"1009", L"解压", 237, 59, 33, 13},
      {L"1010", L"打包", 239, 111, 33, 13},
      {L"label_out", L"压缩RDB文件:", 8, 98, 48, 15},
      {L"1013", nullptr, 7, 134, 265, 85},
  };
  // Left edges are measured from the window's own, so its place on the screen does not matter.
  // Button 1002 has to be 51 by 24 pixels, 357 from the left.
  RECT window{};
  GetWindowRect(h, &window);
  for (const auto& c : controls) {
    hb::test::Elem e = D().Find(h, c.id);
    // The list has no caption, so its null must not reach the comparison.
    if (c.caption) {
      EXPECT_EQ(D().Text(e), c.caption);
    }
    RECT r = D().ScreenRect(e);
    // "MS Shell Dlg" 8 points: 6 by 13 pixels a character, 4 by 8 dialog units.
    EXPECT_EQ(r.right - r.left, (c.cx * 6 + 2) / 4) << win::WideToUtf8(c.id);
    EXPECT_EQ(r.bottom - r.top, (c.cy * 13 + 4) / 8) << win::WideToUtf8(c.id);
    EXPECT_EQ(r.left - window.left, (c.x * 6 + 2) / 4) << win::WideToUtf8(c.id);
  }
  CComBSTR caption;
  dialog_->Window()->get_Caption(&caption);
  EXPECT_EQ(std::wstring(caption), L"RDB文件解压/打包工具");
  EXPECT_TRUE(Log().empty());
}

// The steps share one dialog and build on each other: typing a folder names the output, and
// dropping a package names the unpack folder.
TEST_F(DlgConvertRDB, FieldsFollowEachOther) {
  Open();
  TypeInto(L"1007", "/data/skin");
  EXPECT_EQ(Text(L"1005"), L"/data/skin.rdb");
  TypeInto(L"1001", "typed");  // read-only: typing changes nothing
  EXPECT_EQ(Text(L"1001"), L"");
  fs::create_directories(P("folder"));
  WriteFile(P("pkg.rdb"), "x");
  // Two names are dropped, and only the first may count.
  Drop(L"1001", {P("pkg.rdb"), P("other.rdb")});
  EXPECT_EQ(Text(L"1001"), win::Utf8ToWide(P("pkg.rdb")));
  EXPECT_EQ(Text(L"1003"), win::Utf8ToWide(P("pkg")));  // the package path without its extension

  // Drops by mode: 1001 takes ".rdb" names only (case counts), 1003 and 1007 folders only.
  const struct {
    const wchar_t* id;
    std::string name;
    bool taken;
  } drops[] = {
      {L"1001", P("UPPER.RDB"), false}, {L"1001", P("folder"), false},   {L"1001", P("noext"), false},
      {L"1003", P("pkg.rdb"), false},   {L"1003", P("folder"), true},    {L"1007", P("missing"), false},
      {L"1007", P("folder"), true},     {L"1001", P("second.rdb"), true},
  };
  // The rows run in order on the same dialog, so a refused drop is compared with what the field
  // held just before. second.rdb is taken though it was never written, since mode 2 judges the
  // name alone; "missing" is refused, since mode 1 asks the disk.
  for (const auto& d : drops) {
    const std::wstring before = Text(d.id);
    Drop(d.id, {d.name});
    EXPECT_EQ(Text(d.id), d.taken ? win::Utf8ToWide(d.name) : before) << d.name;
  }
  // The accepted drop on 1007 also renamed the output, replacing the earlier "/data/skin.rdb".
  EXPECT_EQ(Text(L"1005"), win::Utf8ToWide(P("folder") + ".rdb"));
}

// The first dialog has empty choosers, so its clicks must change nothing. The second gets fakes
// that record what they were asked and always choose.
TEST_F(DlgConvertRDB, ChoosersFillTheFieldsAndByDefaultChooseNothing) {
  Open();
  D().Click(D().Find(dialog_->GetHWnd(), L"1002"));
  D().Click(D().Find(dialog_->GetHWnd(), L"1004"));
  EXPECT_EQ(Text(L"1001"), L"");
  EXPECT_EQ(Text(L"1003"), L"");

  std::vector<std::wstring> asked;
  rdb::Choosers choosers;
  choosers.openFile = [&](const std::wstring& ext, const std::wstring& filter, const std::wstring&, std::wstring* p) {
    asked.push_back(ext + L" " + filter);
    *p = L"/chosen/a.rdb";
    return true;
  };
  choosers.saveFile = [&](const std::wstring&, const std::wstring&, const std::wstring& folder, std::wstring* p) {
    asked.push_back(L"save in " + folder);
    *p = L"/chosen/out.rdb";
    return true;
  };
  choosers.browseFolder = [&](const std::wstring& title, const std::wstring& start, std::wstring* f) {
    asked.push_back(title + L" from " + start);
    *f = L"/chosen/dir";
    return true;
  };
  Open(choosers);
  HWND h = dialog_->GetHWnd();
  D().Click(D().Find(h, L"1002"));
  EXPECT_EQ(Text(L"1001"), L"/chosen/a.rdb");
  EXPECT_EQ(Text(L"1003"), L"/chosen/a");
  // The folder proposed from the package path is only a default, which the folder chooser may
  // replace.
  D().Click(D().Find(h, L"1004"));
  EXPECT_EQ(Text(L"1003"), L"/chosen/dir");
  D().Click(D().Find(h, L"1008"));
  EXPECT_EQ(Text(L"1007"), L"/chosen/dir");
  D().Click(D().Find(h, L"1006"));
  EXPECT_EQ(Text(L"1005"), L"/chosen/out.rdb");
  // The starting folders depend on the order of the clicks: unpacking starts at "/chosen/a",
  // derived from the opened package; packing starts from nothing, as 1007 was still empty; saving
  // starts in the pack folder chosen just before.
  const std::vector<std::wstring> expect = {L"rdb RDB Files(*.rdb)|*.rdb|All Files (*.*)|*.*||",
                                            L"选择解压路径文件夹 from /chosen/a", L"选择打包路径文件夹 from ",
                                            L"save in /chosen/dir"};
  EXPECT_EQ(asked, expect);
}

// Goes through a whole round: pack a folder, unpack the result elsewhere, fail on a file that is
// no package, then fail on a missing folder.
TEST_F(DlgConvertRDB, PackAndUnpackLogTheirSteps) {
  HWND h = Open();
  D().Click(D().Find(h, L"1010"));  // nothing to pack yet: nothing happens
  D().Click(D().Find(h, L"1009"));
  EXPECT_TRUE(Log().empty());

  WriteFile(P("skin/Xtml/Main.xml"), "<main/>");
  // The drop also fills 1005 with the path of skin.rdb, which the pack then writes.
  Drop(L"1007", {P("skin")});
  D().Click(D().Find(h, L"1010"));
  ASSERT_TRUE(fs::exists(P("skin.rdb")));
  // Unpacking it into a new folder, and a file that is no package.
  Drop(L"1001", {P("skin.rdb")});
  // The drop set 1003 to the path of "skin", and the suffix makes it "skin-out", so the unpacked
  // files stay apart from the source folder.
  TypeInto(L"1003", "-out");
  D().Click(D().Find(h, L"1009"));
  // Entries are unpacked under lower-cased names, so Xtml/Main.xml comes back as xtml/main.xml.
  EXPECT_EQ(tooltest::ReadFile(P("skin-out/xtml/main.xml")), "<main/>");
  // Ten bytes are too few for the 36-byte header, so reading the package fails and the failure row
  // is logged.
  WriteFile(P("bad.rdb"), "no package");
  Drop(L"1001", {P("bad.rdb")});
  D().Click(D().Find(h, L"1009"));

  const std::vector<std::wstring> texts = {L"打包开始。", L"打包任务完成。", L"开始解包。", L"解包任务完成。",
                                           L"开始解包。", L"解包失败，请检查是否是合法RDB文件！"};
  const auto rows = Log();
  // A wrong count ends the test here, before the loop could index past the end of texts.
  ASSERT_EQ(rows.size(), texts.size());
  const std::wregex stamp(L"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].second, texts[i]) << i;
    EXPECT_TRUE(std::regex_match(rows[i].first, stamp)) << win::WideToUtf8(rows[i].first);
  }

  // A folder that is gone fails the pack.
  Drop(L"1007", {P("skin")});
  // The folder goes only after the drop, because mode 1 would refuse one that is not there.
  fs::remove_all(P("skin"));
  D().Click(D().Find(h, L"1010"));
  EXPECT_EQ(Log().back().second, L"打包任务失败！");
}

}  // namespace
