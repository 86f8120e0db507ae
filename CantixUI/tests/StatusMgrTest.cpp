/*
 * Drives the status manager through its host interface and checks what each setter, getter and
 * save leaves behind. The fixture throws the process-wide manager away before every case and makes
 * another, so values put by one case do not leak into the next. Options text goes in through an
 * encrypted file, and the shared store is used to delete that file or read it back. Persistence is
 * proved by a second process: one case saves and then runs the peer case, which does nothing
 * unless an environment variable is set.
 */
#include <CantixCommon/EncryptFileApi.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <HBHost/IStatusMgrHost.h>
#include <gtest/gtest.h>
#include <testing/TestHome.h>
#include <win/clock.h>
#include <win/thread.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// The cast checks nothing at run time, so the object registered under this name has to be an
// IConfigInfo.
IConfigInfo* Store() {
  return static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
}

std::wstring OptionsPath() {
  return std::wstring(melodex::GetAppDataFolder().GetString()) + L"CantixOpt.dat";
}

// Each case starts from a manager made afresh (the options file as the store holds it).
class StatusMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    // CreateStatusMgrHost hands back the existing manager if there is one, so without this call
    // the old values would still be there.
    DestroyStatusMgrHost();
    ASSERT_EQ(CreateStatusMgrHost(&mgr), 1);
  }
  void TearDown() override { DestroyStatusMgrHost(); }
  // The options file with the given text, and a manager that reads it.
  void Reload(const std::wstring* options) {
    // The manager goes before the file changes and is made again afterwards, so that it loads the
    // new text. Any pointer taken from mgr before a Reload is stale.
    DestroyStatusMgrHost();
    // Null means no options file at all, which is not the same as a file with empty text.
    if (options)
      melodex::WriteEncryptBufToFile(OptionsPath().c_str(), *options);
    else
      Store()->DeleteKey(L"DOMAIN_GLOBAL", L"CantixOpt.dat");
    // A failure here ends only Reload, not the case that called it.
    ASSERT_EQ(CreateStatusMgrHost(&mgr), 1);
  }
  IStatusMgrHost* mgr = nullptr;
};

}  // namespace

TEST_F(StatusMgr, DefaultsAndOutValuesLeftAloneWhenThereIsNothingToGive) {
  Reload(nullptr);
  IStatusMgrHost* same = nullptr;
  ASSERT_EQ(CreateStatusMgrHost(&same), 1);
  EXPECT_EQ(same, mgr) << "one manager per process";
  // -7 is no expected answer, so a getter that reports success without writing shows up.
  int n = -7;
  EXPECT_EQ(mgr->get_AudioCaptureFilter(&n), S_OK);
  EXPECT_EQ(n, 10) << "reverb 10";
  EXPECT_EQ(mgr->get_ContinueRecWhenMinimize(&n), S_OK);
  EXPECT_EQ(n, 1);
  n = -7;
  EXPECT_EQ(mgr->get_ShowRecMinimizeMsg(&n), S_OK);
  EXPECT_EQ(n, 1);
  // A value that was never put answers S_FALSE and leaves the caller's variable as it was. A null
  // pointer is E_POINTER even when there is no value to give.
  for (auto get : {&IStatusMgrHost::get_SessionValue1, &IStatusMgrHost::get_SessionValue2,
                   &IStatusMgrHost::get_SessionValue3, &IStatusMgrHost::get_EnableEarBack}) {
    n = -7;
    EXPECT_EQ((mgr->*get)(&n), S_FALSE);
    EXPECT_EQ(n, -7);
    EXPECT_EQ((mgr->*get)(nullptr), E_POINTER);
  }
  float f = -1.5f;
  EXPECT_EQ(mgr->get_AudioCaptureVolumn(&f), S_FALSE);
  EXPECT_EQ(mgr->get_BkgMusicVolumn(&f), S_FALSE);
  EXPECT_EQ(f, -1.5f);
  // Strings behave differently from the numbers above: with nothing stored the getter still
  // answers S_OK and overwrites the text with an empty one.
  CString text = L"kept";
  EXPECT_EQ(mgr->get_LastHost(&text), S_OK);
  EXPECT_EQ(text, L"") << "no host stored yet";
  text = L"kept";
  EXPECT_EQ(mgr->get_VideoCaptureDeviceName(&text), S_OK);
  EXPECT_EQ(text, L"");
  UserLoginInfo login;
  login.strUid = L"x";
  EXPECT_EQ(mgr->get_UserLoginInfo(&login), S_OK);
  EXPECT_EQ(login.strUid, L"") << "nobody is logged in";
  EXPECT_EQ(login.nOpenType, 0);
  CString dir;
  EXPECT_EQ(mgr->get_RecordTempDir(&dir), S_OK);
  EXPECT_EQ(dir, melodex::GetTempFolder() + L"RecordTemp/");
}

TEST_F(StatusMgr, ValuesAreKeptAndBroughtIntoTheirRanges) {
  EXPECT_EQ(mgr->put_AudioCaptureFilter(17), S_OK);
  EXPECT_EQ(mgr->put_AudioCaptureFilter(18), E_INVALIDARG);
  EXPECT_EQ(mgr->put_AudioCaptureFilter(9), E_INVALIDARG);
  // The two refused puts must leave the 17 in place.
  int n = 0;
  mgr->get_AudioCaptureFilter(&n);
  EXPECT_EQ(n, 17);
  struct {
    // Volumes are clamped to 0..2 rather than refused: 3.5 becomes 2, -0.5 becomes 0 and infinity
    // becomes 2. The finite inputs are exact in binary, so plain equality is enough.
    float put, got;
  } volumes[] = {{1.25f, 1.25f}, {2.0f, 2.0f}, {3.5f, 2.0f}, {-0.5f, 0.0f}, {INFINITY, 2.0f}};
  for (const auto& v : volumes) {
    float f = -9;
    EXPECT_EQ(mgr->put_AudioCaptureVolumn(v.put), S_OK);
    EXPECT_EQ(mgr->get_AudioCaptureVolumn(&f), S_OK);
    EXPECT_EQ(f, v.got) << v.put;
    EXPECT_EQ(mgr->put_BkgMusicVolumn(v.put), S_OK);
    EXPECT_EQ(mgr->get_BkgMusicVolumn(&f), S_OK);
    EXPECT_EQ(f, v.got) << v.put;
  }
  // NaN has no order relative to 0 or 2 and cannot be clamped, so it is refused.
  EXPECT_EQ(mgr->put_BkgMusicVolumn(NAN), E_INVALIDARG);

  // Six different texts, so two properties sharing one field would be noticed.
  const CString names[] = {L"mic \u9ea6\u514b\u98ce", L"{0.0.1.00000000}.{a}", L"speakers", L"{b}", L"cam", L"{c}"};
  mgr->put_AudioCaptureDeviceName(names[0]);
  mgr->put_AudioCaptureDeviceID(names[1]);
  mgr->put_AudioRenderDeviceName(names[2]);
  mgr->put_AudioRenderDeviceID(names[3]);
  mgr->put_VideoCaptureDeviceName(names[4]);
  mgr->put_VideoCaptureDeviceID(names[5]);
  CString got[6];
  mgr->get_AudioCaptureDeviceName(&got[0]);
  mgr->get_AudioCaptureDeviceID(&got[1]);
  mgr->get_AudioRenderDeviceName(&got[2]);
  mgr->get_AudioRenderDeviceID(&got[3]);
  mgr->get_VideoCaptureDeviceName(&got[4]);
  mgr->get_VideoCaptureDeviceID(&got[5]);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(got[i], names[i]) << i;

  UserLoginInfo login;
  login.strUid = L"10001";
  login.strNick = L"\u5531\u5c06";
  login.nOpenType = 1;
  login.nIsAnchor = 1;
  login.m_uin = L"42";
  EXPECT_EQ(mgr->put_UserLoginInfo(login), S_OK);
  // The manager must hold its own copy; changing the caller's struct later may not reach it.
  login.strUid = L"changed after the put";
  UserLoginInfo back;
  EXPECT_EQ(mgr->get_UserLoginInfo(&back), S_OK);
  EXPECT_EQ(back.strUid, L"10001");
  EXPECT_EQ(back.strNick, L"\u5531\u5c06");
  EXPECT_EQ(back.nOpenType, 1);
  EXPECT_EQ(back.m_uin, L"42");
  mgr->put_SessionText(L"003abcd");
  CString mid;
  mgr->get_SessionText(&mid);
  EXPECT_EQ(mid, L"003abcd");
}

TEST_F(StatusMgr, ConfigurationValuesAndAMissingKey) {
  StatusConfigMap config = {{"PcConfig", {{"ReportChannel", "7"}, {"FeedbackUrl", "http://f/"}}},
                            {"Upload", {{"BackupIp0", "1.2.3.4,5.6.7.8"}}}};
  EXPECT_EQ(mgr->put_ConfigMap(config), S_OK);
  StatusConfigMap back;
  EXPECT_EQ(mgr->get_ConfigMap(&back), S_OK);
  EXPECT_EQ(back, config);
  std::string value = "stale";
  EXPECT_EQ(mgr->get_ConfigValue("PcConfig", "ReportChannel", &value), S_OK);
  EXPECT_EQ(value, "7");
  // On failure the out string is cleared, unlike the integer getters, which leave it alone.
  value = "stale";
  EXPECT_EQ(mgr->get_ConfigValue("PcConfig", "frequency", &value), E_FAIL);
  EXPECT_EQ(value, "");
  value = "stale";
  EXPECT_EQ(mgr->get_ConfigValue("NoSuchDomain", "ReportChannel", &value), E_FAIL);
  EXPECT_EQ(value, "");
  // The key exists here, so the null pointer alone causes the error.
  EXPECT_EQ(mgr->get_ConfigValue("PcConfig", "ReportChannel", nullptr), E_POINTER);
}

TEST_F(StatusMgr, TheWebKeyIsValidWhileItsLifetimeLasts) {
  win::ManualClock& clock = win::InstallManualClock(1000000);
  // The lifetime is in seconds, tick and now in milliseconds. A key fetched at 1000000 for 7200 s
  // ends at 8200000: valid at 8199999, invalid at 8200000. Tick 0 means never fetched; by age
  // alone, 1000 s of 7200, that row would pass. In the wrap row 0x1100 = 4352 ms have gone by,
  // although the low 32 bits of now are smaller than tick.
  struct Case {
    const char* what;
    const wchar_t* key;
    ULONG expire;
    ULONG tick;
    uint64_t now;
    BOOL valid;
  } cases[] = {
      {"fresh", L"wk", 7200, 1000000, 1000000, TRUE},
      {"a moment before it ends", L"wk", 7200, 1000000, 1000000 + 7200 * 1000 - 1, TRUE},
      {"at its end", L"wk", 7200, 1000000, 1000000 + 7200 * 1000, FALSE},
      {"no key", L"", 7200, 1000000, 1000000, FALSE},
      {"never fetched", L"wk", 7200, 0, 1000000, FALSE},
      {"fetched before the tick count wrapped", L"wk", 7200, 0xFFFFF000u, 0x100000100ull, TRUE},
      {"no lifetime", L"wk", 0, 1000000, 1000000, FALSE},
  };
  for (const Case& c : cases) {
    clock.Reset(c.now);
    EXPECT_EQ(mgr->put_WebKey(c.key, c.expire, 3600, c.tick), S_OK);
    EXPECT_EQ(mgr->is_webkey_valid(), c.valid) << c.what;
  }
  // These are the values of the table's last row; a row added after it changes what is expected
  // here.
  UserLoginInfo login;
  mgr->get_UserLoginInfo(&login);
  EXPECT_EQ(login.strWebKey, L"wk");
  EXPECT_EQ(login.ulWebKeyExpireTime, 0u);
  EXPECT_EQ(login.ulWebKeyExpireRequestInterval, 3600u);
  EXPECT_EQ(login.ulLastWebKeyTick, 1000000u);
  // Takes the manual clock out again so that later cases do not run on it.
  win::SetClock(nullptr);
}

TEST_F(StatusMgr, PersistedValuesSurviveANewProcessAndSessionValuesDoNot) {
  Reload(nullptr);
  mgr->put_AudioCaptureVolumn(1.5f);
  mgr->put_BkgMusicVolumn(0.25f);
  mgr->put_EnableEarBack(1);
  mgr->put_ContinueRecWhenMinimize(0);
  mgr->put_ShowRecMinimizeMsg(0);
  mgr->put_LastHost(L"http://dl2.vocora.invalid/");
  mgr->put_SessionValue1(3);
  mgr->put_SessionValue2(1);
  mgr->put_SessionValue3(5);
  mgr->put_AudioCaptureFilter(12);
  mgr->put_AudioCaptureDeviceName(L"mic");
  mgr->put_SessionText(L"003abcd");
  ASSERT_EQ(mgr->SaveData(), S_OK);
  wchar_t* stored = nullptr;
  ASSERT_TRUE(Store()->GetString(L"DOMAIN_GLOBAL", L"CantixOpt.dat", &stored)) << "the file lives in the store";
  EXPECT_NE(std::wstring(stored).find(L"http://dl2.vocora.invalid/"), std::wstring::npos);
  Store()->FreeString(stored);
  // Set before the child starts, which inherits it. Without it the peer would skip, and a skipped
  // case is no failure, so nothing would have been checked.
  setenv("VOCORA_STATUS_PEER", "1", 1);
  EXPECT_EQ(vocora::testing::RunOwnCase("StatusMgrPeer.NewProcess"), 0);
  unsetenv("VOCORA_STATUS_PEER");
}

// A plain TEST without the fixture, so it creates and destroys the manager itself.
TEST(StatusMgrPeer, NewProcess) {
  if (!getenv("VOCORA_STATUS_PEER"))
    GTEST_SKIP() << "runs only as the second process of the persistence case";
  IStatusMgrHost* mgr = nullptr;
  ASSERT_EQ(CreateStatusMgrHost(&mgr), 1);
  float f = 0;
  EXPECT_EQ(mgr->get_AudioCaptureVolumn(&f), S_OK);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(mgr->get_BkgMusicVolumn(&f), S_OK);
  EXPECT_EQ(f, 0.25f);
  int n = -7;
  EXPECT_EQ(mgr->get_EnableEarBack(&n), S_OK);
  EXPECT_EQ(n, 1);
  mgr->get_ContinueRecWhenMinimize(&n);
  EXPECT_EQ(n, 0);
  mgr->get_ShowRecMinimizeMsg(&n);
  EXPECT_EQ(n, 0);
  CString host;
  mgr->get_LastHost(&host);
  EXPECT_EQ(host, L"http://dl2.vocora.invalid/");
  for (auto get :
       {&IStatusMgrHost::get_SessionValue1, &IStatusMgrHost::get_SessionValue2, &IStatusMgrHost::get_SessionValue3}) {
    n = -7;
    EXPECT_EQ((mgr->*get)(&n), S_FALSE);
    EXPECT_EQ(n, -7);
  }
  mgr->get_AudioCaptureFilter(&n);
  EXPECT_EQ(n, 10) << "the reverb is a default, not a stored value";
  CString text = L"x";
  mgr->get_AudioCaptureDeviceName(&text);
  EXPECT_EQ(text, L"");
  mgr->get_SessionText(&text);
  EXPECT_EQ(text, L"");
  DestroyStatusMgrHost();
}

TEST_F(StatusMgr, AnOptionsFileFromElsewhereIsReadWithinBounds) {
  // Numbers outside the range are clamped on loading just as in a put: 5 reads as 2 and -1e9 as 0.
  const std::wstring outOfRange =
      L"<CantixOpt><AudioCaptureVolumn>5</AudioCaptureVolumn><BkgMusicVolumn>-1e9</BkgMusicVolumn>"
      L"<EnableEarBack>zero</EnableEarBack><LastHost>h</LastHost></CantixOpt>";
  Reload(&outOfRange);
  float f = 0;
  mgr->get_AudioCaptureVolumn(&f);
  EXPECT_EQ(f, 2.0f);
  mgr->get_BkgMusicVolumn(&f);
  EXPECT_EQ(f, 0.0f);
  int n = -7;
  EXPECT_EQ(mgr->get_EnableEarBack(&n), S_FALSE) << "a value that is no number is dropped";
  // The text breaks off inside an element, so even the 1 already read is not taken and the
  // defaults stand.
  const std::wstring broken = L"<CantixOpt><AudioCaptureVolumn>1";
  Reload(&broken);
  EXPECT_EQ(mgr->get_AudioCaptureVolumn(&f), S_FALSE);
  // n is still -7 from the S_FALSE above, so the 1 can only come from this getter.
  mgr->get_ShowRecMinimizeMsg(&n);
  EXPECT_EQ(n, 1);
}

TEST_F(StatusMgr, ManyThreadsPutAndGetAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        mgr->put_SessionValue1(i);
        mgr->put_BkgMusicVolumn(float(i % 3));
        UserLoginInfo login;
        login.strUid = L"u";
        mgr->put_UserLoginInfo(login);
        mgr->get_UserLoginInfo(&login);
        std::string value;
        mgr->get_ConfigValue("PcConfig", "frequency", &value);
        float f;
        mgr->get_BkgMusicVolumn(&f);
        // One thread saves at i = 0, 50, 100 and 150 while the others keep changing values.
        if (t == 0 && i % 50 == 0)
          mgr->SaveData();
      }
    });
  for (auto& t : threads)
    t.join();
  int n = -1;
  EXPECT_EQ(mgr->get_SessionValue1(&n), S_OK);
  // Each thread's last put is 199, so whichever thread finishes last, 199 remains.
  EXPECT_EQ(n, 199);
}
