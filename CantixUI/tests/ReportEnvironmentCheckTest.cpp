// The environment check on the UI engine's timers (fake clock): free space on real tmpfs mounts (an exactly
// 2 GiB one and a nearly full one), write access with a read-only bind mount, and the media engine failing under
// its test switch. Warnings go to a recording warning box, follow-ups to a recording desktop opener, the
// client-error statistics to the service stand-in. Mounts are made in a mount namespace of this thread; without
// the right to mount (not root) those cases are skipped.
#include <Common/Boot.h>
#include <Common/NVTimer.h>
#include <HB/TestDriver.h>
#include <HBHost/SkinEngine.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CDriveMap.h>
#include <CantixCommon/ServiceNames.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testing/TestHome.h>
#include <win/file.h>
#include <win/shell.h>
#include <win/text.h>
#include <win/thread.h>

#include "LogCapture.h"
#include "ReportTestSupport.h"
#include "report/CCXCheck.h"
#include "report/CTalloReport.h"

namespace {

using reporttest::Narrow;
using reporttest::Pump;
using reporttest::ReportPeer;
using reporttest::StatRecord;

// The check with its timer sink in reach.
class CheckUnderTest : public CCXCheck {
 public:
  INVTimerCallback* Sink() { return m_pTimerCallback; }
};

struct Box {
  std::string text, caption;
  UINT type;
  HWND parent;
  uint64_t at;
};

std::wstring W(const std::string& text) {
  return win::Utf8ToWide(text);
}

bool MakeDir(const std::string& path) {
  return SHCreateDirectoryExW(nullptr, W(path).c_str(), nullptr) == ERROR_SUCCESS || PathFileExistsW(W(path).c_str());
}

// Mounts of this thread's own mount namespace (made once, private, so nothing reaches the system's).
class Mounts {
 public:
  static bool Allowed() {
    static const bool allowed = [] {
      if (unshare(CLONE_NEWNS) != 0)
        return false;
      return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return allowed;
  }
  ~Mounts() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it)
      umount2(it->c_str(), MNT_DETACH);
  }
  bool Tmpfs(const std::string& at, const std::string& size) {
    if (!MakeDir(at) || mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
      return false;
    points_.push_back(at);
    return true;
  }
  bool ReadOnly(const std::string& folder) {
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return false;
    points_.push_back(folder);
    return mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::vector<std::string> points_;
};

bool Fill(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(4096, 'x');
  for (size_t done = 0; done < bytes && out; done += block.size())
    out.write(block.data(), std::streamsize(std::min(block.size(), bytes - done)));
  return bool(out);
}

class EnvironmentCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = &ReportPeer::Get();
    Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), GetCurrentThreadId());
    ASSERT_NO_THROW(InitSkinEngine(&center_));
    dir_ = vocora::testing::MakeTempDir("check");
    opened_ = dir_ + "/opened.txt";
    const std::string opener = dir_ + "/opener.sh";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_ << "'\n";
    chmod(opener.c_str(), 0755);
    setenv("VOCORA_OPENER", opener.c_str(), 1);
    unsetenv("VOCORA_AV_FAIL_MEDIA");
    savedRoot_ = CCachePathMgr::Instance().GetCachePath();
    peer_->Drain();  // what earlier cases queued goes out first
    CCXCheck::SetWarningBox([this](HWND parent, const CString& text, const CString& caption, UINT type) {
      boxes_.push_back({Narrow(text), Narrow(caption), type, parent, win::NowMs()});
      if (onBox_)
        onBox_(boxes_.size());
      return 1u;
    });
  }
  void TearDown() override {
    peer_->Drain();  // the check's records do not wait for a later case
    CCXCheck::SetWarningBox({});
    unsetenv("VOCORA_AV_FAIL_MEDIA");
    CCachePathMgr::Instance().SetCachePath(savedRoot_);
    ExitSkinEngine(&center_);
  }

  // The cache root at `root` (made, with a trailing separator).
  std::string UseCacheRoot(const std::string& root) {
    EXPECT_TRUE(MakeDir(root));
    const std::string withSlash = root.back() == '/' ? root : root + "/";
    CCachePathMgr::Instance().SetCachePath(W(withSlash));
    EXPECT_EQ(Narrow(CCachePathMgr::Instance().GetCachePath()), withSlash);
    return withSlash;
  }
  // The fake clock forward in steps of 1 ms, serving the queue after each, as the UI thread's loop would.
  void Run(uint64_t ms) {
    for (uint64_t i = 0; i < ms; ++i) {
      peer_->clock().Advance(1);
      Pump();
    }
  }
  // What the opener was given, once `count` targets are there (or after 10 s).
  std::vector<std::string> Opened(size_t count) {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      lines.clear();
      std::ifstream in(opened_);
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
      if (lines.size() >= count)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }
  // The client-error records the check queued.
  std::vector<StatRecord> ClientErrors() {
    peer_->Settle();
    const int since = peer_->LastSeq();
    ReportPeer::StartReporter("all");
    ReportPeer::StopReporter("end-check");
    return peer_->StatRecords(since, "end-check");
  }
  static std::string Help(const char* page) {
    return Narrow(vocora::service::GetServerSetting(vocora::service::kWebBase)) + page;
  }

  ReportPeer* peer_ = nullptr;
  INVCoreCenter* center_ = nullptr;
  std::string dir_, opened_;
  std::wstring savedRoot_;
  std::vector<Box> boxes_;
  std::function<void(size_t)> onBox_;
};

const char kWriteHelp[] = "/faq/140823UVzyiY161019mEZvA7.html";
const char kQuartzHelp[] = "/faq/140823UVzyiY161017QJZRzU.html";
const HWND kParent = reinterpret_cast<HWND>(static_cast<intptr_t>(0x4242));

TEST(EnvironmentCheckRules, TwoGibAvailableIsEnough) {
  const struct {
    ULONGLONG bytes;
    bool enough;
  } cases[] = {{0, false},
               {2147483647ull, false},
               {2147483648ull, true},
               {4294967295ull, true},
               {4294967296ull, true},  // only the high half set
               {4294967296ull + 5, true}};
  for (const auto& c : cases)
    EXPECT_EQ(CCXCheck::IsSpaceEnough(c.bytes), c.enough) << c.bytes;
}

TEST(EnvironmentCheckRules, TheDriveTextIsTheLetterOfTheDriveThatHoldsThePath) {
  const std::wstring c = CDriveMap::Instance().RootOf(L'C');
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(Narrow(CCXCheck::DriveTextOf((c + L"VocoraCache/").c_str())), "C:");
  EXPECT_EQ(Narrow(CCXCheck::DriveTextOf(c.c_str())), "C:");
  // On a file system that is no drive, the path itself names it.
  EXPECT_EQ(Narrow(CCXCheck::DriveTextOf(L"/proc/elsewhere/")), "/proc/elsewhere/");
}

TEST_F(EnvironmentCheck, AllPassingShowsNothingCountsNothingAndLeavesNoTimer) {
  if (!Mounts::Allowed())
    GTEST_SKIP() << "no right to mount here";
  Mounts mounts;
  // Exactly 2 GiB available passes.
  ASSERT_TRUE(mounts.Tmpfs(dir_ + "/big", "2g"));
  const std::string root = UseCacheRoot(dir_ + "/big/VocoraCache");
  ASSERT_TRUE(MakeDir(root + "VocoraDL/Output"));
  LogCapture log;
  CheckUnderTest check;
  check.ScheduleCheck(kParent);
  Run(2000 + 300 + 300 + 50);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(NVTimer::EraseTimerCallback(check.Sink(), 0), 0) << "no time-out left";
  EXPECT_TRUE(ClientErrors().empty());
  for (const std::wstring& line : log.Texts())
    EXPECT_EQ(line.find(L"CCXCheck"), std::wstring::npos) << Narrow(line);
  EXPECT_TRUE(Opened(0).empty());
}

TEST_F(EnvironmentCheck, AllFailingWarnsThreeTimesInOrderEach300MsAfterTheLastBoxAndCountsThem) {
  if (!Mounts::Allowed())
    GTEST_SKIP() << "no right to mount here";
  Mounts mounts;
  // A nearly full tmpfs: its last pages take the checks' small files.
  ASSERT_TRUE(mounts.Tmpfs(dir_ + "/small", "1m"));
  ASSERT_TRUE(Fill(dir_ + "/small/filler", 1024 * 1024 - 8 * 4096));
  const std::string root = UseCacheRoot(dir_ + "/small/VocoraCache");
  const std::string output = root + "VocoraDL/Output/";
  ASSERT_TRUE(MakeDir(output));
  ASSERT_TRUE(MakeDir(root + "VocoraDL/Res"));
  ASSERT_TRUE(mounts.ReadOnly(output));
  setenv("VOCORA_AV_FAIL_MEDIA", "1", 1);
  LogCapture log;
  // The user reads each warning for five seconds.
  onBox_ = [this](size_t) { peer_->clock().Advance(5000); };

  CheckUnderTest check;
  const uint64_t start = win::NowMs();
  check.ScheduleCheck(kParent);
  Run(2000 + 2 * 300 + 50);
  ASSERT_EQ(boxes_.size(), 3u);
  const std::string drive = root;  // a tmpfs is no drive: the folder names it
  EXPECT_EQ(boxes_[0].text, drive + "盘剩余空间不足，请清理" + drive + "盘，保证至少有2G的可用空间。");
  EXPECT_EQ(boxes_[1].text, "程序目录没有写权限，部分功能将无法使用。");
  EXPECT_EQ(boxes_[2].text, "系统缺少播放组件，请安装后再试。");
  for (const Box& box : boxes_) {
    EXPECT_EQ(box.caption, "警告");
    EXPECT_EQ(box.type, 0u);
    EXPECT_EQ(box.parent, kParent);
  }
  EXPECT_GE(boxes_[0].at - start, 2000u);
  EXPECT_LE(boxes_[0].at - start, 2010u);
  for (int i = 1; i < 3; ++i) {
    EXPECT_GE(boxes_[i].at - (boxes_[i - 1].at + 5000), 300u) << i;
    EXPECT_LE(boxes_[i].at - (boxes_[i - 1].at + 5000), 310u) << i;
  }
  EXPECT_EQ(check.FailFolder(), W(output).c_str());
  EXPECT_EQ(NVTimer::EraseTimerCallback(check.Sink(), 0), 0);

  // Follow-ups: the folders that hold the cache root and the failing folder, the two help pages (each opener
  // runs on its own, so the file lists them in any order).
  std::vector<std::string> opened = Opened(4);
  std::vector<std::string> want = {dir_ + "/small", root + "VocoraDL", Help(kWriteHelp), Help(kQuartzHelp)};
  std::sort(opened.begin(), opened.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(opened, want);
  std::vector<StatRecord> errors = ClientErrors();
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<StatRecord>{{"cv.client.err", "1020001", "0", "0"},
                                             {"cv.client.err", "1020002", "0", "0"},
                                             {"cv.client.err", "1020003", "0", "0"}}));
  EXPECT_TRUE(log.Has(W(drive + "盘磁盘剩余空间不足"), 4));
  EXPECT_TRUE(log.Has(W(output + " 目录没有写权限"), 4));
  EXPECT_TRUE(log.Has(L"Create CLSID_AsyncReader Failed, Quartz.dll not install correctly", 4));
}

TEST_F(EnvironmentCheck, ExactlyTwoGibPassesAndAPageLessFails) {
  if (!Mounts::Allowed())
    GTEST_SKIP() << "no right to mount here";
  Mounts mounts;
  ASSERT_TRUE(mounts.Tmpfs(dir_ + "/edge", "2g"));
  UseCacheRoot(dir_ + "/edge/VocoraCache");
  CheckUnderTest check;
  CString message;
  UINT type = 0;
  CCXCheck::FollowUp followUp;
  EXPECT_EQ(check.CheckSpace(message, type, followUp), 1);
  EXPECT_TRUE(message.IsEmpty());
  EXPECT_FALSE(followUp);
  ASSERT_TRUE(Fill(dir_ + "/edge/page", 4096));
  EXPECT_EQ(check.CheckSpace(message, type, followUp), 0);
  EXPECT_FALSE(message.IsEmpty());
  EXPECT_TRUE(followUp);
  EXPECT_EQ(type, 0u);
}

TEST_F(EnvironmentCheck, WriteAccessSkipsMissingFoldersKeepsAnExistingFileAndStopsAtTheFirstFailure) {
  const std::string root = UseCacheRoot(dir_ + "/plain/VocoraCache");
  CheckUnderTest check;
  CString message;
  UINT type = 0;
  CCXCheck::FollowUp followUp;
  // No download folder yet: skipped, not made, not reported.
  EXPECT_EQ(check.CheckWriteable(message, type, followUp), 1);
  EXPECT_FALSE(PathFileExistsW(W(root + "VocoraDL").c_str()));
  ASSERT_EQ(check.Folders().size(), 5u);
  EXPECT_EQ(check.Folders()[1], W(root + "VocoraDL/").c_str());
  EXPECT_EQ(check.Folders()[4], W(root + "VocoraDL/Temp/").c_str());

  // An existing check file is opened without truncation (its other name keeps the text), then deleted.
  ASSERT_TRUE(MakeDir(root + "VocoraDL"));
  std::ofstream(root + "VocoraDL/VocoraCheck.txt") << "keep me";
  ASSERT_EQ(link((root + "VocoraDL/VocoraCheck.txt").c_str(), (dir_ + "/other-name").c_str()), 0);
  EXPECT_EQ(CCXCheck::TestWriteFile(W(root + "VocoraDL/").c_str()), 1);
  EXPECT_FALSE(PathFileExistsW(W(root + "VocoraDL/VocoraCheck.txt").c_str()));
  std::stringstream kept;
  kept << std::ifstream(dir_ + "/other-name").rdbuf();
  EXPECT_EQ(kept.str(), "keep me");

  if (!Mounts::Allowed())
    GTEST_SKIP() << "no right to mount here";
  Mounts mounts;
  ASSERT_TRUE(MakeDir(root + "VocoraDL/Res"));
  ASSERT_TRUE(MakeDir(root + "VocoraDL/Temp"));
  std::ofstream(root + "VocoraDL/Res/VocoraCheck.txt") << "left alone";
  // Root ignores permission bits: only a read-only mount refuses it.
  ASSERT_TRUE(mounts.ReadOnly(root + "VocoraDL/Res/"));
  ASSERT_TRUE(mounts.ReadOnly(root + "VocoraDL/Temp/"));
  EXPECT_EQ(CCXCheck::TestWriteFile(W(root + "VocoraDL/Res/").c_str()), 0);
  EXPECT_TRUE(PathFileExistsW(W(root + "VocoraDL/Res/VocoraCheck.txt").c_str())) << "nothing deleted";
  LogCapture log;
  EXPECT_EQ(check.CheckWriteable(message, type, followUp), 0);
  EXPECT_EQ(check.FailFolder(), W(root + "VocoraDL/Res/").c_str());
  EXPECT_TRUE(followUp);
  EXPECT_FALSE(log.HasPart(L"Temp/ 目录没有写权限")) << "the folders after the first failure are not tested";
}

TEST_F(EnvironmentCheck, ABrokenMediaEngineWhoseLibraryIsThereIsCheckedAgain) {
  const std::string quartz = dir_ + "/quartz.dll";
  std::ofstream(quartz) << "present";
  setenv("VOCORA_AV_FAIL_MEDIA", "1", 1);
  UseCacheRoot(dir_ + "/media/VocoraCache");
  LogCapture log;
  CheckUnderTest check;
  check.SetQuartzPath(W(quartz).c_str());
  CString message;
  UINT type = 0;
  CCXCheck::FollowUp followUp;
  ASSERT_EQ(check.CheckQuartz(message, type, followUp), 0);
  EXPECT_EQ(Narrow(message), "播放组件未注册，是否现在修复？");
  ASSERT_TRUE(followUp);
  unsetenv("VOCORA_AV_FAIL_MEDIA");  // the engine works by the time the user answers
  followUp(1);
  EXPECT_TRUE(log.Has(L"CCXCheck::OnRegistQuartzResult(), the media engine checked again: 1", 2));
  // A working engine: passed, nothing filled.
  message.Empty();
  CCXCheck::FollowUp none;
  EXPECT_NE(check.CheckQuartz(message, type, none), 0);
  EXPECT_TRUE(message.IsEmpty());
  EXPECT_FALSE(none);
}

TEST_F(EnvironmentCheck, ANewScheduleBetweenChecksStartsOverAndTheStaleTimeOutDoesNothing) {
  UseCacheRoot(dir_ + "/again/VocoraCache");
  setenv("VOCORA_AV_FAIL_MEDIA", "1", 1);  // only the media check fails
  CheckUnderTest check;
  check.ScheduleCheck(kParent);
  check.ScheduleCheck(kParent);  // the same time-out again: still one sequence
  Run(2000 + 300 + 300 + 50);
  ASSERT_EQ(boxes_.size(), 1u);
  // Again, and a schedule made between the first and the second check.
  boxes_.clear();
  check.ScheduleCheck(kParent);
  Run(2000 + 100);
  check.ScheduleCheck(kParent);  // the pending second check (id 10001) is stale now
  Run(300);
  EXPECT_TRUE(boxes_.empty());
  Run(2000 + 300 + 300 + 50);
  EXPECT_EQ(boxes_.size(), 1u) << "the media check once, after the restart";
  EXPECT_EQ(NVTimer::EraseTimerCallback(check.Sink(), 0), 0);
}

TEST_F(EnvironmentCheck, AnEventAfterTheCheckIsGoneReachesNoOwner) {
  UseCacheRoot(dir_ + "/gone/VocoraCache");
  setenv("VOCORA_AV_FAIL_MEDIA", "1", 1);
  {
    CheckUnderTest check;
    check.ScheduleCheck(kParent);
  }
  Run(2000 + 650);
  EXPECT_TRUE(boxes_.empty());
}

// Nothing in its place: the client's message box shows the warning, modally, and the follow-up runs once the user
// closed it.
TEST_F(EnvironmentCheck, WithNothingInItsPlaceTheClientsMessageBoxShowsTheWarningUntilTheUserClosesIt) {
  UseCacheRoot(dir_ + "/nobox/VocoraCache");
  setenv("VOCORA_AV_FAIL_MEDIA", "1", 1);
  CCXCheck::SetWarningBox({});
  hb::test::Driver driver(peer_->clock());
  std::string text, caption;
  driver.OnWindow(L"MessageBoxWnd", [&](hb::test::Driver& d, HWND h) {
    text = Narrow(d.Text(d.Find(h, L"text")));
    caption = Narrow(d.Text(d.Find(h, L"TitleText")));
    EXPECT_TRUE(d.IsVisible(d.Find(h, L"okBtn")));
    d.Advance(200);
    d.Click(d.Find(h, L"okBtn"));
    EXPECT_FALSE(IsWindow(h));
    if (IsWindow(h))  // never leave the run hanging
      PostMessageW(h, WM_CLOSE, 0, 0);
  });
  CheckUnderTest check;
  check.ScheduleCheck(nullptr);
  Run(2000 + 650);
  EXPECT_EQ(text, "系统缺少播放组件，请安装后再试。");
  EXPECT_EQ(caption, "警告");
  EXPECT_EQ(Opened(1), (std::vector<std::string>{Help(kQuartzHelp)}));
}

}  // namespace
