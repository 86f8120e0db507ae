// The asynchronous calls on the real configuration store: nothing installed, so they use the shared
// "ConfigInfo" store, and a "restart" is a new shared store made over the same file.
#include <gtest/gtest.h>

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/SystemAPI.h>
#include <win/thread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "AsyncAPI/AsyncApiRuntime.h"
#include "AsyncAPI/AsyncApiStore.h"

using namespace Util::SystemAPI;

namespace {

const wchar_t kProxyClass[] = L"_asyncapi_classname_CAsyncAutoDetectIEProxy";

// Answers every name with 10.0.0.<first letter>, in a per-thread record as the system does.
hostent* Resolve(const char* name) {
  thread_local hostent h;
  thread_local char nameBuf[256];
  thread_local char addr[4];
  thread_local char* addrs[2];
  thread_local char* aliases[1];
  std::snprintf(nameBuf, sizeof nameBuf, "%s", name);
  addr[0] = 10, addr[1] = 0, addr[2] = 0, addr[3] = name[0];
  addrs[0] = addr, addrs[1] = nullptr;
  aliases[0] = nullptr;
  h = hostent{nameBuf, aliases, AF_INET, 4, addrs};
  return &h;
}

IConfigInfo* Store() {
  return static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
}

// Saves and drops the shared store; the next use reads the file again.
void RestartStore() {
  melodex::ReleaseSharedInstance();
}

class AsyncApiOnTheStore : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAsyncApiStore(nullptr);
    SetResolverForTesting(&Resolve);
    SetClientMainThreadForTesting(GetCurrentThreadId());
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
  }
  void TearDown() override {
    UnInit();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the last workers leave the platform
    SetResolverForTesting(nullptr);
    SetClientMainThreadForTesting(0);
  }
};

TEST_F(AsyncApiOnTheStore, SwitchSetInTheStoreIsHonoured) {
  // Switch absent: the main thread gets a copy from the worker path.
  hostent* copy = GetHostByName("async.example.com");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, Resolve("async.example.com"));

  Store()->SetString(L"DOMAIN_GLOBAL", L"AllowedAsyncGetHostByname", L"0");
  RestartStore();  // the switch comes from the file
  EXPECT_EQ(GetHostByName("direct.example.com"), Resolve("direct.example.com"));
  Store()->SetString(L"DOMAIN_GLOBAL", L"AllowedAsyncGetHostByname", L"1");
  EXPECT_NE(GetHostByName("again.example.com"), Resolve("again.example.com"));
}

TEST_F(AsyncApiOnTheStore, AnswersStoredAtUnInitSurviveARestart) {
  ASSERT_NE(GetHostByName("good.example.com"), nullptr);
  Util::Proxy_Util proxy;
  GetAutoDetectIEProxy(L"http://songs.example/", proxy);
  UnInit();
  RestartStore();

  wchar_t* text = nullptr;
  ASSERT_TRUE(Store()->GetString(L"ASYNCAPI_FILENAME", kProxyClass, &text));
  EXPECT_NE(std::wstring(text).find(L"http://songs.example/"), std::wstring::npos);
  Store()->FreeString(text);
  BYTE* table = nullptr;
  DWORD length = 0;
  ASSERT_TRUE(Store()->GetBinary(L"DOMAIN_GLOBAL", L"hostent2.dat", &table, &length));
  ASSERT_GE(length, 8u + 16u);
  EXPECT_EQ(1, table[0]);  // one name
  EXPECT_EQ("good.example.com", std::string(reinterpret_cast<char*>(table + 8), table[4]));
  Store()->FreeBuffer(table);
}

TEST_F(AsyncApiOnTheStore, AnswersOfAnEarlierRunAnswerAtOnce) {
  Store()->SetString(L"ASYNCAPI_FILENAME", kProxyClass,
                     L"{\"APIResult\": [{\"key\": \"http://a/\", \"value\": "
                     L"\"{\\\"proxy_type\\\": 3, \\\"proxy_server\\\": \\\"p9\\\", \\\"proxy_port\\\": 99}\"}]}");
  RestartStore();
  Util::Proxy_Util out;
  ASSERT_TRUE(GetAutoDetectIEProxy(L"http://a/", out));
  EXPECT_EQ(out.type, 3);
  EXPECT_EQ(out.server, L"p9");
  EXPECT_EQ(out.port, 99);
}

}  // namespace
