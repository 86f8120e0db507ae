#include <gtest/gtest.h>

#include <CantixCommon/Log.h>

#include "AsyncAPI/AsyncApiRuntime.h"
#include "AsyncAPI/AsyncApiStore.h"
#include "AsyncAPI/CAsyncAutoDetectIEProxy.h"
#include "AsyncAPI/HostRecord.h"
#include "AsyncAPI/ProxyString.h"

#include <CantixCommon/SystemAPI.h>
#include <win/clock.h>
#include <win/thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace Util::SystemAPI;

namespace {

class MemoryStore : public AsyncApiStore {
 public:
  bool GetUInt(const wchar_t* d, const wchar_t* k, UINT* out) override {
    std::lock_guard g(lock);
    auto it = strings.find({d, k});
    if (it == strings.end())
      return false;
    *out = static_cast<UINT>(std::wcstoul(it->second.c_str(), nullptr, 10));
    return true;
  }
  bool GetString(const wchar_t* d, const wchar_t* k, std::wstring* out) override {
    std::lock_guard g(lock);
    auto it = strings.find({d, k});
    if (it == strings.end())
      return false;
    *out = it->second;
    return true;
  }
  void SetString(const wchar_t* d, const wchar_t* k, const wchar_t* v) override {
    std::lock_guard g(lock);
    strings[{d, k}] = v;
  }
  bool GetBinary(const wchar_t* d, const wchar_t* k, std::vector<uint8_t>* out) override {
    std::lock_guard g(lock);
    auto it = binaries.find({d, k});
    if (it == binaries.end())
      return false;
    *out = it->second;
    return true;
  }
  void SetBinary(const wchar_t* d, const wchar_t* k, const uint8_t* b, size_t n) override {
    std::lock_guard g(lock);
    binaries[{d, k}] = std::vector<uint8_t>(b, b + n);
  }
  bool DeleteKey(const wchar_t* d, const wchar_t* k) override {
    std::lock_guard g(lock);
    return strings.erase({d, k}) + binaries.erase({d, k}) > 0;
  }
  bool HasBinary(const wchar_t* k) {
    std::lock_guard g(lock);
    return binaries.count({L"DOMAIN_GLOBAL", k}) > 0;
  }

  std::mutex lock;
  std::map<std::pair<std::wstring, std::wstring>, std::wstring> strings;
  std::map<std::pair<std::wstring, std::wstring>, std::vector<uint8_t>> binaries;
};

// A resolver that blocks on names starting with "slow" until released, fails names starting with "fail", and
// answers every other name with 10.0.0.<first letter>.
struct TestResolver {
  std::mutex lock;
  std::condition_variable cv;
  bool released = false;
  std::map<std::string, int> calls;
  int blocked = 0;

  static TestResolver& Get() {
    static auto* r = new TestResolver;
    return *r;
  }
  static hostent* Resolve(const char* name) {
    TestResolver& r = Get();
    std::string n(name ? name : "");
    {
      std::unique_lock g(r.lock);
      r.calls[n]++;
      if (n.rfind("slow", 0) == 0) {
        r.blocked++;
        r.cv.notify_all();
        r.cv.wait(g, [&] { return r.released; });
      }
    }
    if (n.rfind("fail", 0) == 0)
      return nullptr;
    thread_local hostent h;
    thread_local char nameBuf[256];
    thread_local char addr[4];
    thread_local char* addrs[2];
    thread_local char* aliases[1];
    std::snprintf(nameBuf, sizeof nameBuf, "%s", n.c_str());
    addr[0] = 10, addr[1] = 0, addr[2] = 0, addr[3] = n.empty() ? 0 : n[0];
    addrs[0] = addr, addrs[1] = nullptr;
    aliases[0] = nullptr;
    h.h_name = nameBuf;
    h.h_aliases = aliases;
    h.h_addrtype = AF_INET;
    h.h_length = 4;
    h.h_addr_list = addrs;
    return &h;
  }
  int Calls(const std::string& n) {
    std::lock_guard g(lock);
    return calls[n];
  }
  void Release() {
    std::lock_guard g(lock);
    released = true;
    cv.notify_all();
  }
};

win::ManualClock& TestClock() {
  static auto* clock = new win::ManualClock(1000000);  // platform threads may still read it after a test
  return *clock;
}

template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

hostent MakeHost(const char* name, char last, char** addrs, char* addr, char** aliases) {
  addr[0] = 10, addr[1] = 0, addr[2] = 0, addr[3] = last;
  addrs[0] = addr, addrs[1] = nullptr;
  hostent h{};
  h.h_name = const_cast<char*>(name);
  h.h_aliases = aliases;
  h.h_addrtype = AF_INET;
  h.h_length = 4;
  h.h_addr_list = addrs;
  return h;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// "hostent2.dat" for the given names, each answered 10.0.0.<n>.
std::vector<uint8_t> StoredFile(const std::vector<std::pair<std::string, char>>& names) {
  std::vector<uint8_t> out;
  Put32(out, static_cast<uint32_t>(names.size()));
  for (const auto& [name, last] : names) {
    char addr[4];
    char* addrs[2];
    char* aliases[] = {const_cast<char*>("alias.one"), nullptr};
    hostent h = MakeHost(name.c_str(), last, addrs, addr, aliases);
    std::vector<uint8_t> rec = HostRecordToStored(&h);
    Put32(out, static_cast<uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    Put32(out, static_cast<uint32_t>(rec.size()));
    out.insert(out.end(), rec.begin(), rec.end());
  }
  return out;
}

class AsyncSystemApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first log line of a process makes the logger (store, cache root, section: milliseconds of real time);
    // make it before the ticking clock measures the waits.
    melodex::WriteLog(melodex::kLogDebug, L"AsyncSystemApi test");
    win::SetClock(&TestClock());
    SetAsyncApiStore(&store_);
    SetResolverForTesting(&TestResolver::Resolve);
    SetClientMainThreadForTesting(GetCurrentThreadId());
    ::unsetenv("http_proxy"), ::unsetenv("HTTP_PROXY"), ::unsetenv("https_proxy"), ::unsetenv("HTTPS_PROXY");
    ::unsetenv("all_proxy"), ::unsetenv("ALL_PROXY"), ::unsetenv("no_proxy"), ::unsetenv("NO_PROXY");
  }
  void TearDown() override {
    // Released, every worker and queue ends by itself: with the clock stopped UnInit waits for each of them.
    TestResolver::Get().Release();
    StopTicking();
    UnInit();
    // A platform thread is signalled before it leaves the platform's wake-up call; give the last ones a moment
    // so the process does not exit (and destroy the platform's statics) under them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetResolverForTesting(nullptr);
    SetClientMainThreadForTesting(0);
    SetAsyncApiStore(nullptr);
    win::SetClock(nullptr);
  }
  // Moves the clock 50 ms per real millisecond, so a 1000 ms wait passes in about 20 ms. With a `limit` the clock
  // stops there, and moves on (a second at a time) only after 5 s of real time, so a wait past it fails the test
  // instead of hanging it.
  void StartTicking(uint64_t limit = UINT64_MAX) {
    if (ticker_.joinable())
      return;
    ticking_ = true;
    ticker_ = std::thread([this, limit] {
      int idle = 0;
      while (ticking_) {
        const uint64_t now = TestClock().NowMs();
        if (now < limit) {
          TestClock().Advance(std::min<uint64_t>(50, limit - now));
        } else if (++idle > 5000) {
          TestClock().Advance(1000);
          idle = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void StopTicking() {
    ticking_ = false;
    if (ticker_.joinable())
      ticker_.join();
  }
  // Runs `call` on this thread with the clock stopped; a call that waits gets the clock moved after 5 s of real
  // time, so the test fails instead of hanging.
  template <class F>
  bool ReturnsWithoutWaiting(F call) {
    std::atomic<bool> done{false}, hadToAdvance{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 5000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      while (!done) {
        hadToAdvance = true;
        TestClock().Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    call();
    done = true;
    watchdog.join();
    return !hadToAdvance;
  }

  MemoryStore store_;
  std::thread ticker_;
  std::atomic<bool> ticking_{false};
};

uint8_t LastByte(const hostent* h) {
  return static_cast<uint8_t>(h->h_addr_list[0][3]);
}

}  // namespace

TEST_F(AsyncSystemApi, SlowLookupReturnsWithinTheWaitAndFillsTheTableLater) {
  uint64_t before = TestClock().NowMs();
  // However the threads are scheduled, a lookup that gives up after its 1000 ms wait has waited at most 1500.
  StartTicking(before + 1500);
  hostent* h = GetHostByName("slow.example.com");
  uint64_t waited = TestClock().NowMs() - before;
  StopTicking();
  EXPECT_EQ(h, nullptr);
  EXPECT_GE(waited, 1000u);
  EXPECT_LT(waited, 1600u);
  // The late worker goes on; its answer is what the next call gets.
  TestResolver::Get().Release();
  hostent* later = nullptr;
  ASSERT_TRUE(Eventually([&] {
    later = GetHostByName("slow.example.com");
    return later != nullptr;
  }));
  EXPECT_EQ(LastByte(later), 's');
}

TEST_F(AsyncSystemApi, AnswerInTimeIsNotRefreshedButATableHitIs) {
  hostent* h = GetHostByName("quick.example.com");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LastByte(h), 'q');
  EXPECT_STREQ(h->h_name, "quick.example.com");
  EXPECT_EQ(TestResolver::Get().Calls("quick.example.com"), 1);
  hostent* again = GetHostByName("quick.example.com");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(LastByte(again), 'q');
  EXPECT_TRUE(Eventually([] { return TestResolver::Get().Calls("quick.example.com") == 2; }));
}

TEST_F(AsyncSystemApi, FiftyFirstLookupInFlightIsAnsweredAtOnceAndQueued) {
  StartTicking();
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(GetHostByName(("slow" + std::to_string(i) + ".example.com").c_str()), nullptr);
  StopTicking();
  hostent* h = reinterpret_cast<hostent*>(1);
  EXPECT_TRUE(ReturnsWithoutWaiting([&] { h = GetHostByName("next.example.com"); }));
  EXPECT_EQ(h, nullptr);
  // Its name went to the background queue, which asks the system.
  EXPECT_TRUE(Eventually([] { return TestResolver::Get().Calls("next.example.com") == 1; }));
}

TEST_F(AsyncSystemApi, FailedLookupKeepsItsEntrySoTheNameIsNeverWaitedOnAgain) {
  EXPECT_EQ(GetHostByName("fail.example.com"), nullptr);
  hostent* h = reinterpret_cast<hostent*>(1);
  EXPECT_TRUE(ReturnsWithoutWaiting([&] { h = GetHostByName("fail.example.com"); }));
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(Eventually([] { return TestResolver::Get().Calls("fail.example.com") == 2; }));
}

TEST_F(AsyncSystemApi, LateWorkerGivesTheStoredRecordOfAnEarlierRun) {
  auto file = StoredFile({{"slow.stored.com", 7}});
  store_.SetBinary(L"DOMAIN_GLOBAL", L"hostent2.dat", file.data(), file.size());
  StartTicking();
  hostent* h = GetHostByName("slow.stored.com");
  StopTicking();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LastByte(h), 7);
  EXPECT_STREQ(h->h_aliases[0], "alias.one");
  EXPECT_EQ(h->h_aliases[1], nullptr);
}

TEST_F(AsyncSystemApi, CutShortStoredFileIsDeletedAndRebuiltAtUnInit) {
  auto file = StoredFile({{"fail.one.com", 1}, {"fail.two.com", 2}});
  file.resize(file.size() - 3);
  store_.SetBinary(L"DOMAIN_GLOBAL", L"hostent2.dat", file.data(), file.size());
  // The first record is whole, but nothing of a damaged value is used.
  EXPECT_EQ(GetHostByName("fail.one.com"), nullptr);
  EXPECT_FALSE(store_.HasBinary(L"hostent2.dat"));
  ASSERT_NE(GetHostByName("good.example.com"), nullptr);
  UnInit();
  std::vector<uint8_t> rebuilt;
  ASSERT_TRUE(store_.GetBinary(L"DOMAIN_GLOBAL", L"hostent2.dat", &rebuilt));
  ASSERT_GE(rebuilt.size(), 8u);
  EXPECT_EQ(rebuilt[0], 1);  // one record
  std::string name(reinterpret_cast<char*>(rebuilt.data() + 8), rebuilt[4]);
  EXPECT_EQ(name, "good.example.com");
  size_t at = 8 + name.size();
  uint32_t len = rebuilt[at] | (rebuilt[at + 1] << 8);
  ASSERT_EQ(at + 4 + len, rebuilt.size());
  hostent* back = HostRecordFromStored(rebuilt.data() + at + 4, len);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(LastByte(back), 'g');
  FreeHostRecord(back);
}

TEST_F(AsyncSystemApi, OtherThreadsSwitchOffAndUnInitCallTheSystemDirectly) {
  // The direct path hands out the system's own per-thread record, never a copy.
  bool direct = false;
  std::thread([&] {
    hostent* h = GetHostByName("other.example.com");
    direct = h != nullptr && h == TestResolver::Resolve("other.example.com");
  }).join();
  EXPECT_TRUE(direct);

  store_.SetString(L"DOMAIN_GLOBAL", L"AllowedAsyncGetHostByname", L"0");
  EXPECT_EQ(GetHostByName("direct.example.com"), TestResolver::Resolve("direct.example.com"));
  store_.DeleteKey(L"DOMAIN_GLOBAL", L"AllowedAsyncGetHostByname");
  UnInit();
  EXPECT_EQ(GetHostByName("after.example.com"), TestResolver::Resolve("after.example.com"));
}

TEST(ProxyString, CasesOfTheSettingsText) {
  struct Case {
    const wchar_t* text;
    int type;
    const wchar_t* server;
    int port;
  } cases[] = {
      {L"http=p1:8080;https=p2:443", Util::Proxy_Util::kHttp, L"p1", 8080},
      {L"socks=s1:1080", Util::Proxy_Util::kSocks, L"s1", 1080},
      {L"https=p2:443;ftp=p3:21", Util::Proxy_Util::kNone, L"ftp=p3", 21},
      {L"plain:3128", Util::Proxy_Util::kHttp, L"plain", 3128},
      {L"https=p2:443;p4:81", Util::Proxy_Util::kHttp, L"p4", 81},
      {L"nocolon", Util::Proxy_Util::kNone, L"", 0},
      {L"http=p1:1", Util::Proxy_Util::kNone, L"", 0},
      {L"http=p1:65535", Util::Proxy_Util::kNone, L"", 0},
      {L"", Util::Proxy_Util::kNone, L"", 0},
      {L"https=p2:443;", Util::Proxy_Util::kNone, L"", 0},
  };
  for (const Case& c : cases) {
    Util::Proxy_Util out;
    out.type = 99, out.server = L"old", out.port = 5;
    EXPECT_TRUE(ParseProxyString(c.text, out)) << c.text;
    EXPECT_EQ(out.type, c.type) << c.text;
    EXPECT_EQ(out.server, c.server) << c.text;
    EXPECT_EQ(out.port, c.port) << c.text;
  }
}

TEST(ProxyValueText, RoundTripAndPartialMembers) {
  CAsyncAutoDetectIEProxy& p = CAsyncAutoDetectIEProxy::Instance();
  EXPECT_EQ(p.GetApiClassName(), L"_asyncapi_classname_CAsyncAutoDetectIEProxy");
  Util::Proxy_Util in;
  in.type = 3, in.server = L"代理.example", in.port = 8080;
  std::wstring text;
  ASSERT_TRUE(p.ParseValueToWString(in, text));
  Util::Proxy_Util back;
  ASSERT_TRUE(p.ParseWStringToValue(text, back));
  EXPECT_EQ(back.type, 3);
  EXPECT_EQ(back.server, L"代理.example");
  EXPECT_EQ(back.port, 8080);
  // Members missing or of another kind leave the field as it was; text that is not JSON fails.
  Util::Proxy_Util kept;
  kept.server = L"kept";
  ASSERT_TRUE(p.ParseWStringToValue(L"{\"proxy_type\": 2, \"proxy_server\": 5}", kept));
  EXPECT_EQ(kept.type, 2);
  EXPECT_EQ(kept.server, L"kept");
  EXPECT_FALSE(p.ParseWStringToValue(L"{not json", kept));
}

TEST_F(AsyncSystemApi, ProxyFromTheEnvironmentOnTheDirectPath) {
  SetClientMainThreadForTesting(0);  // this process is not the launcher: always direct
  ::setenv("https_proxy", "http://user:secret@proxy.example:3128/", 1);
  ::setenv("http_proxy", "socks5://sock.example", 1);
  ::setenv("no_proxy", "localhost, .internal.example", 1);
  Util::Proxy_Util out;
  ASSERT_TRUE(GetAutoDetectIEProxy(L"https://songs.example/a", out));
  EXPECT_EQ(out.type, Util::Proxy_Util::kHttp);
  EXPECT_EQ(out.server, L"proxy.example");
  EXPECT_EQ(out.port, 3128);
  ASSERT_TRUE(GetAutoDetectIEProxy(L"http://songs.example/a", out));
  EXPECT_EQ(out.type, Util::Proxy_Util::kSocks);
  EXPECT_EQ(out.server, L"sock.example");
  EXPECT_EQ(out.port, 1080);
  Util::Proxy_Util untouched;
  untouched.server = L"mine";
  EXPECT_FALSE(GetAutoDetectIEProxy(L"http://a.internal.example/x", untouched));
  EXPECT_FALSE(GetAutoDetectIEProxy(L"http://localhost:8080/x", untouched));
  EXPECT_EQ(untouched.server, L"mine");
}

TEST_F(AsyncSystemApi, FailedDetectionOnTheWorkerPathIsRememberedAsNoProxy) {
  Util::Proxy_Util out;
  out.type = 3, out.server = L"stale";
  ASSERT_TRUE(GetAutoDetectIEProxy(L"http://songs.example/", out));
  EXPECT_EQ(out.type, Util::Proxy_Util::kNone);
  EXPECT_EQ(out.server, L"");
  // The answers reach the store at UnInit, as stored form 2.
  UnInit();
  std::wstring text;
  ASSERT_TRUE(store_.GetString(L"ASYNCAPI_FILENAME", L"_asyncapi_classname_CAsyncAutoDetectIEProxy", &text));
  EXPECT_NE(text.find(L"\"APIResult\""), std::wstring::npos);
  EXPECT_NE(text.find(L"http://songs.example/"), std::wstring::npos);
}

TEST_F(AsyncSystemApi, StoredProxyAnswersAnswerAtOnceAndDamagedOnesAreDeleted) {
  store_.SetString(L"ASYNCAPI_FILENAME", L"_asyncapi_classname_CAsyncAutoDetectIEProxy",
                   L"{\"APIResult\": [{\"key\": \"http://a/\", \"value\": "
                   L"\"{\\\"proxy_type\\\": 3, \\\"proxy_server\\\": \\\"p9\\\", \\\"proxy_port\\\": 99}\"}]}");
  Util::Proxy_Util out;
  ASSERT_TRUE(GetAutoDetectIEProxy(L"http://a/", out));
  EXPECT_EQ(out.type, 3);
  EXPECT_EQ(out.server, L"p9");
  EXPECT_EQ(out.port, 99);
}

TEST_F(AsyncSystemApi, DamagedStoredProxyAnswersAreDeleted) {
  store_.SetString(L"ASYNCAPI_FILENAME", L"_asyncapi_classname_CAsyncAutoDetectIEProxy", L"{\"APIResult\": [");
  Util::Proxy_Util out;
  GetAutoDetectIEProxy(L"http://a/", out);
  std::wstring text;
  EXPECT_FALSE(store_.GetString(L"ASYNCAPI_FILENAME", L"_asyncapi_classname_CAsyncAutoDetectIEProxy", &text));
}

TEST(HostRecord, StoredFormIsCheckedBeforeUse) {
  char addr[4];
  char* addrs[2];
  char* aliases[] = {const_cast<char*>("a1"), const_cast<char*>("alias-two"), nullptr};
  hostent h = MakeHost("host.example", 9, addrs, addr, aliases);
  std::vector<uint8_t> stored = HostRecordToStored(&h);
  // 16 + pad4(13) + 4*3 + pad4(3) + pad4(10) + 4*2 + 4
  EXPECT_EQ(stored.size(), 16u + 16 + 12 + 4 + 12 + 8 + 4);
  hostent* back = HostRecordFromStored(stored.data(), stored.size());
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->h_name, "host.example");
  EXPECT_STREQ(back->h_aliases[1], "alias-two");
  EXPECT_EQ(LastByte(back), 9);
  FreeHostRecord(back);
  // Every cut of the record fails, and so does a name offset pointing outside.
  for (size_t n = 0; n < stored.size(); ++n)
    EXPECT_EQ(HostRecordFromStored(stored.data(), n), nullptr) << n;
  stored[0] = 0xF0;
  EXPECT_EQ(HostRecordFromStored(stored.data(), stored.size()), nullptr);
}
