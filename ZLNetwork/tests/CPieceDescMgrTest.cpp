/*
 * Checks the saved state that lets a download resume. CPieceDescMgr writes a task's URL, path,
 * size, flags and two pieces to a file next to the target, named by adding .zlfpd2, and
 * CheckExistTask or LoadTask reads it back. Some tests go through the disk, others call Serialize
 * and Parse directly on bytes in memory. Bad input is made by changing a valid sample, so each
 * rejection has a known cause.
 */
#include <ZLNetwork/CPieceDescMgr.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <CantixCommon/LogSinkForTest.h>
#include <win/text.h>

#include "testing/TestHome.h"

using namespace ZLNetwork;

namespace {

std::wstring Wide(const std::string& s) { return win::MultiByteToWide(s, CP_UTF8); }

// A piece begins with start, length, confirmed and submitted. The two here cover the file without
// a gap: 0 to 500, then 501 bytes from 500, which makes 1001.
DLTaskInfo Sample(const std::wstring& path) {
  DLTaskInfo info;
  info.url = "http://a.example/music/song.mp3?k=1";
  info.path = path;
  info.fileSize = 1001;
  info.flags = 0x20;
  info.pieces = {{0, 500, 120, 300, 0}, {500, 501, 0, 7, 0}};
  return info;
}

// The temporary stream is closed at the end of the statement, so the bytes can be read back once
// this returns.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream(win::WideToMultiByte(path, CP_UTF8), std::ios::binary) << bytes;
}

// A missing file gives an empty string, which a later test uses to see that the file was deleted.
std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(win::WideToMultiByte(path, CP_UTF8), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The sink holds a pointer to this object, so the destructor must remove it before the members go.
struct LogCapture {
  LogCapture() {
    melodex::SetLogSinkForTest([this](unsigned long, const std::wstring& m) {
      std::lock_guard<std::mutex> hold(lock);
      lines.push_back(m);
    });
  }
  ~LogCapture() { melodex::SetLogSinkForTest(nullptr); }
  bool Has(const std::wstring& text) {
    std::lock_guard<std::mutex> hold(lock);
    for (auto& l : lines)
      if (l.find(text) != std::wstring::npos)
        return true;
    return false;
  }
  std::mutex lock;
  std::vector<std::wstring> lines;
};

TEST(CPieceDescMgr, RoundTripKeepsEverythingButTheSubmittedCounts) {
  std::wstring path = Wide(vocora::testing::MakeTempDir() + "/s\u00e9ng.mp3");
  DLTaskInfo info = Sample(path);
  CPieceDescMgr mgr;
  ASSERT_TRUE(mgr.UpdateTask(info));
  ASSERT_TRUE(mgr.CloseTask(info, false));
  // Puts a data file in place before asking to resume. Its single byte does not have to agree with
  // the recorded size of 1001.
  WriteBytes(path + L".zldt", "x");
  DLTaskInfo loaded;
  loaded.url = "http://other.host/x/song.mp3";  // same file name, other host and query: resumes
  loaded.path = path;
  CPieceDescMgr reader;
  ASSERT_TRUE(reader.CheckExistTask(loaded));
  EXPECT_EQ(loaded.url, info.url);
  EXPECT_EQ(loaded.path, path);
  EXPECT_EQ(loaded.fileSize, 1001);
  EXPECT_EQ(loaded.flags, 0x20);
  ASSERT_EQ(loaded.pieces.size(), 2u);
  EXPECT_EQ(loaded.pieces[0].confirmed, 120);
  // Submitted falls back to confirmed on loading, from 300 to 120 here and from 7 to 0 in the
  // second piece, so bytes that were submitted but not confirmed do not count as done.
  EXPECT_EQ(loaded.pieces[0].submitted, 120);
  EXPECT_EQ(loaded.pieces[1].start, 500);
  EXPECT_EQ(loaded.pieces[1].submitted, 0);
  // The format is ours and fixed: header words and the scrambled URL.
  std::string bytes = ReadBytes(path + L".zlfpd2");
  ASSERT_GE(bytes.size(), 8u);
  uint32_t length, check;
  memcpy(&length, bytes.data(), 4);
  memcpy(&check, bytes.data() + 4, 4);
  EXPECT_EQ(length, info.url.size() + 1);
  // The second word is derived from the first, so a damaged length is noticed before it is used.
  EXPECT_EQ(check, length ^ 0x5A4C4644u);
  EXPECT_EQ(bytes.find("song.mp3"), std::string::npos);
  // In order: two header words, the URL with its terminator, the path length, the path as 2-byte
  // units with terminator, 16 bytes of fixed fields and two pieces of 28 bytes each.
  EXPECT_EQ(bytes.size(), 8 + length + 4 + 2 * (path.size() + 1) + 16 + 2 * 28);

  // A different last URL segment means another file, so the saved state is not used even though
  // the path is the same.
  DLTaskInfo other;
  other.url = "http://a.example/music/other.mp3";
  other.path = path;
  EXPECT_FALSE(CPieceDescMgr().CheckExistTask(other));
}

TEST(CPieceDescMgr, TextLengthLimitsAre4096) {
  LogCapture log;
  for (int32_t length : {4096, 4097}) {
    DLTaskInfo info;
    // The limit includes the terminator: 9 characters of prefix, 4086 letters and the terminator
    // make exactly 4096.
    info.url = "http://h/" + std::string(length - 10, 'a');
    info.path = L"/x";
    info.fileSize = 10;
    info.pieces = {{0, 10, 0, 0, 0}};
    std::string bytes = CPieceDescMgr::Serialize(info);
    DLTaskInfo out;
    std::string why;
    EXPECT_EQ(CPieceDescMgr::Parse(bytes.data(), bytes.size(), &out, &why), length == 4096) << length;
    if (length == 4096) {
      EXPECT_EQ(out.url, info.url);
    }
    std::wstring file = Wide(vocora::testing::MakeTempDir() + "/u.zlfpd2");
    WriteBytes(file, bytes);
    // The same bytes are loaded from disk as well, because the log lines checked below come from
    // LoadTask.
    EXPECT_EQ(CPieceDescMgr().LoadTask(file, out), length == 4096);
  }
  EXPECT_TRUE(log.Has(L"ZLDL: LoadTask max url length error, ["));
  EXPECT_TRUE(log.Has(L"][4097]"));
  for (int32_t units : {4096, 4097}) {
    DLTaskInfo info;
    info.url = "http://h/a";
    // Again one unit is left for the terminator, so 4095 letters are the longest path accepted.
    info.path = std::wstring(units - 1, L'p');
    info.fileSize = 10;
    info.pieces = {{0, 10, 0, 0, 0}};
    std::string bytes = CPieceDescMgr::Serialize(info);
    DLTaskInfo out;
    EXPECT_EQ(CPieceDescMgr::Parse(bytes.data(), bytes.size(), &out, nullptr), units == 4096) << units;
    std::wstring file = Wide(vocora::testing::MakeTempDir() + "/p.zlfpd2");
    WriteBytes(file, bytes);
    EXPECT_EQ(CPieceDescMgr().LoadTask(file, out), units == 4096);
  }
  EXPECT_TRUE(log.Has(L"ZLDL: LoadTask max path length error, ["));
}

// Declared counts and pieces are checked before use: none of these is trusted.
TEST(CPieceDescMgr, RejectsWhatDoesNotAddUp) {
  LogCapture log;
  struct Case {
    const char* name;
    void (*mutate)(DLTaskInfo*);
  };
  // Each row breaks one rule of the sample. A length of 900 from 500 ends at 1400, past 1001, and
  // 400 ends at 900, short of it. The third piece is empty and starts at 1001, so the sums still
  // fit and only the number of pieces is wrong.
  const Case cases[] = {
      {"gap between pieces", [](DLTaskInfo* i) { i->pieces[1].start = 501; }},
      {"overlap", [](DLTaskInfo* i) { i->pieces[1].start = 499; }},
      {"past the file", [](DLTaskInfo* i) { i->pieces[1].length = 900; }},
      {"short of the file", [](DLTaskInfo* i) { i->pieces[1].length = 400; }},
      {"negative length", [](DLTaskInfo* i) { i->pieces[0].length = -1; }},
      {"confirmed beyond piece", [](DLTaskInfo* i) { i->pieces[0].confirmed = 501; }},
      {"negative confirmed", [](DLTaskInfo* i) { i->pieces[0].confirmed = -4; }},
      {"three pieces", [](DLTaskInfo* i) { i->pieces.push_back({1001, 0, 0, 0, 0}); }},
      {"no pieces", [](DLTaskInfo* i) { i->pieces.clear(); }},
      {"size zero", [](DLTaskInfo* i) { i->fileSize = 0; }},
  };
  for (const Case& c : cases) {
    DLTaskInfo info = Sample(L"/x");
    c.mutate(&info);
    std::string bytes = CPieceDescMgr::Serialize(info);
    DLTaskInfo out;
    EXPECT_FALSE(CPieceDescMgr::Parse(bytes.data(), bytes.size(), &out, nullptr)) << c.name;
  }
  std::string good = CPieceDescMgr::Serialize(Sample(L"/x"));
  DLTaskInfo out;
  // Tries every shorter length, including 0: no beginning of a valid record may pass as a whole
  // one.
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(CPieceDescMgr::Parse(good.data(), cut, &out, nullptr)) << cut;
  std::string wrongCheck = good;
  // Byte 4 is the first byte of the check word, so the length itself stays intact.
  wrongCheck[4] ^= 1;
  std::wstring file = Wide(vocora::testing::MakeTempDir() + "/c.zlfpd2");
  WriteBytes(file, wrongCheck);
  EXPECT_FALSE(CPieceDescMgr().LoadTask(file, out));
  EXPECT_TRUE(log.Has(L"ZLDL: LoadTask check error, ["));
}

TEST(CPieceDescMgr, WritesEveryTenthUpdateAndAlwaysAtStop) {
  std::wstring path = Wide(vocora::testing::MakeTempDir() + "/w.bin");
  DLTaskInfo info = Sample(path);
  CPieceDescMgr mgr;
  for (int i = 0; i < 25; ++i) {
    info.pieces[0].confirmed = i;
    ASSERT_TRUE(mgr.UpdateTask(info));
  }
  // The first update writes, then every tenth: of the 25, those with i at 0, 10 and 20. The disk
  // therefore holds 20 while the task is at 24, until CloseTask writes the fourth time.
  EXPECT_EQ(mgr.writes(), 3);
  // What was written is on disk already (a killed process leaves it), before any close.
  DLTaskInfo out;
  std::string now = ReadBytes(path + L".zlfpd2");
  ASSERT_TRUE(CPieceDescMgr::Parse(now.data(), now.size(), &out, nullptr));
  EXPECT_EQ(out.pieces[0].confirmed, 20);
  ASSERT_TRUE(mgr.CloseTask(info, false));
  EXPECT_EQ(mgr.writes(), 4);
  now = ReadBytes(path + L".zlfpd2");
  ASSERT_TRUE(CPieceDescMgr::Parse(now.data(), now.size(), &out, nullptr));
  EXPECT_EQ(out.pieces[0].confirmed, 24);
  // Finished downloads are not resumed; a completed one deletes its file.
  WriteBytes(path + L".zldt", "x");
  DLTaskInfo done = Sample(path);
  done.pieces[0].confirmed = 500;
  done.pieces[1].confirmed = 501;
  CPieceDescMgr again;
  ASSERT_TRUE(again.UpdateTask(done));
  // Closing with false keeps the file. It is then refused for resuming because both pieces are
  // confirmed in full, 500 and 501.
  ASSERT_TRUE(again.CloseTask(done, false));
  DLTaskInfo probe = Sample(path);
  EXPECT_FALSE(CPieceDescMgr().CheckExistTask(probe));
  ASSERT_TRUE(again.UpdateTask(done));
  EXPECT_TRUE(again.CloseTask(done, true));
  EXPECT_TRUE(ReadBytes(path + L".zlfpd2").empty());
}

// The query is cut off before the last slash is sought; otherwise the first URL would give /2. The
// key keeps its slash, and text without one gives an empty key.
TEST(CPieceDescMgr, UrlKeyIsTheLastSegment) {
  EXPECT_EQ(CPieceDescMgr::UrlKey("http://h/a/name.ext?x=1/2"), "/name.ext");
  EXPECT_EQ(CPieceDescMgr::UrlKey("http://h/name.ext"), "/name.ext");
  EXPECT_EQ(CPieceDescMgr::UrlKey("nothing"), "");
}

}  // namespace
