// The download task's retries, stop and resume, muting, URL matching, cached sizes, scrambled storage, data-file
// name conflicts and refused chunked replies, against real servers on loopback.
#include <ZLNetwork/CDLTask.h>
#include <ZLNetwork/Scrambler.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include <win/clock.h>
#include <win/text.h>

#include "DLTaskTestSupport.h"
#include "LoopbackSocket.h"
#include "testing/TestHome.h"
#include "testing/peers/NginxPeer.h"
#include "testing/peers/PyServerPeer.h"

using namespace ZLNetwork;
using namespace enginetest;
using namespace dltest;
using vocora::testing::peers::AccessEntry;
using vocora::testing::peers::NginxOptions;
using vocora::testing::peers::NginxPeer;
using vocora::testing::peers::PyServerPeer;

namespace {

std::wstring Wide(const std::string& s) { return win::MultiByteToWide(s, CP_UTF8); }
std::string Narrow(const std::wstring& s) { return win::WideToMultiByte(s, CP_UTF8); }
bool Exists(const std::string& p) { return std::filesystem::exists(p); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Scrambled(const std::string& plain) {
  std::string out(plain.size(), '\0');
  ScrambleBytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(plain.size()),
                reinterpret_cast<const unsigned char*>(plain.data()), kScrambleStore);
  return out;
}

// The piece file as it is now (false while it is missing or being rewritten).
bool ReadPieceFile(const std::string& path, DLTaskInfo* info) {
  std::string bytes = ReadAll(path + ".zlfpd2");
  return CPieceDescMgr::Parse(bytes.data(), bytes.size(), info, nullptr);
}

int64_t Confirmed(const DLTaskInfo& info) {
  int64_t sum = 0;
  for (const PieceDesc& p : info.pieces)
    sum += p.confirmed;
  return sum;
}

// The ranges a resume asks for, from the piece file.
std::set<std::string> ResumeRanges(const DLTaskInfo& info) {
  std::set<std::string> out;
  for (const PieceDesc& p : info.pieces)
    if (p.confirmed < p.length)
      out.insert("bytes=" + std::to_string(p.start + p.confirmed) + "-" +
                 (p.start + p.length == info.fileSize ? std::string() : std::to_string(p.start + p.length - 1)));
  return out;
}

class CDLTaskPathsTest : public DLTaskFixture {};

// ---- retries: scheduled on the retry timer, on the injectable clock ----

struct RetryCase {
  const char* name;
  bool refused;  // true: nothing listens; false: the server takes the request and closes before answering
  int32_t flags;
  int tries;  // the first start and the retries
  int32_t code;
  const char* message;
};
void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class CDLTaskRetryTest : public CDLTaskPathsTest, public ::testing::WithParamInterface<RetryCase> {
 protected:
  void SetUp() override {
    CDLTaskPathsTest::SetUp();
    clock_ = &win::InstallManualClock(win::NowMs());
  }
  void TearDown() override { win::SetClock(nullptr); }
  win::ManualClock* clock_ = nullptr;
};

TEST_P(CDLTaskRetryTest, RetriesComeOnlyAfter500msOfTheClockUpToTheLimit) {
  const RetryCase& c = GetParam();
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  const std::string url =
      c.refused ? "http://127.0.0.1:" + std::to_string(zltest::ClosedLoopbackPort()) + "/a.bin" : Py(server, "/close");
  CDLTask task(&receiver_, 1, dir_ + "/");
  // Tries seen by the server (when something listens).
  auto tries = [&] { return static_cast<int>(server.Captures().size()); };
  task.Start(Request(url, "a.bin", c.flags));
  for (int attempt = 1; attempt < c.tries; ++attempt) {
    ASSERT_TRUE(PumpUntil([&] { return task.restartPending() && task.retryCount() == attempt; }, 20000))
        << "attempt " << attempt << " retries " << task.retryCount() << " pending " << task.restartPending()
        << " notes " << receiver_.Count() << " tries " << tries();
    if (!c.refused) {
      EXPECT_EQ(tries(), attempt);
    }
    // No restart before the pause has passed on the clock, however long the real wait.
    clock_->Advance(499);
    PumpBriefly(100);
    EXPECT_TRUE(task.restartPending());
    EXPECT_FALSE(HasFinal(receiver_));
    if (!c.refused) {
      EXPECT_EQ(tries(), attempt);
    }
    clock_->Advance(1);
    // (A refused connect may fail inside the restart itself and schedule the next one at once.)
    ASSERT_TRUE(PumpUntil([&] { return !task.restartPending() || task.retryCount() > attempt; }, 20000))
        << "attempt " << attempt;
  }
  Note final = WaitFinal();
  EXPECT_EQ(final.code, c.code);
  EXPECT_EQ(final.message, c.message);
  EXPECT_EQ(task.retryCount(), c.tries - 1);
  EXPECT_FALSE(task.restartPending());
  if (!c.refused) {
    EXPECT_EQ(tries(), c.tries);
    // Spent: no further try however far the clock moves.
    clock_->Advance(60000);
    PumpBriefly(200);
    EXPECT_EQ(tries(), c.tries);
  }
  EXPECT_FALSE(Exists(dir_ + "/a.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CDLTaskRetryTest,
    ::testing::Values(RetryCase{"ClosedNormal", false, 0, 3, 111, "failed to get content data"},
                      RetryCase{"ClosedReadMode", false, kDLReadMode, 11, 111, "failed to get content data"},
                      RetryCase{"RefusedNormal", true, 0, 3, 112, "failed to connect"},
                      RetryCase{"RefusedReadMode", true, kDLReadMode, 11, 112, "failed to connect"}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// ---- stop and resume by the caller ----

TEST_F(CDLTaskPathsTest, ExternalResumeGoesOnFromTheConfirmedBytesAndTheCachedSizeCountsThem) {
  NginxPeer nginx(NginxOptions{.slow_rate = "2m"});
  const int64_t size = 6 << 20;
  nginx.AddFile("song.mp3", size);
  ASSERT_TRUE(nginx.Start());
  const std::string cache = dir_ + "/";
  const std::string url = nginx.Url("/slow/song.mp3");
  CDLTask task(&receiver_, 1, cache);
  // Default path in the cache folder.
  DLRequest r = Request(url, "");
  const std::string path = cache + "song.mp3.cache";
  ASSERT_EQ(task.Start(r), 0);
  DLTaskInfo info;
  ASSERT_TRUE(PumpUntil([&] { return ReadPieceFile(path, &info) && Confirmed(info) > 0; }, 20000));
  EXPECT_EQ(task.ExternalStop(), 9);
  EXPECT_FALSE(HasFinal(receiver_));
  ASSERT_TRUE(ReadPieceFile(path, &info));
  ASSERT_EQ(info.pieces.size(), 2u);
  const int64_t confirmed = Confirmed(info);
  ASSERT_LT(confirmed, size);
  EXPECT_TRUE(Exists(path + ".zldt"));
  // What the cache already holds of this URL: the confirmed bytes, also under another host and query.
  EXPECT_EQ(CDLTask::GetCachedSize(url, cache), confirmed);
  EXPECT_EQ(CDLTask::GetCachedSize("http://other.example/x/song.mp3?k=1", cache), confirmed);
  const std::set<std::string> expected = ResumeRanges(info);
  // Stopped: nothing arrives any more, however long it waits.
  size_t logged = nginx.WaitAccessLog(3).size();
  EXPECT_EQ(logged, 3u);
  const size_t notes = receiver_.Count();
  PumpBriefly(300);
  EXPECT_EQ(receiver_.Count(), notes);

  EXPECT_EQ(task.ExternalResume(), 0);
  EXPECT_EQ(task.ExternalResume(), 0);  // running: no second start
  Note final = WaitFinal(60000);
  EXPECT_EQ(final.code, 0);
  EXPECT_EQ(final.message, "dl ok");
  EXPECT_EQ(Md5OfFile(path), Md5OfFile(nginx.docroot() + "/song.mp3"));
  EXPECT_FALSE(Exists(path + ".zldt"));
  EXPECT_FALSE(Exists(path + ".zlfpd2"));
  EXPECT_EQ(CDLTask::GetCachedSize(url, cache), size);  // the finished cache file
  std::vector<AccessEntry> log = nginx.WaitAccessLog(3 + expected.size());
  std::set<std::string> resumed;
  for (size_t i = 3; i < log.size(); ++i)
    resumed.insert(log[i].range);
  EXPECT_EQ(resumed, expected);
  PumpBriefly(200);
  EXPECT_EQ(nginx.AccessLog().size(), 3 + expected.size());
  // The resumed run announced the file again and ended with the whole size.
  std::vector<Note> all = Decode(receiver_);
  EXPECT_EQ(all[0].kind, 1);
  EXPECT_EQ(all[0].size, size);
}

TEST_F(CDLTaskPathsTest, AServerGoneMidwayIsRetriedThenReportedAndALaterRunResumes) {
  NginxPeer nginx(NginxOptions{.slow_rate = "2m"});
  const int64_t size = 6 << 20;
  nginx.AddFile("gone.bin", size);
  ASSERT_TRUE(nginx.Start());
  const std::string path = dir_ + "/gone.bin";
  CDLTask task(&receiver_, 1, dir_ + "/");
  ASSERT_EQ(task.Start(Request(nginx.Url("/slow/gone.bin"), "gone.bin")), 0);
  DLTaskInfo info;
  ASSERT_TRUE(PumpUntil([&] { return ReadPieceFile(path, &info) && Confirmed(info) > 0; }, 20000));
  nginx.Stop();
  // Cut during the reply, then refused: retried twice (resuming from the piece file), then reported.
  Note final = WaitFinal();
  EXPECT_TRUE(final.code == 112 || final.code == 111) << final.code;
  EXPECT_EQ(final.message, final.code == 112 ? "failed to connect" : "failed to get content data");
  EXPECT_EQ(task.retryCount(), 2);
  int announced = 0;
  for (const Note& n : Decode(receiver_))
    announced += n.kind == 1;
  EXPECT_EQ(announced, 1);  // a restart by a retry does not announce the file again
  EXPECT_TRUE(Exists(path + ".zldt"));
  ASSERT_TRUE(ReadPieceFile(path, &info));
  ASSERT_GT(Confirmed(info), 0);
  ASSERT_LT(Confirmed(info), size);
  EXPECT_FALSE(Exists(path));
  const std::set<std::string> expected = ResumeRanges(info);

  // Later, from another folder of the server (the same file name): only the missing bytes are fetched.
  ASSERT_TRUE(nginx.Start());
  receiver_.got.clear();
  CDLTask again(&receiver_, 2, dir_ + "/");
  final = Run(again, Request(nginx.Url("/gone.bin"), "gone.bin"));
  EXPECT_EQ(final.message, "dl ok");
  EXPECT_EQ(Md5OfFile(path), Md5OfFile(nginx.docroot() + "/gone.bin"));
  std::set<std::string> seen;
  for (const AccessEntry& e : nginx.WaitAccessLog(expected.size()))
    seen.insert(e.range);
  EXPECT_EQ(seen, expected);
}

// ---- muting ----

TEST_F(CDLTaskPathsTest, AMutedTaskPostsNothingAndStillCompletes) {
  NginxPeer nginx(NginxOptions{.slow_rate = "4m"});
  nginx.AddFile("m.bin", size_t{2} << 20);
  nginx.AddFile("n.bin", size_t{2} << 20);
  ASSERT_TRUE(nginx.Start());
  {
    // Muted before it starts: not one notification.
    CDLTask task(&receiver_, 1, dir_ + "/");
    task.Mute();
    EXPECT_TRUE(task.IsMuted());
    EXPECT_EQ(task.Start(Request(nginx.Url("/slow/m.bin"), "m.bin")), 0);
    ASSERT_TRUE(PumpUntil([&] { return Exists(dir_ + "/m.bin"); }, 30000));
    PumpBriefly(300);
    EXPECT_EQ(receiver_.Count(), 0u);
    EXPECT_EQ(Md5OfFile(dir_ + "/m.bin"), Md5OfFile(nginx.docroot() + "/m.bin"));
  }
  // Muted while it runs: no final notification.
  CDLTask task(&receiver_, 2, dir_ + "/");
  EXPECT_EQ(task.Start(Request(nginx.Url("/slow/n.bin"), "n.bin")), 0);
  ASSERT_TRUE(PumpUntil([&] { return receiver_.Count() > 0; }, 20000));
  task.Mute();
  ASSERT_TRUE(PumpUntil([&] { return Exists(dir_ + "/n.bin"); }, 30000));
  PumpBriefly(300);
  EXPECT_FALSE(HasFinal(receiver_));
  EXPECT_EQ(Md5OfFile(dir_ + "/n.bin"), Md5OfFile(nginx.docroot() + "/n.bin"));
}

// ---- the same-URL test of the task manager ----

TEST_F(CDLTaskPathsTest, IsSameUrlExactlyOrByFileName) {
  std::ofstream(dir_ + "/t.mp3") << "x";  // the target exists: Start saves the request and connects nowhere
  CDLTask task(&receiver_, 1, dir_ + "/");
  ASSERT_EQ(task.Start(Request("http://h.example/dir/song.mp3?v=2", "t.mp3")), 0);
  struct Row {
    const char* url;
    bool byName;
    bool same;
  } rows[] = {
      {"http://h.example/dir/song.mp3?v=2", false, true},
      {"http://h.example/dir/song.mp3", false, false},
      {"http://H.example/dir/song.mp3?v=2", false, false},
      {"http://other.example/x/song.mp3?k=1", true, true},
      {"http://other.example/song.mp3", true, true},
      {"http://other.example/dir", true, true},  // the name only has to occur in the URL
      {"http://other.example/song.mp4", true, false},
      {"song.mp3", true, false},  // no '/'
      {"http://other.example/dir/", true, false},
      {"http://other.example/?song.mp3", true, false},  // empty before the query
      {"", true, false},
  };
  for (const Row& row : rows) {
    DLRequest r;
    r.url = row.url;
    EXPECT_EQ(task.IsSameUrl(r, row.byName), row.same) << row.url << " " << row.byName;
  }
}

// ---- the cache-size query ----

TEST_F(CDLTaskPathsTest, GetCachedSizeOfFinishedAndResumableCacheFiles) {
  const std::string cache = dir_ + "/";
  std::ofstream(cache + "done.mp3.cache") << std::string(1234, 'd');
  auto pieceFile = [&](const std::string& name, int64_t first, int64_t second, bool dataFile) {
    DLTaskInfo info;
    info.url = "http://elsewhere.example/b/" + name + "?old=1";
    info.path = Wide(cache + name + ".cache");
    info.fileSize = 1000;
    info.pieces.resize(2);
    info.pieces[0] = PieceDesc{0, 500, first, first, 0};
    info.pieces[1] = PieceDesc{500, 500, second, second, 0};
    ASSERT_TRUE(vocora::testing::peers::WriteFile(cache + name + ".cache.zlfpd2", CPieceDescMgr::Serialize(info)));
    if (dataFile)
      std::ofstream(cache + name + ".cache.zldt") << std::string(1000, '\0');
  };
  pieceFile("part.mp3", 100, 300, true);
  pieceFile("whole.mp3", 500, 500, true);    // finished: not resumable
  pieceFile("nodata.mp3", 100, 300, false);  // its data file is gone
  std::ofstream(cache + "junk.mp3.cache.zlfpd2") << "not a piece file";
  std::ofstream(cache + "junk.mp3.cache.zldt") << "x";
  struct Row {
    const char* url;
    int64_t size;
  } rows[] = {
      {"", 0},
      {"http://h.example/a/", 0},
      {"nohost", 0},
      {"http://h.example/a/done.mp3?k=1", 1234},
      {"http://h.example/a/part.mp3?z=9", 400},
      {"http://h.example/a/whole.mp3", 0},
      {"http://h.example/a/nodata.mp3", 0},
      {"http://h.example/a/junk.mp3", 0},
      {"http://h.example/a/none.mp3", 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(CDLTask::GetCachedSize(row.url, cache), row.size) << row.url;
}

// ---- scrambled storage (flag 0x10) ----

TEST_F(CDLTaskPathsTest, ScrambledReadModeStoresScrambledBytesAndReadsThemPlain) {
  NginxPeer nginx(NginxOptions{.slow_rate = "2m"});
  const std::string body = nginx.AddFile("s.bin", size_t{3} << 20);
  ASSERT_TRUE(nginx.Start());
  CDLTask task(&receiver_, 1, dir_ + "/");
  const std::string path = dir_ + "/s.bin";
  ASSERT_EQ(task.Start(Request(nginx.Url("/slow/s.bin"), "s.bin", kDLReadMode | kDLScrambled)), 0);
  // Read while it arrives: every byte comes back as the server sent it. Once the reader has caught up (a read at
  // the readable end gives 0 bytes), a byte beyond that end is not readable yet: 302, unless more came meanwhile.
  std::string read;
  std::vector<char> buffer(100000);
  bool sawPending = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        int n = 0;
        int result = task.Read(static_cast<int64_t>(read.size()), buffer.data(), static_cast<int>(buffer.size()), &n);
        if (result == 0)
          read.append(buffer.data(), static_cast<size_t>(n));
        else if (result == 302)
          sawPending = true;
        else
          ADD_FAILURE() << "read result " << result;
        if (result == 0 && n == 0 && read.size() + 1 < body.size()) {
          int ahead = 0;
          const int probe = task.Read(static_cast<int64_t>(read.size()) + 1, buffer.data(), 1, &ahead);
          EXPECT_TRUE(probe == 302 || probe == 0) << "read ahead result " << probe;
          sawPending |= probe == 302;
        }
        return read.size() >= body.size() || ::testing::Test::HasFailure();
      },
      30000));
  EXPECT_TRUE(sawPending);
  EXPECT_TRUE(read == body) << "the bytes read differ from the source";
  int n = 0;
  EXPECT_EQ(task.Read(10, buffer.data(), 0, &n), 305);
  EXPECT_EQ(task.Read(static_cast<int64_t>(body.size()), buffer.data(), 10, &n), 303);
  Note final = WaitFinal();
  EXPECT_EQ(final.message, "dl ok");
  // On disk the bytes are scrambled; in read mode the data file keeps its temporary name until the stop.
  EXPECT_TRUE(ReadAll(path + ".zldt") == Scrambled(body));
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(task.ExternalStop(), 0);
  EXPECT_FALSE(Exists(path + ".zldt"));
  EXPECT_TRUE(ReadAll(path) == Scrambled(body));
}

TEST_F(CDLTaskPathsTest, ScrambledStorageSkipsTheMd5Check) {
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  const std::string url = Py(server, "/reply?status=200&body=hello&header=server-md5:%20DEADBEEF");
  CDLTask task(&receiver_, 1, dir_ + "/");
  Note final = Run(task, Request(url, "h.bin", kDLScrambled | kDLOneConnection));
  EXPECT_EQ(final.code, 0);
  EXPECT_EQ(final.message, "dl ok");
  EXPECT_EQ(ReadAll(dir_ + "/h.bin"), Scrambled("hello"));
}

// ---- name conflicts of the data file ----

TEST_F(CDLTaskPathsTest, ADataFileThatCannotBeOpenedTakesTheNextNumberedName) {
  NginxPeer nginx;
  const std::string body = nginx.AddFile("a.mp3", 3000);
  ASSERT_TRUE(nginx.Start());
  struct Row {
    const char* target;
    std::vector<const char*> blocked;  // data-file names taken by folders
    const char* used;                  // empty: 203
  } rows[] = {
      {"a.mp3", {}, "a.mp3"},
      {"b.mp3", {"b.mp3"}, "b(1).mp3"},
      {"c.mp3", {"c.mp3", "c(1).mp3"}, "c(1)(2).mp3"},
      {"d.mp3", {"d.mp3", "d(1).mp3", "d(1)(2).mp3"}, "d(1)(2)(3).mp3"},
      {"e.mp3", {"e.mp3", "e(1).mp3", "e(1)(2).mp3", "e(1)(2)(3).mp3"}, ""},
      {"noext", {"noext"}, "noext(1)"},  // without a '.' the number goes at the end
      {"dot.d/f", {"dot.d/f"}, "dot.d/f(1)"},  // a '.' of the folder is not the file's
  };
  uint32_t id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    for (const char* name : row.blocked)
      std::filesystem::create_directories(dir_ + "/" + name + ".zldt");
    receiver_.got.clear();
    CDLTask task(&receiver_, ++id, dir_ + "/");
    Note final = Run(task, Request(nginx.Url("/a.mp3"), row.target));
    std::vector<Note> notes = Decode(receiver_);
    if (!*row.used) {
      EXPECT_EQ(final.code, 203);
      EXPECT_EQ(final.message, "failed to open dl file");
      EXPECT_EQ(notes.size(), 1u);  // no kind 1
      EXPECT_FALSE(Exists(dir_ + "/" + row.target));
      continue;
    }
    EXPECT_EQ(final.code, 0);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].kind, 1);
    EXPECT_EQ(Narrow(notes[0].path), dir_ + "/" + row.used);  // the name actually used
    EXPECT_EQ(ReadAll(dir_ + "/" + row.used), body);
    EXPECT_FALSE(Exists(dir_ + "/" + row.used + ".zlfpd2"));
    DLTaskInfo info;
    task.GetInfo(&info);
    EXPECT_EQ(Narrow(info.path), dir_ + "/" + row.used);
  }
}

// ---- chunked replies to the size query ----

TEST_F(CDLTaskPathsTest, AChunkedSizeReplyIsRefusedWith115AndNothingIsWritten) {
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  // The same word in another letter case is not refused: the transport decodes it.
  const std::string chunkedHello =
      "/reply?status=206&header=Content-Range:%20bytes%200-4/5&header=Transfer-Encoding:%20Chunked"
      "&body=5%0D%0Ahello%0D%0A0%0D%0A%0D%0A";
  struct Row {
    const char* path;
    int32_t flags;
    int32_t code;
  } rows[] = {
      {"/chunked/hello", 0, 115},
      {"/chunked/hello", kDLOneConnection, 115},
      {"/chunked/hello", kDLReadMode, 115},
      {"/reply?status=206&header=Content-Range:%20bytes%200-1/5&header=Transfer-Encoding:%20chunked"
       "&body=2%0D%0Ahe%0D%0A0%0D%0A%0D%0A",
       0, 115},
      {chunkedHello.c_str(), kDLOneConnection, 0},
  };
  uint32_t id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " flags " + std::to_string(row.flags));
    receiver_.got.clear();
    const std::string name = "c" + std::to_string(++id) + ".bin";
    CDLTask task(&receiver_, id, dir_ + "/");
    Note final = Run(task, Request(Py(server, row.path), name, row.flags));
    EXPECT_EQ(final.code, row.code);
    if (row.code == 115) {
      EXPECT_EQ(final.message, "not support chunked");
      EXPECT_EQ(Decode(receiver_).size(), 1u);
      EXPECT_FALSE(Exists(dir_ + "/" + name));
      EXPECT_FALSE(Exists(dir_ + "/" + name + ".zldt"));
      EXPECT_FALSE(Exists(dir_ + "/" + name + ".zlfpd2"));
    } else {
      EXPECT_EQ(ReadAll(dir_ + "/" + name), "hello");
    }
  }
}

// ---- a reply over 2 GiB, end to end ----

// A sparse file of 2.5 GiB (zeros) with marks at offsets that 32-bit sizes or offsets would get wrong.
struct LargeSource {
  static constexpr int64_t kSize = (int64_t{5} << 30) / 2;
  std::vector<int64_t> marks;
  bool Make(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
      return false;
    const int64_t half = kSize / 2;
    // Across 2^31 and the middle, where the two pieces meet.
    marks = {0, (int64_t{1} << 31) - 16, int64_t{1} << 31, half - 16, half, (int64_t{1} << 31) + 4096, kSize - 16};
    bool ok = ftruncate(fileno(f), kSize) == 0;
    for (int64_t at : marks) {
      std::string mark = Mark(at);
      ok = ok && fseeko(f, at, SEEK_SET) == 0 && fwrite(mark.data(), 1, mark.size(), f) == mark.size();
    }
    return fclose(f) == 0 && ok;
  }
  static std::string Mark(int64_t at) {
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(at));
    return text;
  }
  // The size, the marks and zeros just around them.
  void Check(const std::string& path) {
    ASSERT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), kSize);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (int64_t at : marks) {
      const int64_t from = std::max<int64_t>(0, at - 16);
      const int64_t to = std::min<int64_t>(kSize, at + 48);
      std::string got(static_cast<size_t>(to - from), '\0');
      ASSERT_EQ(fseeko(f, from, SEEK_SET), 0);
      ASSERT_EQ(fread(got.data(), 1, got.size(), f), got.size());
      std::string want(got.size(), '\0');
      for (int64_t other : marks)
        if (other >= from && other + 16 <= to)
          want.replace(static_cast<size_t>(other - from), 16, Mark(other));
      EXPECT_TRUE(got == want) << "at " << at;
    }
    fclose(f);
  }
};

struct LargeCase {
  const char* name;
  int32_t flags;
};
void PrintTo(const LargeCase& c, std::ostream* out) { *out << c.name; }

class CDLTaskLargeTest : public CDLTaskPathsTest, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(CDLTaskLargeTest, AReplyOver2GiBArrivesWhole) {
  // The source is sparse; the download is not.
  if (std::filesystem::space(dir_).available < static_cast<uintmax_t>(LargeSource::kSize) + (uintmax_t{1} << 30))
    GTEST_SKIP() << "less than 3.5 GiB free for the download";
  NginxPeer nginx;
  LargeSource source;
  ASSERT_TRUE(source.Make(nginx.docroot() + "/large.bin"));
  ASSERT_TRUE(nginx.Start());
  CDLTask task(&receiver_, 1, dir_ + "/");
  Note final = Run(task, Request(nginx.Url("/large.bin"), "large.bin", GetParam().flags), 240000);
  EXPECT_EQ(final.code, 0);
  EXPECT_EQ(final.message, "dl ok");
  std::vector<Note> notes = Decode(receiver_);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0].kind, 1);
  EXPECT_EQ(notes[0].size, LargeSource::kSize);
  source.Check(dir_ + "/large.bin");
  EXPECT_FALSE(Exists(dir_ + "/large.bin.zldt"));
  EXPECT_FALSE(Exists(dir_ + "/large.bin.zlfpd2"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CDLTaskLargeTest,
                         ::testing::Values(LargeCase{"OneReply", kDLOneConnection}, LargeCase{"TwoPieces", 0}),
                         [](const ::testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); });

}  // namespace
