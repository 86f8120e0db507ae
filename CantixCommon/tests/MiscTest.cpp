/*
 * Checks text, version, URL, JSON, disk and window helpers by direct calls, and the hand-over of
 * calls between threads with real message queues. RecordThread stores the id of the thread it runs
 * on in g_ranOn and returns its argument plus one, so a test sees both where the call ran and that
 * its result came back. The thread tests take their own thread as the library's main thread, so
 * they must run on the one that loaded it.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <CantixCommon/Misc.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/thread.h>
#include <win/window.h>

#include <atomic>
#include <thread>

#include "testing/TestHome.h"

namespace {

// Parts are compared as numbers, and only as far as both versions have them: "1.10" beats "1.9"
// because 10 is more than 9, while "2.0" equals "2.0.1" because the third part has no partner.
// Empty text has no part to compare, which gives 0.
TEST(Misc, CompareVersion) {
  struct Case {
    const wchar_t *a, *b;
    int result;
  } cases[] = {{L"1.10", L"1.9", 1}, {L"2.0", L"2.0.1", 0}, {L"1.2", L"1.3", -1}, {L"1.2", L"1.2.5", 0},
               {L"", L"1", 0},       {L"3", L"10", -1}};
  for (const Case& c : cases)
    EXPECT_EQ(melodex::CompareVersion(c.a, c.b), c.result) << c.a << L" vs " << c.b;
}

TEST(Misc, SplitKeepsInnerEmptyPartsAndDropsATrailingOne) {
  std::vector<CStringW> parts;
  EXPECT_TRUE(melodex::SplitString(L"a,,b", parts, L","));
  EXPECT_EQ(parts, (std::vector<CStringW>{L"a", L"", L"b"}));
  parts.clear();
  EXPECT_TRUE(melodex::SplitString(L"a,b,", parts, L","));
  EXPECT_EQ(parts, (std::vector<CStringW>{L"a", L"b"}));
  parts.clear();
  EXPECT_FALSE(melodex::SplitString(L"", parts, L","));
  EXPECT_TRUE(melodex::SplitString(L",", parts, L","));  // one empty part before the separator
  EXPECT_EQ(parts, (std::vector<CStringW>{L""}));
  // New numbers go behind what the vector holds, so the 7 stays. "12x" is read up to the first
  // character that is no digit, and the empty part gives 0.
  std::vector<int> numbers = {7};
  EXPECT_TRUE(melodex::SplitCommaNumbers(L"12x,,3", numbers, L","));
  EXPECT_EQ(numbers, (std::vector<int>{7, 12, 0, 3}));
  // A longer separator: only its first character is consumed after each hit.
  parts.clear();
  melodex::SplitString(L"a::b", parts, L"::");
  EXPECT_EQ(parts, (std::vector<CStringW>{L"a", L":b"}));
}

TEST(Misc, TextTests) {
  // Empty text passes as digits and, below, as an IP address, so a caller that needs a value has
  // to test for emptiness itself.
  EXPECT_TRUE(melodex::IsDigitString(L""));
  EXPECT_TRUE(melodex::IsDigitString(L"0123"));
  EXPECT_FALSE(melodex::IsDigitString(L"12a"));
  EXPECT_TRUE(melodex::IsIPAddress(L""));
  EXPECT_FALSE(melodex::IsIPAddress(nullptr));
  EXPECT_TRUE(melodex::IsIPAddress(L"10.0.0.1 \t"));
  EXPECT_FALSE(melodex::IsIPAddress(L"host.example"));
  EXPECT_TRUE(melodex::IsLossLessUrl(L"http://x/A.FLAC?x"));
  EXPECT_TRUE(melodex::IsLossLessUrl(L"http://x/a.ape"));
  EXPECT_FALSE(melodex::IsLossLessUrl(L"http://x/a.mp3"));
}

TEST(Misc, IsLegalUrlMarksStreamingProtocols) {
  // Starts at 7 to show that success writes the flag too; the refused URL at the end resets it
  // from 1 to 0.
  int streaming = 7;
  EXPECT_TRUE(melodex::IsLegalUrl(L"http://host/a.mp3", streaming));
  EXPECT_EQ(streaming, 0);
  EXPECT_TRUE(melodex::IsLegalUrl(L"rtsp://host:554/a", streaming));
  EXPECT_EQ(streaming, 1);
  EXPECT_FALSE(melodex::IsLegalUrl(L"not a url", streaming));
  EXPECT_EQ(streaming, 0);
}

TEST(Misc, SongTypeTables) {
  // The two tables undo each other for client types 1 to 4: client 2 becomes server 3, which
  // becomes client 2 again. Client 0 becomes server 4, and that gives -1 on the way back.
  const int server[] = {4, 0, 3, 1, 2};
  for (int c = 0; c < 5; ++c)
    EXPECT_EQ(melodex::ClientSongType2ServerSongType(c), server[c]);
  EXPECT_EQ(melodex::ClientSongType2ServerSongType(5), -1);
  EXPECT_EQ(melodex::ClientSongType2ServerSongType(-1), -1);
  const int client[] = {1, 3, 4, 2, -1, -1};
  for (int s = 0; s < 6; ++s)
    EXPECT_EQ(melodex::ServerSongType2ClientSongType(s), client[s]);
}

TEST(Misc, SearchId) {
  EXPECT_EQ(melodex::MakeSearchId(1, 0), CStringW(L"18014398509481984"));  // 2^54
  CStringW id = melodex::GetSearchId();
  // Needed beside the digit test, which accepts empty text.
  EXPECT_FALSE(id.IsEmpty());
  EXPECT_TRUE(melodex::IsDigitString(id));
  EXPECT_NE(id[0], L'0');
}

TEST(Misc, NavigateRefusesQuotedOrNullUrls) {
  EXPECT_FALSE(melodex::Navigate(L"\"http://example.invalid/\""));
  EXPECT_FALSE(melodex::Navigate(nullptr));
  EXPECT_FALSE(melodex::NavigateByIE(nullptr));
  CStringW q;
  EXPECT_TRUE(melodex::AddQuotes(L"a b", q));
  EXPECT_EQ(q, CStringW(L"\"a b\""));
  EXPECT_FALSE(melodex::AddQuotes(L"a\"", q));
}

TEST(Misc, DiskSpaceOfTheTestHome) {
  DWORD total = 0, free = 0;
  ASSERT_TRUE(melodex::GetDiskSpaceInfo(win::Utf8ToWide(vocora::testing::TestHome()).c_str(), total, free));
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  EXPECT_FALSE(melodex::GetDiskSpaceInfo(L"/no/such/folder/at/all", total, free));
}

TEST(Misc, JsonHelpers) {
  // The two bytes are one character in GBK, so strings are converted from that encoding and not
  // from UTF-8. Integers become decimal text, while a fractional number gives empty text.
  EXPECT_EQ(melodex::Json2String(Json::Value("\xD6\xD0")), CStringW(L"\u4e2d"));
  EXPECT_EQ(melodex::Json2String(Json::Value(-42)), CStringW(L"-42"));
  EXPECT_TRUE(melodex::Json2String(Json::Value(1.5)).IsEmpty());
  std::string path = vocora::testing::TestHome() + "/v.json";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("// comment\n{\"a\": 3}", f);
  fclose(f);
  Json::Value v;
  ASSERT_TRUE(melodex::File2Json(win::Utf8ToWide(path).c_str(), v));
  EXPECT_EQ(v["a"].asInt(), 3);
  EXPECT_FALSE(melodex::File2Json(L"/no/such.json", v));
}

DWORD Twice(void* arg) {
  return *static_cast<DWORD*>(arg) * 2;
}

std::atomic<DWORD> g_ranOn{0};
DWORD RecordThread(void* arg) {
  g_ranOn = GetCurrentThreadId();
  return *static_cast<DWORD*>(arg) + 1;
}

// No message loop runs in this test, so a call handed over by message would never be served; it
// has to be made directly.
TEST(Misc, RunOnMainThreadOnTheMainThreadRunsInline) {
  ASSERT_EQ(melodex::GetMainThreadId(), GetCurrentThreadId());  // the test's main thread loaded the library
  DWORD v = 21;
  EXPECT_EQ(melodex::RunOnMainThread(Twice, &v), 42u);
}

// The worker's argument is a local variable, so RunOnMainThread must not return before the main
// loop has made the call. The 9 comes back as 10 in a plain variable, which is read only after the
// join.
TEST(Misc, RunOnMainThreadFromAWorkerRunsOnTheMainLoop) {
  DWORD mainId = GetCurrentThreadId();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the main loop's queue exists before anyone posts to it
  std::atomic<bool> done{false};
  DWORD result = 0;
  std::thread worker([&] {
    DWORD v = 9;
    result = melodex::RunOnMainThread(RecordThread, &v);
    done = true;
    // Wakes the main loop, which may be waiting with no other message due. The flag is set before
    // the post, so the woken loop sees it and ends.
    PostThreadMessageW(mainId, WM_NULL, 0, 0);
  });
  // The main thread's loop passes every message to the hand-over.
  while (!done) {
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      melodex::ProcessMsgOnMainThread(msg);
    else
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  worker.join();
  EXPECT_EQ(result, 10u);
  EXPECT_EQ(g_ranOn.load(), mainId);
}

// The wait takes messages from the caller's own queue. A WM_QUIT lost there would leave the
// caller's loop running, so it must still arrive afterwards with its exit code 5.
TEST(Misc, RunOnOtherThreadKeepsTheQueueAliveAndRepostsQuit) {
  DWORD self = GetCurrentThreadId();
  PostQuitMessage(5);  // seen during the wait, posted again afterwards
  DWORD v = 4;
  EXPECT_EQ(melodex::RunOnOtherThread(RecordThread, &v), 5u);
  EXPECT_NE(g_ranOn.load(), self);
  MSG msg;
  bool sawQuit = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      sawQuit = true;
      EXPECT_EQ(msg.wParam, 5u);
    }
  }
  EXPECT_TRUE(sawQuit);
}

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcW(h, m, w, l);
}

// The small window starts at (10, 10) and so misses the corner at (0, 0), which is enough for
// FALSE. The first check needs a screen that no other window covers completely.
TEST(Misc, FullScreenProgramCoversAllFourCorners) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = L"MiscFullScreen";
  ASSERT_NE(RegisterClassW(&wc), 0);
  EXPECT_FALSE(melodex::IsFullScreenProgramRunning());
  HWND small = CreateWindowExW(0, L"MiscFullScreen", L"", WS_POPUP | WS_VISIBLE, 10, 10, 200, 200, nullptr,
                               nullptr, nullptr, nullptr);
  EXPECT_FALSE(melodex::IsFullScreenProgramRunning());
  HWND full = CreateWindowExW(0, L"MiscFullScreen", L"", WS_POPUP | WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                              GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(melodex::IsFullScreenProgramRunning());
  DestroyWindow(full);
  DestroyWindow(small);
}

}  // namespace
