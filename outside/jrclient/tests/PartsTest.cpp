// The engine's small parts: which switches reach chromium, error numbers, cookie arguments.
#include <gtest/gtest.h>
#include <jrclient/Switches.h>

#include "Cookies.h"
#include "chromium/NetErrors.h"

namespace {

TEST(JrclientSwitches, OnlyProxySwitchesReachChromiumAndTheRestIsKnownOrDropped) {
  using jrclient::SwitchUse;
  struct Case {
    const char* sw;
    SwitchUse use;
  } cases[] = {
      {"--proxy-server=\"127.0.0.1:3128\"", SwitchUse::kPass},
      {"--proxy-pac-url=http://127.0.0.1/proxy.pac", SwitchUse::kPass},
      {"--proxy-auto-detect", SwitchUse::kPass},
      {"--no-proxy-server", SwitchUse::kPass},
      {"--cache_path=C:\\cache\\WebkitCache\\0\\", SwitchUse::kEngine},
      {"--off-screen-frame-rate=5", SwitchUse::kEngine},
      {"--disable-direct-write", SwitchUse::kLogOnly},
      {"--melodex-guard", SwitchUse::kLogOnly},
      {"--client-id=vocora", SwitchUse::kLogOnly},
      {"--remote-debugging-port=9222", SwitchUse::kDrop},
      {"--user-data-dir=/tmp/x", SwitchUse::kDrop},
      {"--proxy-auto-detect-now", SwitchUse::kDrop},
      {"--no-sandbox", SwitchUse::kDrop},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jrclient::ClassifySwitch(c.sw), c.use) << c.sw;
  EXPECT_EQ(jrclient::ChromiumForm("--proxy-server=\"127.0.0.1:3128\""), "--proxy-server=127.0.0.1:3128");
  EXPECT_EQ(jrclient::ChromiumForm("--proxy-server=a b"), "");
  EXPECT_EQ(jrclient::ChromiumForm("--proxy-auto-detect"), "--proxy-auto-detect");
}

TEST(JrclientSwitches, TheEngineRunsHeadlessOverThePipeWithoutBackgroundTraffic) {
  std::vector<std::string> args = jrclient::BaseChromiumArgs("/tmp/profile");
  for (const char* wanted :
       {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--remote-debugging-pipe", "--user-data-dir=/tmp/profile"})
    EXPECT_NE(std::find(args.begin(), args.end(), wanted), args.end()) << wanted;
  bool sandboxOff = std::find(args.begin(), args.end(), "--no-sandbox") != args.end();
  EXPECT_EQ(sandboxOff, geteuid() == 0);
  for (const std::string& a : args)
    EXPECT_EQ(a.find("--remote-debugging-port"), std::string::npos);
}

TEST(JrclientNetErrors, ChromiumErrorNamesBecomeTheirNumbers) {
  struct Case {
    const char* text;
    long number;
  } cases[] = {
      {"net::ERR_NAME_NOT_RESOLVED", -105},
      {"net::ERR_CONNECTION_REFUSED", -102},
      {"net::ERR_PROXY_CONNECTION_FAILED", -130},
      {"net::ERR_CERT_AUTHORITY_INVALID", -202},
      {"net::ERR_TIMED_OUT", -7},
      {"ERR_ABORTED", -3},
      {"net::ERR_SOMETHING_NEW", -2},
      {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jrclient::NetErrorNumber(c.text), c.number) << c.text;
  EXPECT_TRUE(jrclient::IsCertificateError("net::ERR_CERT_DATE_INVALID"));
  EXPECT_FALSE(jrclient::IsCertificateError("net::ERR_NAME_NOT_RESOLVED"));
}

TEST(JrclientCookies, CookieArgumentsAreReadLikeACookieLine) {
  jrclient::CookieSpec spec;
  ASSERT_TRUE(jrclient::ParseCookie(L"http://a.pages.example:8080/x", L"uin",
                                    L" 42 ; Path=/x; Max-Age=60; Secure; HttpOnly", L"", &spec));
  EXPECT_EQ(spec.value, L"42");
  EXPECT_EQ(spec.domain, L"a.pages.example");
  EXPECT_TRUE(spec.hostOnly);
  EXPECT_EQ(spec.path, L"/x");
  EXPECT_EQ(spec.maxAge, 60);
  EXPECT_TRUE(spec.secure);
  EXPECT_TRUE(spec.httpOnly);
  ASSERT_TRUE(jrclient::ParseCookie(L"http://a.pages.example/", L"n", L"v; domain=.Pages.Example", L"", &spec));
  EXPECT_EQ(spec.domain, L"pages.example");
  EXPECT_FALSE(spec.hostOnly);
  EXPECT_FALSE(jrclient::ParseCookie(L"http://a.pages.example/", L"n", L"v\r\nSet-Cookie: x=1", L"", &spec));
  EXPECT_FALSE(jrclient::ParseCookie(L"http://a.pages.example/", L"n", L"v", L"example.org", &spec));
  EXPECT_TRUE(jrclient::CookieDomainMatches(L"pages.example", false, L"www.pages.example"));
  EXPECT_FALSE(jrclient::CookieDomainMatches(L"pages.example", false, L"evilpages.example"));
  EXPECT_FALSE(jrclient::CookieDomainMatches(L"pages.example", true, L"www.pages.example"));
}

}  // namespace
