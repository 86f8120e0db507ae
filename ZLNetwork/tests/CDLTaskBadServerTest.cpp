// The download task against servers that break the rules: Range ignored, bodies shorter than their length, lengths
// that disagree or cannot be, ranges that cannot be, sizes no disk holds. Each ends with a code of the task's
// table, within its retries, leaving nothing behind; a server that ignores Range still gives the file.
#include <ZLNetwork/CDLTask.h>
#include <ZLNetwork/MD5.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <win/clock.h>

#include "DLTaskTestSupport.h"
#include "testing/peers/PyServerPeer.h"

using namespace ZLNetwork;
using namespace enginetest;
using namespace dltest;
using vocora::testing::peers::PyServerPeer;

namespace {

// The MD5 of the peer's pattern file: byte i is i % 251.
std::string PatternMd5(size_t size) {
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(i % 251);
  MD5Context c;
  MD5Init(&c);
  MD5Update(&c, bytes.data(), static_cast<unsigned>(bytes.size()));
  unsigned char d[16];
  MD5Final(&c, d);
  char hex[33];
  for (int i = 0; i < 16; ++i)
    snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// The Range lines of the requests the peer received, "" for a request without one.
std::vector<std::string> RangesAsked(const PyServerPeer& server) {
  std::vector<std::string> out;
  for (const std::string& request : server.Captures()) {
    size_t at = request.find("\r\nRange: ");
    out.push_back(at == std::string::npos ? std::string()
                                          : request.substr(at + 9, request.find("\r\n", at + 2) - at - 9));
  }
  return out;
}

class CDLTaskBadServerTest : public DLTaskFixture {
 protected:
  // Names left in the test's folder.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The final notification is posted before the task's last stop has run: its files go right after.
  std::vector<std::string> LeftoversOnceStopped(CDLTask& task, const std::vector<std::string>& expected = {}) {
    PumpUntil([&] { return !task.restartPending() && Leftovers() == expected; }, 5000);
    return Leftovers();
  }
};

TEST_F(CDLTaskBadServerTest, TheTwoPieceModeDownloadsFromAServerThatIgnoresRangeOverOneConnection) {
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  const size_t size = 3000000;
  CDLTask task(&receiver_, 1, dir_ + "/");
  Note final = Run(task, Request(Py(server, "/norange/" + std::to_string(size)), "song.mp3"));
  EXPECT_EQ(final.code, 0);
  EXPECT_EQ(final.message, "dl ok");
  EXPECT_EQ(Md5OfFile(dir_ + "/song.mp3"), PatternMd5(size));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"song.mp3"});
  // The size query's reply was the file: nothing was asked twice.
  EXPECT_EQ(RangesAsked(server), std::vector<std::string>{"bytes=0-1"});
  std::vector<Note> notes = Decode(receiver_);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0].kind, 1);
  EXPECT_EQ(notes[0].size, static_cast<int64_t>(size));
}

TEST_F(CDLTaskBadServerTest, BytesKeptByEachRetryKeepTheDownloadGoingPastTheRetryLimit) {
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  // Every reply stops after 64 KiB and closes once the store has written them: four runs, three retries (the
  // limit is two), each resuming where the last one's bytes were kept.
  const size_t size = 4 << 16;
  CDLTask task(&receiver_, 1, dir_ + "/");
  Note final = Run(task, Request(Py(server, "/cut/" + std::to_string(size) + "/65536/800"), "cut.bin",
                                 kDLOneConnection),
                   60000);
  EXPECT_EQ(final.code, 0);
  EXPECT_EQ(final.message, "dl ok");
  EXPECT_EQ(Md5OfFile(dir_ + "/cut.bin"), PatternMd5(size));
  EXPECT_EQ(RangesAsked(server), (std::vector<std::string>{"", "bytes=65536-", "bytes=131072-", "bytes=196608-"}));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"cut.bin"});
}

TEST_F(CDLTaskBadServerTest, PieceRepliesMustCarryThePieceAndOneEndingEarlyIsRetried) {
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  const size_t size = 4 << 16;
  const std::string cut = "/cut/" + std::to_string(size) + "/65536/800";
  {
    // Read to the close, each piece reply ends after 64 KiB of its 128 KiB: the end of a reply is no end of the
    // piece, so the task resumes both pieces where their bytes were kept.
    CDLTask task(&receiver_, 1, dir_ + "/");
    Note final = Run(task, Request(Py(server, cut + "?nolength=1"), "open.bin"), 60000);
    EXPECT_EQ(final.code, 0);
    EXPECT_EQ(final.message, "dl ok");
    EXPECT_EQ(Md5OfFile(dir_ + "/open.bin"), PatternMd5(size));
    std::vector<std::string> asked = RangesAsked(server);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"bytes=0-1", "bytes=0-131071", "bytes=131072-", "bytes=196608-",
                                               "bytes=65536-131071"}));
  }
  // Pieces answered with ranges that begin a byte later than asked: their bytes would land one byte off.
  receiver_.got.clear();
  CDLTask task(&receiver_, 2, dir_ + "/");
  Note final = Run(task, Request(Py(server, cut + "?shift=1"), "shift.bin"));
  EXPECT_EQ(final.code, 110);
  EXPECT_EQ(final.message, "failed to get http piece data");
  const std::vector<std::string> kept{"open.bin"};
  EXPECT_EQ(LeftoversOnceStopped(task, kept), kept);
}

// ---- replies refused, on the held clock: a retry's pause passes only when the test moves the clock ----

struct RefusedCase {
  const char* name;
  std::string path;
  int32_t flags;
  int64_t rangeStart;
  int32_t code;
  const char* message;
  size_t tries;  // requests the server sees: the first start and the retries
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class CDLTaskRefusedReplyTest : public CDLTaskBadServerTest, public ::testing::WithParamInterface<RefusedCase> {
 protected:
  void SetUp() override {
    CDLTaskBadServerTest::SetUp();
    clock_ = &win::InstallManualClock(win::NowMs());
  }
  void TearDown() override { win::SetClock(nullptr); }
  // Runs the task to its final notification, moving the clock past each retry's pause once the retry waits for it:
  // no pass of the file store runs while a reply is in flight. Returns how many pauses it took.
  int RunHeld(CDLTask& task, const DLRequest& request, Note* final) {
    task.Start(request);
    for (int pauses = 0;; ++pauses) {
      if (!PumpUntil([&] { return HasFinal(receiver_, final) || task.restartPending(); }, 20000)) {
        ADD_FAILURE() << "neither an end nor a retry";
        return pauses;
      }
      if (HasFinal(receiver_, final))
        return pauses;
      if (pauses > 20) {
        ADD_FAILURE() << "still retrying after " << pauses << " pauses";
        return pauses;
      }
      // Until the restart began: its own failure may already wait for the next pause.
      const int retries = task.retryCount();
      clock_->Advance(500);
      PumpUntil([&] { return !task.restartPending() || task.retryCount() != retries || HasFinal(receiver_, final); },
                20000);
    }
  }
  win::ManualClock* clock_ = nullptr;
};

TEST_P(CDLTaskRefusedReplyTest, EndsWithItsCodeWithinTheRetriesAndLeavesNothing) {
  const RefusedCase& c = GetParam();
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  CDLTask task(&receiver_, 1, dir_ + "/");
  DLRequest request = Request(Py(server, c.path), "a.mp3", c.flags);
  request.rangeStart = c.rangeStart;
  Note final;
  const int pauses = RunHeld(task, request, &final);
  EXPECT_NE(final.code, 0);
  EXPECT_EQ(final.code, c.code);
  EXPECT_EQ(final.message, c.message);
  EXPECT_EQ(static_cast<size_t>(pauses) + 1, c.tries);
  EXPECT_EQ(server.Captures().size(), c.tries);
  // Nothing under the final name, no data or piece file.
  EXPECT_EQ(LeftoversOnceStopped(task), std::vector<std::string>{});
  // And nothing more is asked, however far the clock goes.
  clock_->Advance(60000);
  PumpBriefly(200);
  EXPECT_EQ(server.Captures().size(), c.tries);
}

const std::string kShort = "/short/1000/abc";
const std::string kTwoLengths = "/reply?header=Content-Length:%205&header=Content-Length:%206&body=hello";
const std::string kNegativeLength = "/reply?header=Content-Length:%20-5&body=hello";
const std::string kHundred(100, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, CDLTaskRefusedReplyTest,
    ::testing::Values(
        // A range that ends past its total, or whose length is not the body's, or that cannot be where it is.
        RefusedCase{"EndPastTotal", "/reply?status=206&header=Content-Range:%20bytes%200-99/50&body=" + kHundred, 0, 0,
                    103, "query file size, file size error", 1},
        RefusedCase{"EndPastTotalOneConnection",
                    "/reply?status=206&header=Content-Range:%20bytes%200-99/50&body=" + kHundred, kDLOneConnection, 0,
                    103, "query file size, file size error", 1},
        RefusedCase{"EndAtTotal", "/reply?status=206&header=Content-Range:%20bytes%200-50/50&body=" + kHundred.substr(0, 51),
                    kDLReadMode, 0, 103, "query file size, file size error", 1},
        RefusedCase{"RangeLongerThanBody", "/reply?status=206&header=Content-Range:%20bytes%200-1/50&body=" + kHundred,
                    0, 0, 103, "query file size, file size error", 1},
        RefusedCase{"FirstAfterLast", "/reply?status=206&header=Content-Range:%20bytes%205-1/50&body=ab", 0, 0, 103,
                    "query file size, file size error", 1},
        RefusedCase{"UnknownTotal", "/reply?status=206&header=Content-Range:%20bytes%200-1/*&body=ab", 0, 0, 103,
                    "query file size, file size error", 1},
        RefusedCase{"NotAtThePiece", "/reply?status=206&header=Content-Range:%20bytes%2010-59/60&body=" + kHundred.substr(0, 50),
                    kDLOneConnection, 0, 103, "query file size, file size error", 1},
        RefusedCase{"WholeFileForARange", "/norange/1000", kDLRanged | kDLOneConnection, 100, 103,
                    "query file size, file size error", 1},
        // A body shorter than its length, in every one-connection mode and where Range is ignored: nothing is
        // kept by a try, so the retries run out.
        RefusedCase{"ShortFlag1", kShort, kDLOneConnection, 0, 111, "failed to get content data", 3},
        RefusedCase{"ShortFlag4", kShort, kDLReadMode, 0, 111, "failed to get content data", 11},
        RefusedCase{"ShortFlag8", kShort, kDLOneConnection2, 0, 111, "failed to get content data", 3},
        RefusedCase{"ShortTwoPieces", kShort, 0, 0, 111, "failed to get content data", 3},
        // Two lengths that disagree, or one that cannot be: no body is read.
        RefusedCase{"TwoLengthsFlag1", kTwoLengths, kDLOneConnection, 0, 111, "failed to get content data", 3},
        RefusedCase{"TwoLengthsFlag4", kTwoLengths, kDLReadMode, 0, 111, "failed to get content data", 11},
        RefusedCase{"TwoLengthsFlag8", kTwoLengths, kDLOneConnection2, 0, 111, "failed to get content data", 3},
        RefusedCase{"NegativeLength", kNegativeLength, kDLOneConnection, 0, 111, "failed to get content data", 3}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---- sizes the disk cannot hold ----

TEST_F(CDLTaskBadServerTest, ASizeBeyondTheFreeSpaceFailsAtOnceWith208AndMakesNothing) {
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  const uint64_t free = std::filesystem::space(dir_).available;
  const int64_t beyond = static_cast<int64_t>(std::max<uint64_t>(uint64_t{1} << 40, free * 2));
  uint32_t id = 0;
  for (int64_t total : {INT64_MAX, beyond}) {
    const std::string number = std::to_string(total);
    struct Row {
      std::string path;
      int32_t flags;
    } rows[] = {
        {"/reply?status=206&header=Content-Range:%20bytes%200-1/" + number + "&body=ab", 0},
        {"/reply?status=200&header=Content-Length:%20" + number, kDLOneConnection},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.path);
      receiver_.got.clear();
      CDLTask task(&receiver_, ++id, dir_ + "/");
      Note final = Run(task, Request(Py(server, row.path), "huge.mp3", row.flags));
      EXPECT_EQ(final.code, 208);
      EXPECT_EQ(final.message, "failed to write piece data of file");
      EXPECT_EQ(Decode(receiver_).size(), 1u) << "no file was announced";
      EXPECT_EQ(LeftoversOnceStopped(task), std::vector<std::string>{});
    }
  }
}

TEST_F(CDLTaskBadServerTest, ASizeTheSystemCannotGiveAFileLeavesNoNumberedDataFiles) {
  if (std::filesystem::space(dir_).available < (uint64_t{2} << 30))
    GTEST_SKIP() << "less than 2 GiB free";
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  // Files of this process may not grow past 64 MiB: a 1 GiB data file cannot be sized, under any name.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 64 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  CDLTask task(&receiver_, 1, dir_ + "/");
  Note final = Run(task, Request(Py(server, "/reply?status=200&header=Content-Length:%201073741824"), "a.mp3",
                                 kDLOneConnection));
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(final.code, 203);
  EXPECT_EQ(final.message, "failed to open dl file");
  // Not a.mp3.zldt, a(1).mp3.zldt, a(1)(2).mp3.zldt nor a(1)(2)(3).mp3.zldt.
  EXPECT_EQ(LeftoversOnceStopped(task), std::vector<std::string>{});
}

}  // namespace
