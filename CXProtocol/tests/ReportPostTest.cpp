// The reports through the real engine to the Python capture server.
#include <CXProtocol/CProtocolBehaviorReport.h>
#include <CXProtocol/CProtocolReport.h>
#include <CXProtocol/CXProtocol.h>
#include <ZLNetwork/ZLNetworkWrapper.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <win/window.h>

#include "BceTestDecoder.h"
#include "ReportTestSupport.h"
#include "testing/peers/PyServerPeer.h"

using vocora::testing::peers::PyServerPeer;

namespace {

std::vector<std::string> WaitCaptures(PyServerPeer& peer, size_t count) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> got;
  while (std::chrono::steady_clock::now() < end) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&m);
    got = peer.Captures();
    if (got.size() >= count)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return got;
}

std::string BodyOf(const std::string& request) {
  size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

TEST(ReportPost, TwoReportsMakeOnePostThatTheServerSees) {
  PyServerPeer peer;
  ASSERT_TRUE(peer.Start());
  CProtocolCgiBase::SetServiceRoot(CStringW(win::FormatW(L"http://127.0.0.1:%u", unsigned(peer.port())).c_str()));
  ZLNetwork::IZLNetworkPost* post = nullptr;
  ASSERT_NE(CreateZLNetworkPostHost(&post), 0);
  InitReport();
  ReportFieldList a{{L"type", L"100"}, {L"cmd", L"startapp"}};
  ReportFieldList b{{L"type", L"101"}};
  ASSERT_NE(SendReportNew(&a, L"Cookie: uin=7\r\nReferer: http://x/\r\n", L"g_tk=5&uin=7"), 0);
  ASSERT_NE(SendReportNew(&b, L"Cookie: uin=7\r\nReferer: http://x/\r\n", L"g_tk=5&uin=7"), 0);
  std::vector<std::string> captures = WaitCaptures(peer, 1);
  ASSERT_EQ(captures.size(), 1u);
  const std::string& request = captures[0];
  EXPECT_EQ(request.rfind("POST /fcgi-bin/fcg_cvdc_report? HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Cookie: uin=7\r\n"), std::string::npos);
  std::string body = BodyOf(request);
  std::vector<bcetest::Item> items;
  std::string query;
  ASSERT_TRUE(reporttest::DecodeBody(body, &items, &query)) << body;
  EXPECT_EQ(query, "g_tk=5&uin=7");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["cmd"], "startapp");
  EXPECT_EQ(items[1]["type"], "101");
  UninitReport();
  // The completion arrives on this thread and is only counted.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (CProtocolBehaviorReport::Instance()->InFlight() != 0 && std::chrono::steady_clock::now() < end) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(CProtocolBehaviorReport::Instance()->InFlight(), 0);
  DestroyZLNetworkPostHost();
  ZLNetworkQuit();
}

TEST(ReportPost, TheGoldenItemIsSentAsItsEncodedTextAtUninit) {
  PyServerPeer peer;
  ASSERT_TRUE(peer.Start());
  CProtocolCgiBase::SetServiceRoot(CStringW(win::FormatW(L"http://127.0.0.1:%u", unsigned(peer.port())).c_str()));
  ZLNetwork::IZLNetworkPost* post = nullptr;
  ASSERT_NE(CreateZLNetworkPostHost(&post), 0);
  InitReport();
  ReportFieldMap fields{{L"a", L"b"}};
  ASSERT_NE(SendReportCantixNew(102, &fields, L"", L""), 0);
  UninitReport();
  std::vector<std::string> captures = WaitCaptures(peer, 1);
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].rfind("POST /fcgi-bin/fcg_pctech_report? HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(BodyOf(captures[0]), "data=CQABCggAAQYBYRYBYgs%3D&");
  DestroyZLNetworkPostHost();
  ZLNetworkQuit();
}

}  // namespace
