/*
 * Checks that events fired by the host reach the windows listening to it. A TestWindow connects to
 * the client's host when it is made and disconnects when it is destroyed, so its lifetime decides
 * what it hears. FireHostEvent calls OnHBHostEvent on the connected windows, which copies the
 * record into seen for the test to compare afterwards.
 */
#include <HBHost/CHBHostWrapper.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CantixHost/CHBHost.h"

namespace {

struct Seen {
  long eventId;
  int identifier;
  std::wstring command;
};

// A window as the client's windows hear host events.
class TestWindow : public CHBHostWrapper {
 public:
  int OnHBHostEvent(long eventId, void* data) override {
    if (!m_pHost)
      return 0;
    const auto* cmd = static_cast<const HBHostXmlCmd*>(data);
    seen.push_back({eventId, cmd->nIdentifier, cmd->strXmlCmd.GetString()});
    // Runs after the event is recorded, so a callback that destroys another window leaves this
    // one's entry in place.
    if (onEvent)
      onEvent();
    return 1;
  }
  IHBHost* Host() const { return m_pHost; }
  std::vector<Seen> seen;
  std::function<void()> onEvent;
};

CComPtr<IHBHost> ClientHost() {
  CComPtr<IHBHost> host;
  // The getter hands over a reference through the raw pointer, which the CComPtr then releases.
  GetIHBHost(&host.p);
  return host;
}

}  // namespace

TEST(HostEvents, EverySinkHearsAPageCommandOnceWithItsRecord) {
  CComPtr<IHBHost> host = ClientHost();
  ASSERT_TRUE(host);
  TestWindow a, b, c;
  ASSERT_TRUE(a.Host() && b.Host() && c.Host());
  EXPECT_TRUE(CComPtr<IHBHost>(a.Host()).IsEqualObject(host)) << "the windows hold the client's host";
  HBHostXmlCmd record{17, L"{\"cmd\":\"\u70b9\u6b4c\"}"};
  EXPECT_EQ(host->FireHostEvent(HBEVT_FAKE_ASYNC_CMD, &record), S_OK);
  for (TestWindow* w : {&a, &b, &c}) {
    ASSERT_EQ(w->seen.size(), 1u);
    EXPECT_EQ(w->seen[0].eventId, HBEVT_FAKE_ASYNC_CMD);
    EXPECT_EQ(w->seen[0].identifier, 17);
    EXPECT_EQ(w->seen[0].command, L"{\"cmd\":\"\u70b9\u6b4c\"}");
  }
  HBHostXmlCmd frame{3, L"<web/>"};
  host->FireHostEvent(HBEVT_WEB_ASYNC_CMD, &frame);
  EXPECT_EQ(c.seen.size(), 2u);
  EXPECT_EQ(c.seen[1].eventId, HBEVT_WEB_ASYNC_CMD);
}

// A window closed by another window's handler while the event is under way hears nothing more, and nothing
// touches it after it is gone.
TEST(HostEvents, ASinkGoneDuringTheFireIsSkipped) {
  CComPtr<IHBHost> host = ClientHost();
  ASSERT_TRUE(host);
  auto first = std::make_unique<TestWindow>();
  auto second = std::make_unique<TestWindow>();
  auto third = std::make_unique<TestWindow>();
  first->onEvent = [&] { second.reset(); };
  HBHostXmlCmd record{1, L"close"};
  host->FireHostEvent(HBEVT_FAKE_ASYNC_CMD, &record);
  EXPECT_FALSE(second);
  ASSERT_EQ(first->seen.size(), 1u);
  EXPECT_EQ(third->seen.size(), 1u) << "the sinks after it still hear the event";
  first->onEvent = nullptr;
  // A second fire shows that the list of sinks still works after one left it in mid-event.
  host->FireHostEvent(HBEVT_FAKE_ASYNC_CMD, &record);
  EXPECT_EQ(first->seen.size(), 2u);
}

TEST(HostEvents, AWindowGoneUnadvisesAndAHostWithoutSinksFiresNothing) {
  CComPtr<IHBHost> host = ClientHost();
  CComQIPtr<IConnectionPointContainer> container(static_cast<IUnknown*>(host.p));
  ASSERT_TRUE(container);
  CComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID__IHBHostEvents, &point), S_OK);
  auto* impl = static_cast<win::ConnectionPointImpl*>(point.p);
  // Windows from elsewhere may be connected too, so the counts are compared with this one and not
  // with zero.
  const size_t before = impl->Count();
  {
    TestWindow w;
    EXPECT_EQ(impl->Count(), before + 1);
  }
  EXPECT_EQ(impl->Count(), before);
  CComPtr<IConnectionPoint> other;
  EXPECT_EQ(container->FindConnectionPoint(IID__ICCantixApiSvrEvents, &other), CONNECT_E_NOCONNECTION);
  // A host of its own (not the client's) has no sinks.
  auto* lone = new CHBHost;
  lone->AddRef();
  // Null works as the record here because there is no sink: OnHBHostEvent would read through it.
  EXPECT_EQ(lone->FireHostEvent(HBEVT_FAKE_ASYNC_CMD, nullptr), S_OK);
  // Zero left shows that firing kept no reference to the host.
  EXPECT_EQ(lone->Release(), 0u);
}
