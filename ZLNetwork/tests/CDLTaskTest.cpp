/*
 * Runs whole downloads with CDLTask against local HTTP servers and checks three things: the notes
 * posted to the receiver, the files left on disk and the ranges found in the server's log. A
 * typical test starts a server, builds a task on the fixture's receiver_ and dir_, lets Run drive
 * it to its final note, then decodes what arrived. Where a test runs a second task, it clears
 * receiver_.got first, since the notes of both go to the same receiver. The resume tests download
 * in a separate helper process instead, so SIGKILL leaves nothing but the work files to continue
 * from. URL parsing and default paths are checked without a server.
 */
#include <ZLNetwork/CDLTask.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include <win/text.h>

#include "DLTaskTestSupport.h"
#include "testing/TestHome.h"
#include "testing/peers/NginxPeer.h"
#include "testing/peers/PyServerPeer.h"

// Handed to posix_spawn so the helper gets this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

using namespace ZLNetwork;
using namespace enginetest;
using namespace dltest;
using vocora::testing::peers::NginxPeer;

namespace {

bool Exists(const std::string& p) { return std::filesystem::exists(p); }

class CDLTaskTest : public DLTaskFixture {
 protected:
  // A set drops order and repeats, so tests can ask whether a range was requested, not when or how
  // often.
  std::set<std::string> Ranges(const NginxPeer& nginx) {
    std::set<std::string> out;
    for (auto& e : nginx.AccessLog())
      out.insert(e.range);
    return out;
  }
};

TEST_F(CDLTaskTest, TwoPieces200MBHaveTheSourceMd5AndLeaveNoWorkFiles) {
  NginxPeer nginx;
  nginx.AddFile("big.bin", size_t{200} << 20);
  ASSERT_TRUE(nginx.Start());
  CDLTask task(&receiver_, 1, dir_ + "/");
  Note final = Run(task, Request(nginx.Url("/big.bin"), "big.bin"));
  EXPECT_EQ(final.code, 0);
  EXPECT_EQ(final.message, "dl ok");
  EXPECT_EQ(Md5OfFile(dir_ + "/big.bin"), Md5OfFile(nginx.docroot() + "/big.bin"));
  EXPECT_FALSE(Exists(dir_ + "/big.bin.zldt"));
  EXPECT_FALSE(Exists(dir_ + "/big.bin.zlfpd2"));
  // Three requests are expected: a two-byte one that comes with the size query, and one for each
  // of the two pieces.
  nginx.WaitAccessLog(3);
  std::set<std::string> ranges = Ranges(nginx);
  EXPECT_TRUE(ranges.count("bytes=0-1"));
  // 200 MiB is 209715200 bytes, so the halves meet at 104857600. The last piece is asked for with
  // an open end.
  EXPECT_TRUE(ranges.count("bytes=0-104857599"));
  EXPECT_TRUE(ranges.count("bytes=104857600-"));
  std::vector<Note> notes = Decode(receiver_);
  // Stops the test here if notes are missing, because the indexes below, size() - 2 above all,
  // would otherwise run out of bounds.
  ASSERT_GE(notes.size(), 3u);
  EXPECT_EQ(notes[0].kind, 1);
  EXPECT_EQ(notes[0].size, int64_t{200} << 20);
  // The note just before the final one must already show the full size as completed.
  EXPECT_EQ(notes[notes.size() - 2].kind, 2);
  EXPECT_EQ(notes[notes.size() - 2].completed, int64_t{200} << 20);
  EXPECT_EQ(task.ExternalStop(), 0);  // the final notification was posted
}

TEST_F(CDLTaskTest, PiecesOfAnOddSizeAndARangedDownloadInsideItsRange) {
  NginxPeer nginx;
  // 1001 does not split evenly: 1001 / 2 gives 500 for the first piece (0-499), and the last takes
  // the remaining 501 bytes.
  std::string body = nginx.AddFile("odd.bin", 1001);
  ASSERT_TRUE(nginx.Start());
  {
    CDLTask task(&receiver_, 1, dir_ + "/");
    EXPECT_EQ(Run(task, Request(nginx.Url("/odd.bin"), "odd.bin")).code, 0);
  }
  nginx.WaitAccessLog(3);
  std::set<std::string> ranges = Ranges(nginx);
  EXPECT_TRUE(ranges.count("bytes=0-499"));
  EXPECT_TRUE(ranges.count("bytes=500-"));
  // Ranged, two pieces: the range is inclusive (100..199 is 100 bytes) and both pieces lie inside it.
  receiver_.got.clear();
  CDLTask ranged(&receiver_, 2, dir_ + "/");
  DLRequest r = Request(nginx.Url("/odd.bin"), "part.bin", kDLRanged);
  r.rangeStart = 100;
  r.rangeEnd = 199;
  EXPECT_EQ(Run(ranged, r).code, 0);
  // The bounds of a ranged download become part of its file name, here .100.199.range after the
  // requested path.
  std::ifstream in(dir_ + "/part.bin.100.199.range", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, body.substr(100, 100));
  // The log still holds the three requests of the first download, so three more make six.
  nginx.WaitAccessLog(6);
  ranges = Ranges(nginx);
  EXPECT_TRUE(ranges.count("bytes=100-149"));
  // The last piece has an explicit end here, as the range stops before the end of the file.
  EXPECT_TRUE(ranges.count("bytes=150-199"));
}

TEST_F(CDLTaskTest, A302RestartsAtTheLocationAndRedirectsAreCapped) {
  NginxPeer nginx;
  std::string body = nginx.AddFile("small.bin", 5000);
  ASSERT_TRUE(nginx.Start());
  {
    CDLTask task(&receiver_, 1, dir_ + "/");
    EXPECT_EQ(Run(task, Request(nginx.Url("/r302/small.bin"), "s.bin")).code, 0);
    EXPECT_EQ(Md5OfFile(dir_ + "/s.bin"), Md5OfFile(nginx.docroot() + "/small.bin"));
    std::vector<Note> notes = Decode(receiver_);
    EXPECT_EQ(notes[0].kind, 1);
    // The size must be that of the redirect's target, not of the 302 reply.
    EXPECT_EQ(notes[0].size, 5000);
  }
  receiver_.got.clear();
  CDLTask loop(&receiver_, 2, dir_ + "/");
  Note final = Run(loop, Request(nginx.Url("/loop"), "loop.bin"));
  EXPECT_EQ(final.code, 106);
  // The log also contains the first download's requests, so the count takes in just those that
  // name /loop.
  size_t requests = 0;
  for (auto& e : nginx.AccessLog())
    requests += e.request.find("/loop") != std::string::npos;
  EXPECT_EQ(requests, 11u);  // the first and ten redirects
}

TEST_F(CDLTaskTest, A404Gives108WithTheStatus) {
  NginxPeer nginx;
  ASSERT_TRUE(nginx.Start());
  CDLTask task(&receiver_, 1, dir_ + "/");
  Note final = Run(task, Request(nginx.Url("/missing.bin"), "m.bin"));
  EXPECT_EQ(final.code, 108);
  EXPECT_EQ(final.message, "query file size, response header error");
  // The code names the task's own error, while value carries the HTTP status.
  EXPECT_EQ(final.value, 404);
  EXPECT_FALSE(Exists(dir_ + "/m.bin"));
}

TEST_F(CDLTaskTest, AServerMd5MismatchGives118AndNoFile) {
  vocora::testing::peers::PyServerPeer server;
  ASSERT_TRUE(server.Start());
  // The query string tells the server what to reply: status, body and, appended below, a header.
  // %20 is the space after the header's colon.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/reply?status=200&body=hello";
  {
    CDLTask task(&receiver_, 1, dir_ + "/");
    Note final = Run(task, Request(base + "&header=server-md5:%20DEADBEEF", "m.bin", kDLOneConnection));
    EXPECT_EQ(final.code, 118);
    EXPECT_EQ(final.message, "MD5 error");
    EXPECT_FALSE(Exists(dir_ + "/m.bin"));
    // The work file must go too, so that a later start cannot continue from the rejected bytes.
    EXPECT_FALSE(Exists(dir_ + "/m.bin.zldt"));
  }
  receiver_.got.clear();
  CDLTask good(&receiver_, 2, dir_ + "/");
  // This header holds the real MD5 of the body "hello", so the same reply is now accepted.
  Note final =
      Run(good, Request(base + "&header=server-md5:%205d41402abc4b2a76b9719d911017c592", "g.bin", kDLOneConnection));
  EXPECT_EQ(final.code, 0);
  EXPECT_TRUE(Exists(dir_ + "/g.bin"));
}

TEST_F(CDLTaskTest, AnExistingTargetIsReportedWithoutARequest) {
  NginxPeer nginx;
  nginx.AddFile("e.bin", 10);
  ASSERT_TRUE(nginx.Start());
  // The temporary stream closes at the end of the statement, so the data is on disk before the
  // task starts. Its 7 bytes differ from the server's 10, which shows that the size reported below
  // comes from the local file.
  std::ofstream(dir_ + "/e.bin") << "present";
  // What a process killed between the data file's rename and the piece file's removal leaves beside it.
  std::ofstream(dir_ + "/e.bin.zlfpd2") << "a piece file of the finished download";
  CDLTask task(&receiver_, 1, dir_ + "/");
  EXPECT_EQ(task.Start(Request(nginx.Url("/e.bin"), "e.bin")), 0);
  Note final;
  ASSERT_TRUE(PumpUntil([&] { return HasFinal(receiver_, &final); }));
  EXPECT_EQ(final.code, 0);
  EXPECT_EQ(final.message, "file exists.");
  std::vector<Note> notes = Decode(receiver_);
  EXPECT_EQ(notes[0].kind, 1);
  EXPECT_EQ(notes[0].size, 7);
  EXPECT_TRUE(nginx.AccessLog().empty());
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/e.bin"), 7u);
  EXPECT_FALSE(Exists(dir_ + "/e.bin.zlfpd2"));
}

TEST_F(CDLTaskTest, AFullDiskGivesTheWriteErrorAndNoFinishedFile) {
  std::string small = dir_ + "/tiny";
  std::filesystem::create_directories(small);
  // Mounting needs privileges, so the test is skipped without them. The 1 MiB file system cannot
  // hold the 4 MiB download.
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  NginxPeer nginx;
  nginx.AddFile("four.bin", size_t{4} << 20);
  ASSERT_TRUE(nginx.Start());
  {
    CDLTask task(&receiver_, 1, small + "/");
    // The name is relative to dir_, so tiny/four.bin lies inside the mount.
    DLRequest r = Request(nginx.Url("/four.bin"), "tiny/four.bin");
    Note final = Run(task, r);
    EXPECT_EQ(final.code, 208);
    EXPECT_EQ(final.message, "failed to write piece data of file");
    EXPECT_FALSE(Exists(small + "/four.bin"));
    // A later start does not take the partial file as done.
    receiver_.got.clear();
    CDLTask again(&receiver_, 2, small + "/");
    // The second run may end with another result; what matters is that the leftovers do not pass
    // for a finished file.
    EXPECT_NE(Run(again, r).message, "file exists.");
  }
  // A lazy unmount detaches the directory at once, even if something in it is still in use.
  umount2(small.c_str(), MNT_DETACH);
}

TEST_F(CDLTaskTest, ReadBackServesTheFirst5MBWhileTheDownloadRuns) {
  // The capped rate keeps the 12 MiB download running while the first 5 MiB are read back.
  NginxPeer nginx(vocora::testing::peers::NginxOptions{.slow_rate = "2m"});
  std::string body = nginx.AddFile("song.bin", size_t{12} << 20);
  ASSERT_TRUE(nginx.Start());
  CDLTask task(&receiver_, 1, dir_ + "/");
  char buffer[65536];
  int got = 0;
  EXPECT_EQ(task.Read(0, buffer, sizeof(buffer), &got), 302);  // nothing open yet
  task.Start(Request(nginx.Url("/slow/song.bin"), "song.bin", kDLReadMode));
  std::string read;
  const size_t want = size_t{5} << 20;
  bool edges = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        int n = 0;
        // Reading goes on from the end of what has been collected. 302 means the bytes are not
        // there yet, so the next poll asks for the same offset again.
        int result = task.Read(static_cast<int64_t>(read.size()), buffer, sizeof(buffer), &n);
        if (result == 0)
          read.append(buffer, n);
        else
          EXPECT_EQ(result, 302);
        // These checks run once, after a first successful read, because before the file is open
        // even offset 0 gives 302. A negative offset gives 305, and 12 MiB, one past the last
        // byte, gives 303.
        if (!edges && read.size() > 0) {
          edges = true;
          EXPECT_EQ(task.Read(-1, buffer, 10, &n), 305);
          EXPECT_EQ(task.Read(int64_t{12} << 20, buffer, 10, &n), 303);
          EXPECT_EQ(task.Read(int64_t{11} << 20, buffer, 10, &n), 302);  // not yet arrived
        }
        return read.size() >= want;
      },
      15000));
  EXPECT_FALSE(HasFinal(receiver_));  // still downloading
  EXPECT_EQ(read.substr(0, want), body.substr(0, want));
  // Stopping a running task returns 9, against 0 once the final note is posted, and keeps both
  // work files for a later resume.
  EXPECT_EQ(task.ExternalStop(), 9);
  EXPECT_TRUE(Exists(dir_ + "/song.bin.zldt"));
  EXPECT_TRUE(Exists(dir_ + "/song.bin.zlfpd2"));
}

// The helper downloads to its end unless killed. Returns its pid.
pid_t SpawnHelper(const std::string& url, const std::string& path) {
  std::string program = vocora::testing::ProgramDir() + "/dlkill";
  std::vector<std::string> args = {program, url, path};
  // argv points into the strings of args, so args must stay alive and unchanged until the spawn;
  // the list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the helper's standard output to /dev/null, keeping it out of the test's own.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // posix_spawn returns an error number rather than -1, hence the comparison with 0.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The piece file as it is now (false while it is missing or being rewritten).
bool ReadPieces(const std::string& path, DLTaskInfo* info) {
  std::ifstream in(path + ".zlfpd2", std::ios::binary);
  // A missing file yields an empty string, so Parse decides that case as well.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return CPieceDescMgr::Parse(bytes.data(), bytes.size(), info, nullptr);
}

// Adds up progress over the pieces: 3 MiB of one and 2 MiB of another give 5 MiB, which does not
// mean the file's first 5 MiB are present.
int64_t Confirmed(const DLTaskInfo& info) {
  int64_t sum = 0;
  for (auto& p : info.pieces)
    sum += p.confirmed;
  return sum;
}

// Kills the helper at each point (bytes confirmed in its piece file), restarts it, and checks that every restart
// asks only for what the piece file had not confirmed; the last run completes with the source's MD5.
void KillAndResume(NginxPeer& nginx, const std::string& url, const std::string& source, const std::string& path,
                   std::vector<int64_t> points) {
  // Progress carries over from run to run, so the points must be taken in ascending order.
  std::sort(points.begin(), points.end());
  std::set<std::string> expected;
  int64_t size = static_cast<int64_t>(std::filesystem::file_size(source));
  int64_t confirmedSoFar = 0;
  for (int64_t point : points) {
    // The piece file records progress in steps: a point the last run already passed would have the next run
    // killed before it asked for anything.
    if (point <= confirmedSoFar)
      continue;
    pid_t pid = SpawnHelper(url, path);
    ASSERT_GT(pid, 0);
    DLTaskInfo info;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop ends when the point is reached, after 30 seconds, or when the helper exits by
    // itself: waitpid with WNOHANG returns 0 just as long as it is running.
    while (!(ReadPieces(path, &info) && Confirmed(info) >= point) && std::chrono::steady_clock::now() < end &&
           waitpid(pid, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGKILL);
    // Waits until the helper is gone, so the piece file read next can no longer change.
    waitpid(pid, nullptr, 0);
    // A kill that came after the data file took its final name finished the download (the piece file may still
    // say otherwise): nothing is left to ask for.
    if (!ReadPieces(path, &info) || Confirmed(info) >= size || Exists(path))
      continue;
    // Taken from the file after the kill, so it may lie well beyond the point aimed at.
    confirmedSoFar = Confirmed(info);
    for (auto& p : info.pieces) {
      if (p.confirmed >= p.length)
        continue;
      int64_t first = p.start + p.confirmed;
      // For a 25165824-byte file in two halves, a first piece with 1048576 bytes confirmed gives
      // bytes=1048576-12582911. A second piece with none confirmed gives bytes=12582912-,
      // open-ended because it reaches the end of the file.
      expected.insert("bytes=" + std::to_string(first) + "-" +
                      (p.start + p.length == size ? std::string() : std::to_string(p.start + p.length - 1)));
    }
  }
  pid_t pid = SpawnHelper(url, path);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Shows that the parts written by the separate processes fit together without gaps or stale
  // bytes.
  EXPECT_EQ(Md5OfFile(path), Md5OfFile(source));
  EXPECT_FALSE(Exists(path + ".zldt"));
  EXPECT_FALSE(Exists(path + ".zlfpd2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nginx logs cut connections a little later
  std::set<std::string> seen;
  for (auto& e : nginx.AccessLog())
    seen.insert(e.range);
  // Other requests in the log are allowed; the check is that no expected range is missing.
  for (const std::string& range : expected)
    EXPECT_TRUE(seen.count(range)) << range;
  // Fails the test if no kill left an unfinished piece, since the loop above would then have
  // checked nothing.
  EXPECT_FALSE(expected.empty());
}

TEST_F(CDLTaskTest, ResumesAfterSigkillAtTwentyRandomPoints) {
  // A smaller file at a capped rate so each kill lands mid-way (the 200 MB case below is killed once).
  NginxPeer nginx(vocora::testing::peers::NginxOptions{.slow_rate = "8m"});
  const int64_t size = 24 << 20;
  nginx.AddFile("k.bin", size);
  ASSERT_TRUE(nginx.Start());
  std::mt19937_64 random(std::random_device{}());
  std::vector<int64_t> points;
  // Points stay below 23 MiB of the 24, leaving data to fetch after a kill. Points that lie close
  // together may be skipped, so there can be fewer than twenty kills.
  for (int i = 0; i < 20; ++i)
    points.push_back(static_cast<int64_t>(random() % static_cast<uint64_t>(size - (1 << 20))));
  KillAndResume(nginx, nginx.Url("/slow/k.bin"), nginx.docroot() + "/k.bin", dir_ + "/k.bin", points);
}

TEST_F(CDLTaskTest, Resumes200MBAfterSigkillHalfway) {
  NginxPeer nginx;
  nginx.AddFile("h.bin", size_t{200} << 20);
  ASSERT_TRUE(nginx.Start());
  // The 100 MiB are confirmed bytes summed over the pieces, not an offset in the file.
  KillAndResume(nginx, nginx.Url("/h.bin"), nginx.docroot() + "/h.bin", dir_ + "/h.bin", {int64_t{100} << 20});
}

TEST(CDLTaskUnit, AnalyzUrlAndDefaultPaths) {
  std::string host, object;
  uint16_t port = 0;
  ASSERT_TRUE(CDLTask::AnalyzUrl("http://a.example/x/y.mp3?q=1", &host, &port, &object));
  EXPECT_EQ(host, "a.example");
  EXPECT_EQ(port, 80);
  // The query stays in the object, and a URL without a port gets 80. Without a path the object is
  // "/".
  EXPECT_EQ(object, "/x/y.mp3?q=1");
  ASSERT_TRUE(CDLTask::AnalyzUrl("http://h:8080", &host, &port, &object));
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(object, "/");
  // The scheme must be lowercase and at the very start, and the host must not be empty.
  EXPECT_FALSE(CDLTask::AnalyzUrl("HTTP://h/a", &host, &port, &object));
  EXPECT_FALSE(CDLTask::AnalyzUrl("ftp://h/a", &host, &port, &object));
  EXPECT_FALSE(CDLTask::AnalyzUrl("see http://h/a", &host, &port, &object));
  EXPECT_FALSE(CDLTask::AnalyzUrl("http:///a", &host, &port, &object));
  // The default name is the last path segment without its query, plus .cache. If no usable name
  // remains, the result is an empty string.
  EXPECT_EQ(CDLTask::MakeDefaultPath("/c/", "http://h/a/song.mp3?x=1", false), "/c/song.mp3.cache");
  EXPECT_EQ(CDLTask::MakeDefaultPath("/c/", "http://h/a/", false), "");
  EXPECT_EQ(CDLTask::MakeDefaultPath("/c/", "nohost", false), "");
  // Names from a URL stay in the cache folder.
  EXPECT_EQ(CDLTask::MakeDefaultPath("/c/", "http://h/..", false), "");
  // Backslashes and the control byte become underscores, so the dots that remain are part of a
  // plain file name.
  EXPECT_EQ(CDLTask::MakeDefaultPath("/c/", "http://h/a\\..\\b\x01", false), "/c/a_.._b_.cache");
}

TEST_F(CDLTaskTest, StartFailuresAreReportedAndReturned) {
  CDLTask task(&receiver_, 1, dir_ + "/");
  EXPECT_EQ(task.Start(Request("", "x.bin")), 2);
  // With the path cleared and a URL ending in a slash, there is no name to build a default path
  // from.
  DLRequest noPath = Request("http://h/dir/", "");
  noPath.path.clear();
  EXPECT_EQ(task.Start(noPath), 3);
  // Shares return value 3 with the missing path; the message in the note tells the two apart.
  EXPECT_EQ(task.Start(Request("ftp://h/a.bin", "a.bin")), 3);
  ASSERT_TRUE(PumpUntil([&] { return Decode(receiver_).size() == 3; }));
  std::vector<Note> notes = Decode(receiver_);
  EXPECT_EQ(notes[0].message, "request url empty");
  EXPECT_EQ(notes[1].message, "download path empty");
  EXPECT_EQ(notes[2].message, "failed to analyze url");
}

}  // namespace
