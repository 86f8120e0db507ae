// The picture file dialog: its record, the remembered folder, cancels and failures, the buffer's growth and the
// names of a selection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <testing/TestHome.h>
#include <win/text.h>

#include "CustomHead/FileDialog.h"

using win::test::FileDialogAnswer;

namespace {

// The remembered folder lives in the shared ConfigInfo store and would leak from one test into the
// next, so it is deleted before each test. Calls recorded earlier are dropped as well, which lets
// a test count its own from zero.
class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
    ASSERT_NE(store, nullptr);
    store->DeleteKey(L"FileDialog", L"strFileDialogDefaultDir");
    win::test::TakeFileDialogCalls();
  }
  // An empty script removes answers a test left unused, so the next one cannot receive them.
  void TearDown() override { win::test::ScriptFileDialog({}); }
};

}  // namespace

TEST_F(FileDialogTest, RecordAsTheDialogFillsIt) {
  CNVFileDialog dlg(L"图片文件(*.jpg;*.png)|*.jpg;*.png|", nullptr);
  // The record has to stay at offset 0 of the object: a pointer to one is also a pointer to the
  // other.
  EXPECT_EQ(static_cast<void*>(&dlg), static_cast<void*>(&dlg.m_ofn));
  EXPECT_EQ(dlg.m_ofn.lStructSize, 88u);
  EXPECT_EQ(dlg.m_ofn.nMaxFile, 26000u);
  EXPECT_EQ(dlg.m_ofn.nMaxFileTitle, 260u);
  EXPECT_EQ(dlg.m_ofn.Flags, 0x0088102Eu);
  // The record carries the address of its own dialog, so a bytewise copy of it would still point
  // at the first object.
  EXPECT_EQ(dlg.m_ofn.lCustData, reinterpret_cast<LPARAM>(&dlg));
  EXPECT_EQ(dlg.m_ofn.lpstrInitialDir, nullptr);
  EXPECT_EQ(dlg.m_ofn.lpstrDefExt, nullptr);
  EXPECT_TRUE(dlg.m_bOpenFileDialog);
  EXPECT_TRUE(dlg.m_bCenter);
  // Every "|" became a NUL: a filter that ends with "|" ends with two.
  const std::wstring filter(dlg.m_ofn.lpstrFilter, 28);
  EXPECT_EQ(filter, std::wstring(L"图片文件(*.jpg;*.png)\0*.jpg;*.png\0\0", 28));
}

TEST_F(FileDialogTest, SecondDialogStartsInTheFolderOfTheFirstPick) {
  // a.png is named by the script but never created, so the folder stays empty and rmdir can remove
  // it further down.
  const std::string dir = vocora::testing::MakeTempDir("pics");
  // The three answers are consumed in order, one for each DoModal below.
  win::test::ScriptFileDialog({{FileDialogAnswer::Pick, win::Utf8ToWide(dir + "/a.png"), 0, 0},
                               {FileDialogAnswer::Cancel, L"", 0, 0},
                               {FileDialogAnswer::Cancel, L"", 0, 0}});
  {
    CNVFileDialog first(L"p|*.png|", nullptr);
    ASSERT_EQ(first.DoModal(), 1);
    EXPECT_EQ(first.GetPathName(), CStringW(win::Utf8ToWide(dir + "/a.png").c_str()));
    // The last folder keeps its trailing slash, while the initial directory of the second dialog
    // comes without it.
    EXPECT_EQ(first.GetLastFolder(), win::Utf8ToWide(dir + "/"));
  }
  {
    CNVFileDialog second(L"p|*.png|", nullptr);
    // A std::wstring must not be built from a null pointer, hence the ASSERT before the
    // comparison.
    ASSERT_NE(second.m_ofn.lpstrInitialDir, nullptr);
    EXPECT_EQ(std::wstring(second.m_ofn.lpstrInitialDir), win::Utf8ToWide(dir));
    EXPECT_EQ(second.DoModal(), 2);
  }
  // The folder went away meanwhile: the dialog starts where the desktop likes.
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  CNVFileDialog third(L"p|*.png|", nullptr);
  // The folder is already judged in the constructor: the pointer is null before DoModal runs.
  EXPECT_EQ(third.m_ofn.lpstrInitialDir, nullptr);
  EXPECT_EQ(third.DoModal(), 2);
  std::vector<win::test::FileDialogCall> calls = win::test::TakeFileDialogCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].initialDir, L"");
  EXPECT_EQ(calls[1].initialDir, win::Utf8ToWide(dir));
  EXPECT_EQ(calls[2].initialDir, L"");
  EXPECT_EQ(calls[0].patterns, std::vector<std::wstring>{L"*.png"});
}

TEST_F(FileDialogTest, CancelAndFailureGiveTwo) {
  struct Case {
    FileDialogAnswer answer;
    DWORD error;
  };
  // A plain cancel has error 0, which is how a caller tells it from a failure, as DoModal returns
  // 2 for both. The 30000-character pick exceeds the 26000-character buffer, and its last field is
  // 0, unlike the 30000 in the growth test below.
  const Case cases[] = {
      {{FileDialogAnswer::Cancel, L"", 0, 0}, 0},
      {{FileDialogAnswer::Fail, L"", CDERR_INITIALIZATION, 0}, CDERR_INITIALIZATION},
      {{FileDialogAnswer::Pick, std::wstring(30000, L'x'), 0, 0}, FNERR_BUFFERTOOSMALL},
  };
  for (const Case& c : cases) {
    win::test::ScriptFileDialog({c.answer});
    CNVFileDialog dlg(L"p|*.png|", nullptr);
    EXPECT_EQ(dlg.DoModal(), 2);
    EXPECT_EQ(dlg.GetExtendedError(), c.error);
  }
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  // SetUp deleted the key, so finding it here would mean that a cancelled or failed dialog had
  // stored a folder.
  EXPECT_FALSE(store->GetString(L"FileDialog", L"strFileDialogDefaultDir", nullptr));
}

TEST_F(FileDialogTest, LongSelectionGrowsTheBufferToTwiceItsLength) {
  // The name has 1 + 29000 + 4 = 29005 characters, too many for the initial 26000. The scripted
  // length of 30000 then gives a buffer of 2 * 30000 = 60000.
  const std::wstring longName = L"/" + std::wstring(29000, L'n') + L".png";
  win::test::ScriptFileDialog({{FileDialogAnswer::Pick, longName, 0, 30000}});
  CNVFileDialog dlg(L"p|*.png|", nullptr);
  EXPECT_EQ(dlg.DoModal(), 1);
  EXPECT_EQ(dlg.m_ofn.nMaxFile, 60000u);
  EXPECT_EQ(std::wstring(dlg.GetPathName().GetString()), longName);
  // A selection that fits changes nothing.
  win::test::ScriptFileDialog({{FileDialogAnswer::Cancel, L"", 0, 100}});
  CNVFileDialog small(L"p|*.png|", nullptr);
  small.DoModal();
  // Growth belongs to one dialog object: a new one begins at 26000 again.
  EXPECT_EQ(small.m_ofn.nMaxFile, 26000u);
}

TEST_F(FileDialogTest, OwnerIsDisabledWhileTheDialogIsUp) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"FileDialogOwnerTest";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, L"FileDialogOwnerTest", L"owner", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  win::test::ScriptFileDialog({{FileDialogAnswer::Cancel, L"", 0, 0}});
  CNVFileDialog dlg(L"p|*.png|", owner);
  EXPECT_EQ(dlg.DoModal(), 2);
  std::vector<win::test::FileDialogCall> calls = win::test::TakeFileDialogCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The state was recorded while the dialog was up; the next check shows that the owner is enabled
  // again even after a cancel.
  EXPECT_FALSE(calls[0].ownerEnabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

TEST_F(FileDialogTest, NextPathNameOfASelection) {
  struct Case {
    const char* name;
    std::wstring buffer;  // as the dialog leaves it, NULs included
    bool multiple, explorer;
    std::vector<std::wstring> paths;
  };
  // Lengths are given explicitly because a wide string built from a plain literal would stop at
  // the first NUL. "C:\\pics\\a.png" has 13 characters, so 14 includes one NUL.
  const Case cases[] = {
      {"single", std::wstring(L"C:\\pics\\a.png\0", 14), false, true, {L"C:\\pics\\a.png"}},
      {"single with multiple selection on", std::wstring(L"C:\\pics\\a.png\0\0", 15), true, true, {L"C:\\pics\\a.png"}},
      {"folder and names", std::wstring(L"C:\\pics\0a.png\0b.jpg\0\0", 21), true, true,
       {L"C:\\pics\\a.png", L"C:\\pics\\b.jpg"}},
      {"folder with a separator", std::wstring(L"/home/u/\0a.png\0\0", 16), true, true, {L"/home/u/a.png"}},
      {"drive and network names stay", std::wstring(L"C:\\pics\0D:\\x.png\0\\\\srv\\y.png\0\0", 30), true, true,
       {L"D:\\x.png", L"\\\\srv\\y.png"}},
      {"blank-separated without explorer", std::wstring(L"C:\\pics a.png b.png\0", 20), true, false,
       {L"C:\\pics\\a.png", L"C:\\pics\\b.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CNVFileDialog dlg(L"p|*.png|", nullptr);
    std::vector<wchar_t> buffer(c.buffer.begin(), c.buffer.end());
    // Two more NULs keep a search for the end of the list inside the buffer.
    buffer.resize(buffer.size() + 2, 0);
    dlg.m_ofn.lpstrFile = buffer.data();
    // The flags are replaced, not added to, so the dialog's defaults cannot influence how the
    // buffer is split.
    dlg.m_ofn.Flags = (c.multiple ? OFN_ALLOWMULTISELECT : 0) | (c.explorer ? OFN_EXPLORER : 0);
    std::vector<std::wstring> got;
    // GetNextPathName advances pos and makes it null after the last name; the limit of 10 ends the
    // loop should that never happen.
    for (LPCWSTR pos = dlg.GetStartPosition(); pos && got.size() < 10;)
      got.push_back(dlg.GetNextPathName(pos).GetString());
    EXPECT_EQ(got, c.paths);
  }
}
