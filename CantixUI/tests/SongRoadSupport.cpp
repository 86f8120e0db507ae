/*
 * Catches what is posted to a test window, turns raw record pointers into owned copies and keeps
 * them in a list for the tests to query. A map from window handle to recorder links the static
 * window procedure to its object. Messages reach that list only when the thread dispatches them,
 * so tests wait through the pump functions instead of sleeping. Further helpers run one case in a
 * child process and reap it. The fixture starts the service before it seeds the client's settings
 * from the service's ports, then logs in and moves the request mark past its own setup.
 */
#include <LiveShow/CXAVSDKWrapper.h>
#include "SongRoadSupport.h"

#include <CantixCommon/CUtil.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixDataMgr/CantixDataRecords.h>
#include <HBHost/GlobalCommonClass.h>
#include <protocol/CdnInfo.h>
#include <protocol/ProtocolRecords.h>
#include <protocol/ProtocolSongInfo.h>
#include <protocol/ProtocolText.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <win/clock.h>
#include <win/text.h>
#include <win/thread.h>

namespace songroad_test {

namespace {

const wchar_t kRecorderClass[] = L"SongRoadMessageRecorder";

// Made on first use and kept without a lock, so recorders must be created, pumped and destroyed on
// one thread.
std::map<HWND, MessageRecorder*>& Recorders() {
  static std::map<HWND, MessageRecorder*> recorders;
  return recorders;
}

// Takes the record of a known message: a copy is kept, the record is freed as its receiver frees it.
template <class T>
std::any Take(T* record) {
  // A null record gives an empty any, on which Posted::As throws std::bad_any_cast. T must be the
  // type the sender allocated, because the delete below goes through it.
  if (!record)
    return std::any();
  T copy = *record;
  delete record;
  return copy;
}

// The message decides which parameter holds the record and what type it has, and for some the code
// in wParam decides whether there is a record at all. A wrong pairing would delete something that
// is not that object.
std::any TakeRecord(UINT msg, WPARAM wParam, LPARAM lParam, bool roomWindow) {
  // Has to come before the switch: there the same number is taken as a CdnInfo, and a heartbeat
  // would be copied and freed as the wrong type.
  if (roomWindow && msg == WM_PROTOCOL_HEARTBEAT)
    return Take(reinterpret_cast<HeartBeatInfo*>(lParam));
  switch (msg) {
    case WM_ON_LOGIN:
    case WM_ON_LOGOUT:
      // Here 1 means that lParam is a record, while the push and record-stop messages below use 0
      // for that. With another code lParam is left untouched.
      if (wParam == 1)
        return Take(reinterpret_cast<XAVSDKErrorInfo*>(lParam));
      return std::any();
    case WM_ON_PUSH_START:
      if (wParam == 0)
        return Take(reinterpret_cast<talkcore::TLKStreamRsp*>(lParam));
      return std::any();
    case WM_ON_RECORD_STOP:
      if (wParam == 0)
        return Take(reinterpret_cast<std::string*>(lParam));
      return std::any();
    case WM_ON_SONG_DOWNLOAD_START:
    case WM_ON_SONG_DOWNLOAD_PROGRESS:
      // The progress record travels in wParam, so Posted::Code() is no result code for these two
      // messages.
      return Take(reinterpret_cast<SongDownloadProgress*>(wParam));
    case WM_ON_SONG_DOWNLOAD_END:
    case WM_PROTOCOL_SONG_INFO:
      return Take(reinterpret_cast<ProtocolSongInfo*>(lParam));
    case WM_PROTOCOL_CDN_INFO:
      return Take(reinterpret_cast<CdnInfo*>(lParam));
    case WM_PROTOCOL_DOWNLOAD_PROGRESS:
      return Take(reinterpret_cast<DownloadProgressInfo*>(lParam));
    case WM_PROTOCOL_ACCOMPANY_DONE:
    case WM_PROTOCOL_SINGER_DONE:
    case WM_PROTOCOL_ACCOMPANY_DONE2:
    case WM_PROTOCOL_SINGER_DONE2:
      return Take(reinterpret_cast<DownloadCompeteInfo*>(lParam));
    case WM_PROTOCOL_USER_FINANCE:
      return Take(reinterpret_cast<UserFinanceInfo*>(wParam));
    case WM_ON_GET_LOGIN_WEBKEY:
      return Take(reinterpret_cast<LoginWebKeyInfo*>(lParam));
    case WM_PROTOCOL_SMART_SEARCH:
      return Take(reinterpret_cast<std::vector<CStringW>*>(lParam));
    case WM_PROTOCOL_SERVER_CONF:
      return Take(reinterpret_cast<ServerConfInfo*>(lParam));
    case WM_PROTOCOL_PORTRAIT:
      return Take(reinterpret_cast<PortraitInfo*>(lParam));
    case WM_PROTOCOL_RANK:
      // The request's own record: read, never freed.
      return lParam ? std::any(*reinterpret_cast<RankInfo*>(lParam)) : std::any();
    case WM_PROTOCOL_CDN_RACE:
      return Take(reinterpret_cast<CdnRaceResult*>(lParam));
    case WM_PROTOCOL_OUTPUT_INFO:
      return Take(reinterpret_cast<OutputInfo*>(lParam));
    case WM_PROTOCOL_OUTPUT_DOWNLOAD:
      return Take(reinterpret_cast<OutputDownloadInfo*>(lParam));
    case WM_PROTOCOL_GET_ROOMINFO:
    case WM_PROTOCOL_ROOM_KICK_RETRY:
      return Take(reinterpret_cast<RoomCodeInfo*>(lParam));
    case WM_PROTOCOL_ROOM_SONG:
      // The request's own record: read, never freed.
      return wParam ? std::any(*reinterpret_cast<RoomSongInfo*>(wParam)) : std::any();
    case WM_PROTOCOL_DEVICE_SWITCH:
      return Take(reinterpret_cast<DeviceSwitchInfo*>(lParam));
    case WM_PROTOCOL_OBS_URL:
      return Take(reinterpret_cast<OBSUrlInfo*>(lParam));
    case WM_PROTOCOL_IMAGE:
      return Take(reinterpret_cast<UploadResultInfo*>(lParam));
    case 10093:  // the theme and cover window's decision: 3000 hands on the push address
      return wParam == 3000 ? Take(reinterpret_cast<OBSUrlInfo*>(lParam)) : std::any();
    // The message is still listed with its raw parameters, just without a record. A new message
    // that hands over a heap record needs its own case above, or the record leaks.
    default:
      return std::any();
  }
}

}  // namespace

MessageRecorder::MessageRecorder(bool roomWindow) : room_(roomWindow) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &MessageRecorder::WindowProc;
  wc.lpszClassName = kRecorderClass;
  WNDCLASSEXW existing{};
  // The class stays registered for the life of the process, so a second recorder finds it and
  // skips a registration that would fail.
  if (!GetClassInfoExW(nullptr, kRecorderClass, &existing))
    RegisterClassExW(&wc);
  hwnd_ = CreateWindowExW(0, kRecorderClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // Messages sent during creation come before this entry exists; WindowProc finds no recorder for
  // them and uses the default handling.
  Recorders()[hwnd_] = this;
}

MessageRecorder::~MessageRecorder() {
  // Records still queued for the window are taken (and freed) first.
  MSG msg;
  // Filtering by hwnd_ leaves other windows' messages in the queue. The map entry must still exist
  // here, otherwise WindowProc would pass these messages on and their records would leak.
  while (PeekMessageW(&msg, hwnd_, 0, 0, PM_REMOVE))
    DispatchMessageW(&msg);
  Recorders().erase(hwnd_);
  DestroyWindow(hwnd_);
}

LRESULT CALLBACK MessageRecorder::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto found = Recorders().find(hwnd);
  // Numbers below WM_USER belong to the system and are not recorded, so tests see only the
  // application's own messages.
  if (found == Recorders().end() || msg < WM_USER)
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  Posted posted;
  posted.msg = msg;
  posted.wParam = wParam;
  posted.lParam = lParam;
  // Afterwards the raw parameter may hold the address of a freed record; tests must read the copy
  // in `record`.
  posted.record = TakeRecord(msg, wParam, lParam, found->second->room_);
  found->second->messages_.push_back(std::move(posted));
  return 0;
}

std::vector<Posted> MessageRecorder::Of(UINT msg) const {
  std::vector<Posted> out;
  for (const Posted& p : messages_)
    if (p.msg == msg)
      out.push_back(p);
  return out;
}

// The pointer leads into messages_, so another recorded message or Clear() can invalidate it. Copy
// what is needed before pumping again.
const Posted* MessageRecorder::Last(UINT msg) const {
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
    if (it->msg == msg)
      return &*it;
  return nullptr;
}

// The deadline runs on steady_clock, so it still expires while a test holds the platform's clock
// still.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return done();
    MSG msg;
    bool any = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      // Checked after every message, so later ones stay queued. With two waiting and a condition
      // of Count == 1, the second is left for the next pump.
      if (done())
        return true;
    }
    // The platform's timed waits follow its clock, which a test may hold still: then wait on the real one.
    if (!any && win::GetClock().IsReal())
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    else if (!any)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void PumpFor(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The extra second keeps the time-out from ending the wait first: for 200 ms the condition turns
  // true at 200, the deadline lies at 1200.
  PumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

pid_t SpawnOwnCase(const std::string& testName, const std::vector<std::string>& env) {
  std::string filter = "--gtest_filter=" + testName;
  std::string disabled = "--gtest_also_run_disabled_tests";
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), disabled.data(), nullptr};
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e)
    entries.push_back(*e);
  entries.insert(entries.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // Pointers are taken only once `entries` is complete, since a later insertion could move the
  // strings and leave them dangling.
  for (std::string& e : entries)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number on failure, and the 0 given back then is a value
  // KillOwnCase ignores.
  return posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) == 0 ? pid : 0;
}

void KillOwnCase(pid_t pid) {
  // kill() with pid 0 would signal the caller's whole process group, so a failed spawn would
  // otherwise end the test program itself.
  if (pid <= 0)
    return;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

int WaitOwnCase(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // Tested before the deadline, so a child that has already finished still yields its exit code
    // even when time is up.
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0)
      return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      KillOwnCase(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes unchanged for exact comparison. A missing file and an empty one
  // look the same here.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

UserLoginInfo DemoUser(int which) {
  UserLoginInfo login;
  // Any number other than 2 gives user 1: DemoUser(3) has the uid "vcUser0001" and open type 0.
  const CStringW n = which == 2 ? L"0002" : L"0001";
  login.strUid = L"vcUser" + n;
  login.strMuid = L"vcMuid" + n;
  login.strOpenId = L"vcOpenId" + n;
  login.strOpenKey = L"vcOpenKey" + n;
  login.strWebKey = L"vcWebKey" + n;
  login.nOpenType = which == 2 ? 1 : 0;
  return login;
}

IStatusMgrHost* LogIn(const UserLoginInfo& login) {
  auto* status =
      static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  if (status)
    status->put_UserLoginInfo(login);
  return status;
}

void ServiceTest::SetUp() {
  service_ = std::make_unique<vocora::testing::service::ServiceStandIn>(options_);
  ASSERT_TRUE(service_->Start());
  std::string error;
  ASSERT_TRUE(vocora::testing::service::SeedClientConfig(service_->ports(), seed_, &error)) << error;
  login_ = DemoUser(1);
  status_ = LogIn(login_);
  ASSERT_NE(status_, nullptr);
  Mark();
}

void ServiceTest::TearDown() {
  // GoogleTest calls TearDown even after a failed SetUp, and a derived fixture may have failed
  // before the service was made.
  if (service_)
    service_->Stop();
}

Json::Value ServiceTest::Requests(const std::string& path) {
  Json::Value all = service_->Requests(since_);
  if (path.empty())
    return all;
  Json::Value out(Json::arrayValue);
  for (const Json::Value& entry : all)
    if (entry["path"].asString() == path)
      out.append(entry);
  return out;
}

void ServiceTest::Mark() {
  Json::Value all = service_->Requests(0);
  // A last entry with seq 7 sets since_ to 7. The empty check matters because size() is unsigned
  // and size() - 1 would wrap.
  since_ = all.empty() ? 0 : all[all.size() - 1]["seq"].asInt();
}

CStringW ServiceTest::Url(const std::string& listener) const {
  return CStringW(win::Utf8ToWide(service_->Url(listener)).c_str());
}

std::string ServiceTest::Tokens() const {
  // The token is hashed from strOpenKey, whereas the cookie below sends strWebKey under the name
  // openkey. For user 1 these are "vcOpenKey0001" and "vcWebKey0001".
  return "g_tk_openkey=" + std::to_string(HashLoginKey(login_.strOpenKey));
}

std::string ServiceTest::CookieHeader(bool withLogin) const {
  // Without a login the text ends in "; ", which an exact comparison has to include.
  std::string cookie = "ver=" + win::WideToUtf8(melodex::GetVersionValue()) + "; qua=" +
                       win::WideToUtf8(CUtil::GetQua()) + "; ";
  if (withLogin)
    cookie += "openid=" + CStringWToUtf8(login_.strOpenId) + "; openkey=" + CStringWToUtf8(login_.strWebKey);
  return cookie;
}

}  // namespace songroad_test
