/*
 * Sends one filled proxy and one null proxy through the calls and compares the full record.
 */
#include <gtest/gtest.h>

#include <orbHTTPClient/orbHTTPClient.h>

namespace {

TEST(orbHTTPClient, RecordsItsCallsWithTheProxyFields) {
  // Arrays rather than literals, because the proxy's fields are pointers to writable characters.
  // The two empty texts show as "u, , )".
  char host[] = "proxy.example", user[] = "u", empty[] = "";
  HTTPProxyInfo proxy = {2, host, 1080, 0, user, empty, empty};
  orbHTTPStartup();
  orbHTTPSetDefaultProxy(&proxy);
  orbHTTPSetDefaultProxy(nullptr);
  orbHTTPSetDownloadDirectory("/cache");
  EXPECT_EQ(orbHTTPClientCalls(),
            (std::vector<std::string>{"orbHTTPStartup()", "orbHTTPSetDefaultProxy(2, proxy.example, 1080, u, , )",
                                      "orbHTTPSetDefaultProxy((null))", "orbHTTPSetDownloadDirectory(/cache)"}));
  orbHTTPClientClearCalls();
  EXPECT_TRUE(orbHTTPClientCalls().empty());
}

}  // namespace
