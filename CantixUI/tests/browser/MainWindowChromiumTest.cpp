// The client's first road in headless chromium with the stand-in: the login manager shows the login window on the
// scan-login page, its button signs the demo user in (the web key from the stand-in), the main window comes up on
// the demo pages, and the song page's StartCantix opens the record-song dialog on that song.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include <CantixHBWrapper/Browser/BrowserFrame.h>
#include <CantixHBWrapper/Browser/IECompProxy.h>
#include <HBHost/CantixStartup.h>
#include <HBHost/IStatusMgrHost.h>

#include <windows/CantixAppScanLoginDlg.h>
#include "CantixInterface_Common.h"
#include "RecordTestSupport.h"

namespace record_test {
namespace {

// Chromium works in real time and the machine may be loaded: each wait ends on its event, the bound only keeps a
// broken run from hanging.
constexpr int kHangGuardMs = 90000;

class MainWindowInChromium : public RecordTest {
 protected:
  void SetUp() override {
    unsetenv("VOCORA_JRCLIENT");
    RecordTest::SetUp();
    if (HasFatalFailure())
      return;
    SetInterfaceLibraryFolderForTesting(L"");
    CIECompProxy::ResetProcessStateForTesting();
    status_->put_UserLoginInfo(UserLoginInfo());  // nobody signed in yet
    ASSERT_TRUE(CCantixCommandLineInfo::GetInstance()->Init());
  }
  void TearDown() override {
    CCantixCommandLineInfo::GetInstance()->Release();
    RecordTest::TearDown();
  }
  bool Wait(const std::function<bool()>& done) {
    return Until([&] {
      driver_->Pump();
      return done();
    }, kHangGuardMs);
  }
  // The browser reported a finished page whose address holds `part`.
  bool PageDone(const std::wstring& part) {
    for (const std::wstring& line : trace_->Texts())
      if (line.find(L"CNVPWHBCustomIE::DocumentComplete") != std::wstring::npos &&
          line.find(part) != std::wstring::npos)
        return true;
    return false;
  }
  bool Served(const std::string& path) {
    for (const Json::Value& entry : Requests())
      if (entry["path"].asString() == path)
        return true;
    return false;
  }
};

TEST_F(MainWindowInChromium, TheLoginPageSignsTheDemoUserInAndTheSongPageOpensTheRecordDialog) {
  CCantixUILoginMng* mng = CCantixUILoginMng::GetInstance();
  mng->Create();
  CCantixDlg* main = mng->GetMainWnd();
  CCantixAppScanLoginDlg* login = mng->GetLoginWnd();
  ASSERT_NE(login, nullptr);
  ASSERT_TRUE(login->IsWindow());
  ASSERT_NE(main->LayoutWindow(), nullptr);
  EXPECT_FALSE(main->IsLayoutShown()) << "the login window comes first";

  ASSERT_TRUE(Wait([&] { return PageDone(L"/pc_login"); })) << "the scan-login page in chromium";
  EXPECT_TRUE(Served("/pc_login"));
  // The page's button, pressed as the journey's harness presses it.
  ASSERT_NE(login->Frame(), nullptr);
  login->Frame()->execJScript(L"vocoraClick", L"{\"id\":\"demo-login\"}");
  ASSERT_TRUE(Wait([&] { return mng->m_CurWndType == 9; })) << "the demo user signed in";
  UserLoginInfo signedIn;
  status_->get_UserLoginInfo(&signedIn);
  EXPECT_EQ(signedIn.strMuid, login_.strMuid);
  EXPECT_EQ(signedIn.strOpenKey, login_.strOpenKey);
  EXPECT_FALSE(signedIn.strWebKey.IsEmpty());
  EXPECT_TRUE(Served("/fcgi-bin/fcg_login_web"));
  EXPECT_TRUE(login->GetHidden());
  EXPECT_TRUE(main->IsLayoutShown());

  // The main window's first tab: the stand-in's song page.
  ASSERT_TRUE(Wait([&] { return PageDone(L"/pcclient/suggest.html"); })) << "the demo song page";
  IPageFrameSeam* songs = main->TabFrame(0);
  ASSERT_NE(songs, nullptr);
  songs->ExecJScript(L"vocoraClick", L"{\"id\":\"sing-demo1\"}");
  ASSERT_TRUE(Wait([&] { return main->RecordDlg() && main->RecordDlg()->GetFrame() != 0; }))
      << "StartCantix opened the record-song dialog";
  EXPECT_EQ(main->RecordDlg()->GetMid(), CStringW(kMid));
  EXPECT_TRUE(Wait([&] { return Served("/fcgi-bin/fcg_song_info"); })) << "the song road reaches the service";

  // The exit path ends the loop with 0.
  mng->ShowLoginWnd(0);
  EXPECT_FALSE(login->IsWindow());
  EXPECT_EQ(ClientMessageLoop(main), 0);
}

}  // namespace
}  // namespace record_test
