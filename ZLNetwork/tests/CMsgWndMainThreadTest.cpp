/*
 * Checks how notifications travel through a window on the loading thread: Post may be called on
 * another thread, and the receiver is called when the window's own thread pumps. A CDownload has
 * to exist first, because its sequence id says whom a notification is for. Every test quits the
 * engine itself, so the next one starts afresh.
 */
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
  // All 20 posts are made before the first pump, so they wait in the queue together and their
  // order is really tested.
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return r.Count() == 20; }));
  for (uint32_t i = 0; i < 20; ++i) {
    Receiver::Got got = r.At(i);
    ASSERT_GE(got.bytes.size(), 4u);
    uint32_t id = 99;
    // The loop index was streamed first, so the first four bytes give the place in posting order.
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
  // Lives on the stack and never went through Post. A handler that accepted it would call the
  // receiver, or free memory that is not on the heap.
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
  // Post accepts a null callback; whether there is someone to call is settled at delivery.
  ASSERT_TRUE(CMsgWndMainThread::Instance().Post(nullptr, d.SequenceId(), n));
  CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
  PumpBriefly();
  EXPECT_EQ(r.Count(), 0u);
  EXPECT_FALSE(IsWindow(hwnd));
  // After the quit the window cannot be made again.
  EXPECT_FALSE(CMsgWndMainThread::Instance().Create());
}

TEST(CMsgWndMainThread, ANullCallbackCausesNoCall) {
  Receiver r;
  CDownload d(&r);  // the requester is live and its receiver wired: only the null callback keeps the call away
  StreamParam none, marker;
  none << uint32_t(1);
  marker << uint32_t(2);
  EXPECT_TRUE(CMsgWndMainThread::Instance().Post(nullptr, d.SequenceId(), none));
  // Notifications arrive in posting order: once the marker has come, the null one has been handled.
  EXPECT_TRUE(CMsgWndMainThread::Instance().Post(&r, d.SequenceId(), marker));
  ASSERT_TRUE(PumpUntil([&] { return r.Count() >= 1; }));
  ASSERT_EQ(r.Count(), 1u);
  uint32_t value = 0;
  ASSERT_GE(r.At(0).bytes.size(), 4u);
  memcpy(&value, r.At(0).bytes.data(), 4);
  EXPECT_EQ(value, 2u);
  CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
}

}  // namespace
