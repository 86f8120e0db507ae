// The programs the client starts from its program folder, replaced by fakes that write down their argument
// vector: the updater of CallAppUpgrade and the new launcher of a change of user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <CantixCommon/MelodexVersion.h>
#include <CantixInterface_Common.h>
#include <win/text.h>
#include <win/window.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HBHost/AppUpgrade.h"
#include "HBHost/CantixStartup.h"
#include "HBHost/ClientWindows.h"
#include "HBHost/GlobalCommonClass.h"
#include "HBHost/IStatusMgrHost.h"
#include "HBHost/MainMenu.h"
#include "HBHost/UserLoginInfo.h"
#include "LogCapture.h"
#include "ReportTestSupport.h"
#include "testing/TestHome.h"

namespace {

// The tests point the client's program folder at a fresh temporary directory, put shell scripts
// there under the names of the programs the client starts, and trigger a client action. A script
// records its arguments in <name>.argv beside itself, and Argv reads that record back. Fake has to
// come before the action and Argv after it, because the started process writes on its own time.
// The record outlives a start, so a test that starts one program twice must delete it in between.
class FakePrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = vocora::testing::MakeTempDir("bin");
    SetClientProgramFolderForTesting(win::Utf8ToWide(folder_));
  }
  void TearDown() override { SetClientProgramFolderForTesting(L""); }

  // A program of the folder that writes its argument vector, one per line, to <name>.argv when it starts.
  void Fake(const std::string& name) {
    const std::string path = folder_ + "/" + name;
    // The script writes to .tmp and renames it last, so a reader finds either no .argv or a
    // complete one. The single quotes let the folder path contain spaces. The unnamed stream
    // closes at the end of this statement, so the script is fully written before it can be
    // started.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << path
                        << ".tmp' && mv '" << path << ".tmp' '" << path << ".argv'\n";
    // A newly written file has no execute permission, and without it the start would fail.
    chmod(path.c_str(), 0755);
  }
  // The vector the fake wrote, waiting for the process to get there; empty when it never did.
  std::vector<std::string> Argv(const std::string& name) {
    const std::string file = folder_ + "/" + name + ".argv";
    // 1000 tries with 10 ms pauses give the process about ten seconds; a record that is already
    // there returns at once.
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(file);
      if (in) {
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
          lines.push_back(line);
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  std::string folder_;
};

HWND MakeMainWindow() {
  // A window class name can be registered only once per process, so the static keeps the atom for
  // later calls.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = L"UpgradeTestMain";
    return RegisterClassExW(&wc);
  }();
  EXPECT_NE(atom, 0);
  return CreateWindowExW(0, L"UpgradeTestMain", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(FakePrograms, TheUpdaterGetsItsModeTheDeviceIdTheVersionAndTheMainWindow) {
  Fake("VocoraUp");
  const HWND main = MakeMainWindow();
  ClientWindows::SetMainWnd(main);
  ASSERT_TRUE(melodex::InitVersionInfo(nullptr));
  const std::string guid = win::WideToUtf8(GetGUID());
  ASSERT_FALSE(guid.empty());
  // These arguments are the same in both modes and follow the mode in this order. The window
  // handle is cut to 32 bits and written in decimal: 0x10010 becomes hWnd=65552.
  const std::vector<std::string> tail = {
      "guid=" + guid, "ver=" + std::to_string(melodex::GetAppVersion()),
      "build_ver=" + std::to_string(melodex::GetAppVersionBuildNo()),
      "hWnd=" + std::to_string(static_cast<unsigned>(reinterpret_cast<uintptr_t>(main)))};

  struct Case {
    int type;
    const char* mode;
  } cases[] = {{1, "/force"}, {0, "/manual"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Without this, the /manual round would at once read the record left by the /force round.
    std::remove((folder_ + "/VocoraUp.argv").c_str());
    ASSERT_EQ(CallAppUpgrade(c.type), S_OK);
    std::vector<std::string> expected = {folder_ + "/VocoraUp", c.mode};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(Argv("VocoraUp"), expected);
  }
  // The registered handle is cleared before the window goes, so ClientWindows is not left with a
  // destroyed one.
  ClientWindows::SetMainWnd(nullptr);
  DestroyWindow(main);
}

TEST_F(FakePrograms, AnUnknownTypeStartsNothingAndAMissingUpdaterFails) {
  Fake("VocoraUp");
  EXPECT_EQ(CallAppUpgrade(2), E_INVALIDARG);
  EXPECT_EQ(CallAppUpgrade(-1), E_INVALIDARG);
  // Type 1 is valid, so with the script gone the call fails at the start itself, giving E_FAIL
  // instead of E_INVALIDARG.
  std::remove((folder_ + "/VocoraUp").c_str());
  LogCapture log;
  EXPECT_EQ(CallAppUpgrade(1), E_FAIL);
  EXPECT_TRUE(log.HasPart(L"VocoraUp\" /force guid=")) << "the failed start is logged with its command line";
  // The file is opened directly because Argv would wait its full ten seconds for a record that
  // should not exist.
  std::ifstream none(folder_ + "/VocoraUp.argv");
  EXPECT_FALSE(none) << "the invalid types started nothing";
}

TEST_F(FakePrograms, AChangeOfUserStartsANewLauncherAndRunsTheExitPath) {
  Fake("Vocora");
  LogCapture log;
  CCantixUILoginMng* mng = CCantixUILoginMng::GetInstance();
  mng->Create();
  // The click below needs the main window that Create has set up.
  ASSERT_TRUE(ClientWindows::GetMainWnd());
  CMainMenu::GetInstance()->OnHBEvent_MainMenuClick(CComBSTR(kMenuChangeUser));
  EXPECT_EQ(Argv("Vocora"), (std::vector<std::string>{folder_ + "/Vocora", "/changeUser"}));
  EXPECT_EQ(mng->m_CurWndType, 0);
  EXPECT_TRUE(log.Has(L"Vocora step: windows hidden"));
  EXPECT_TRUE(log.Has(L"Vocora step: destroy timer armed"));
}

// Exit and change of user both leave the session: the logout report goes out for a logged-in user only, with
// the user's id, and the login side hears of the exit alone.
TEST_F(FakePrograms, LeavingThroughTheMenuReportsTheLogoutOfALoggedInUser) {
  Fake("Vocora");
  auto* status = static_cast<IStatusMgrHost*>(
      GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  ASSERT_TRUE(status);
  struct Case {
    const wchar_t* item;
    const wchar_t* uid;
    bool logout;
  } cases[] = {
      {kMenuExit, L"u42", true},
      {kMenuExit, L"", false},
      {kMenuChangeUser, L"u43", true},
      {kMenuChangeUser, L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(std::wstring(c.item) + L" uid " + c.uid));
    UserLoginInfo info;
    info.strUid = c.uid;
    status->put_UserLoginInfo(info);
    // The result is dropped on purpose: calls recorded before the click, such as during the user
    // change above, must not count towards this case.
    reporttest::TakeLibraryCalls();
    CMainMenu::GetInstance()->OnHBEvent_MainMenuClick(CComBSTR(c.item));
    int logouts = 0;
    for (const reporttest::LibraryCall& call : reporttest::TakeLibraryCalls()) {
      bool isLogout = false, withUid = false;
      // The fields may come in any order, so both flags are gathered over the whole call before
      // the uid is judged.
      for (const auto& [key, value] : call.fields) {
        isLogout |= key == L"cmd" && value == L"logout";
        withUid |= key == L"uid" && value == c.uid;
      }
      if (isLogout) {
        ++logouts;
        EXPECT_TRUE(withUid);
      }
    }
    // The exact count also catches a double report: u42 must give one logout, an empty uid none.
    EXPECT_EQ(logouts, c.logout ? 1 : 0);
    EXPECT_EQ(CCantixUILoginMng::GetInstance()->m_CurWndType, 0);
  }
}

}  // namespace
