#include <ZLNetwork/CMsgWndMainThread.h>
#include <gtest/gtest.h>

#include "EngineTestSupport.h"

using namespace ZLNetwork;
using namespace enginetest;

namespace {

TEST(CMsgWndMainThread, MadeOnTheLoadingThreadAndDeliversInPostingOrder) {
  Receiver r;
  CDownload d(&r);
  HWND hwnd = CMsgWndMainThread::Instance().Handle();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
  std::thread worker([&] {
    for (uint32_t i = 0; i < 20; ++i) {
      StreamParam n;
      n << i << int32_t(2);
      CMsgWndMainThread::Instance().Post(&r, d.SequenceId(), n);
    }
  });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return r.Count() == 20; }));
  for (uint32_t i = 0; i < 20; ++i) {
    Receiver::Got got = r.At(i);
    ASSERT_GE(got.bytes.size(), 4u);
    uint32_t id = 99;
    memcpy(&id, got.bytes.data(), 4);
    EXPECT_EQ(id, i);
    EXPECT_EQ(got.thread, GetCurrentThreadId());
  }
  CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
}

TEST(CMsgWndMainThread, IgnoresRecordsItDidNotPost) {
  Receiver r;
  CDownload d(&r);
  StreamParam forged;
  forged << uint32_t(1);
  CMsgWndMainThread::Record record{&r, &forged, d.SequenceId()};
  ASSERT_TRUE(PostMessageW(CMsgWndMainThread::Instance().Handle(), kNotifyMessage, 0,
                           reinterpret_cast<LPARAM>(&record)));
  ASSERT_TRUE(PostMessageW(CMsgWndMainThread::Instance().Handle(), kNotifyMessage, 0, 0));
  PumpBriefly();
  EXPECT_EQ(r.Count(), 0u);
  CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
}

TEST(CMsgWndMainThread, QuitFreesQueuedNotificationsWithoutCallingAndClosesTheWindow) {
  Receiver r;
  CDownload d(&r);
  HWND hwnd = CMsgWndMainThread::Instance().Handle();
  StreamParam n;
  n << uint32_t(1);
  ASSERT_TRUE(CMsgWndMainThread::Instance().Post(&r, d.SequenceId(), n));
  ASSERT_TRUE(CMsgWndMainThread::Instance().Post(nullptr, d.SequenceId(), n));
  CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
  PumpBriefly();
  EXPECT_EQ(r.Count(), 0u);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(CMsgWndMainThread::Instance().Create());
}

TEST(CMsgWndMainThread, ANullCallbackCausesNoCall) {
  Receiver r;
  CDownload d(nullptr);
  StreamParam n;
  n << uint32_t(1);
  EXPECT_TRUE(CMsgWndMainThread::Instance().Post(nullptr, d.SequenceId(), n));
  PumpBriefly();
  CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
}

}  // namespace
