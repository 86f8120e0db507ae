// The TCP upload of one work against the service stand-in: the stored file is the one sent, the control request
// carries the description by tag, progress rises to the total, every delegate call runs on the UI thread in
// order, and each fault of the server or the network ends in its own code. Time-outs run on the manual clock.
#include <gtest/gtest.h>

#include <HBHost/CantixHelpers.h>
#include <SharedUtil/SharedUtil.h>
#include <upload/CProtocolUploadSongsTcp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include <win/clock.h>
#include <win/text.h>

#include "SongRoadSupport.h"

namespace {

using songroad_test::PumpUntil;

// One delegate call as it arrived. Fields a call does not carry stay zero or empty, and the thread
// id is taken inside the call, so a test can check order and thread after the upload has ended.
struct Event {
  enum Kind { kStart, kProgress, kComplete } kind;
  uint64_t done = 0, total = 0;
  int code = 0;
  std::string shareId, detail;
  std::thread::id thread;
};

// Appends without a lock, so it relies on the calls coming on the thread that also reads the
// events. The first test checks that by comparing the recorded thread ids with its own.
class RecordingDelegate : public NSUpload::IDelegate {
 public:
  void OnUploadStart(const CString&) override { events.push_back({Event::kStart, 0, 0, 0, "", "", Here()}); }
  void OnUploadProgress(const CString&, uint64_t done, uint64_t total) override {
    events.push_back({Event::kProgress, done, total, 0, "", "", Here()});
  }
  void OnUploadComplete(const CString&, int code, const CString& shareId, const CString& detail) override {
    events.push_back({Event::kComplete, 0, 0, code, win::WideToUtf8(shareId.GetString()),
                      win::WideToUtf8(detail.GetString()), Here()});
  }
  // Gives the first completion, or null while there is none. The pointer goes into the vector, so
  // a later call that makes it grow would leave it dangling; the tests take it once pumping has
  // stopped.
  const Event* Completion() const {
    for (const Event& e : events)
      if (e.kind == Event::kComplete)
        return &e;
    return nullptr;
  }
  std::vector<Event> events;

 private:
  static std::thread::id Here() { return std::this_thread::get_id(); }
};

class UploadTcpTest : public songroad_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    notifier_ = std::make_unique<EventNotifyMgr>();
    pool_ = std::make_shared<ThreadPool>(1, "UploadThread");
    path_ = ::testing::TempDir() + "upload_work.m4a";
    // A fixed seed gives the same bytes in every run. The length is 307,217 bytes, no multiple of
    // the block sizes the tests set: 4 x 65,536 leaves 45,073 and 18 x 16,384 leaves 12,305.
    std::mt19937 random(39);
    std::string bytes(300 * 1024 + 17, '\0');
    for (char& c : bytes)
      c = char(random());
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before Info() hashes it.
    std::ofstream(path_, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    bytes_ = bytes;
  }
  // The pool goes first, so that the notifier and the service are still there for a transfer the
  // reset has to wait for.
  void TearDown() override {
    pool_.reset();  // waits for a transfer still running
    notifier_.reset();
    ServiceTest::TearDown();
  }

  // Describes the file SetUp wrote, so it can't be called earlier: hash and size are worked out
  // from it here. The first test expects these literals again under their tag numbers, so a value
  // changed here must be changed there too.
  NSUpload::UploadInfo Info(const std::string& listener = "upload1") const {
    NSUpload::UploadInfo info;
    info.host = "127.0.0.1";
    info.port = service().Port(listener);
    info.connectTimeOutMs = 3000;
    info.uploadTimeOutMs = 5000;
    info.loginKind = 7;
    info.openId = "open-1";
    info.loginKey = "key-1";
    info.uploadKind = 101;
    info.mediaType = 2;
    info.qua = "VIZ_Vocora_1.0";
    info.pid = "P0001";
    info.filePath = CString(win::Utf8ToWide(path_).c_str());
    info.sha1 = win::WideToUtf8(GetFileSha1Text(info.filePath).GetString());
    info.fileSize = uint32_t(bytes_.size());
    info.mid = "M001";
    info.des = "my song";
    info.totalScore = 255;
    info.sentenceCount = 3;
    info.scores = {90, 80, 85};
    info.scoreRank = 2;
    // At 300 characters this is longer than a one-byte length can express, so its return in full
    // under tag 19 also covers the longer case.
    info.passBack = std::string(300, 'p');
    return info;
  }

  // Starts the upload and pumps the UI thread until it completes.
  std::shared_ptr<CProtocolUploadSongsTcp> Run(const NSUpload::UploadInfo& info, RecordingDelegate* delegate,
                                               const std::function<void()>& whilePumping = nullptr) {
    auto upload = std::make_shared<CProtocolUploadSongsTcp>(info, pool_, delegate);
    upload->BeginUpload();
    // This must be EXPECT, because ASSERT returns without a value and can't be used in a function
    // that returns one. If the pumping gives up, the caller finds no completion and stops at its
    // own ASSERT_NE. The delegate is the caller's and must outlive the returned upload.
    EXPECT_TRUE(PumpUntil([&] {
      if (whilePumping)
        whilePumping();
      return delegate->Completion() != nullptr;
    }));
    return upload;
  }

  std::unique_ptr<EventNotifyMgr> notifier_;
  std::shared_ptr<ThreadPool> pool_;
  std::string path_;
  std::string bytes_;
};

TEST_F(UploadTcpTest, StoresTheSameFileAndReportsProgressAndTheShareIdOnTheUiThreadInOrder) {
  service().SetConfig(R"({"upload_block": 65536})");
  RecordingDelegate delegate;
  auto upload = Run(Info(), &delegate);
  const Event* done = delegate.Completion();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->code, 0) << done->detail;
  EXPECT_EQ(done->shareId.size(), 17u);
  EXPECT_EQ(done->shareId[0], 'S');
  EXPECT_EQ(upload->GetShareId(), done->shareId);

  // Start first, completion last, progress rising to the total in between; all on this thread.
  ASSERT_GE(delegate.events.size(), 3u);
  EXPECT_EQ(delegate.events.front().kind, Event::kStart);
  // Completion() finds the first completion, so its being the last element proves two things at
  // once: nothing follows it, and there was no second one.
  EXPECT_EQ(&delegate.events.back(), done);
  uint64_t last = 0;
  for (const Event& e : delegate.events) {
    EXPECT_EQ(e.thread, std::this_thread::get_id());
    if (e.kind != Event::kProgress)
      continue;
    // The comparison is strict and starts from 0, so a report of 0 bytes or a repeated value
    // fails, not just a falling one. The check after the loop then needs the final report to equal
    // the file size.
    EXPECT_GT(e.done, last);
    EXPECT_EQ(e.total, bytes_.size());
    last = e.done;
  }
  EXPECT_EQ(last, bytes_.size());

  Json::Value uploads = service().Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const Json::Value& entry = uploads[0];
  EXPECT_TRUE(entry["sha1_ok"].asBool());
  EXPECT_TRUE(entry["size_ok"].asBool());
  EXPECT_EQ(songroad_test::ReadFile(entry["stored"].asString()), bytes_);
  EXPECT_EQ(entry["share_id"].asString(), done->shareId);
  EXPECT_EQ(entry["head"]["postfix"].asString(), ".m4a");
  EXPECT_EQ(entry["head"]["pid"].asString(), "P0001");
  // The tags are keyed by their number as text. For example, loginKind 7 comes back under "0" and
  // uploadKind 101 under "3".
  const Json::Value& tags = entry["control_tags"];
  EXPECT_EQ(tags["0"].asInt(), 7);
  EXPECT_EQ(tags["1"].asString(), "open-1");
  EXPECT_EQ(tags["2"].asString(), "key-1");
  EXPECT_EQ(tags["3"].asInt(), 101);
  EXPECT_EQ(tags["4"].asInt(), 2);
  EXPECT_EQ(tags["5"].asInt(), 3);
  EXPECT_EQ(tags["6"].asString(), "VIZ_Vocora_1.0");
  EXPECT_EQ(tags["8"].asString(), Info().sha1);
  EXPECT_EQ(tags["9"].asUInt(), bytes_.size());
  EXPECT_EQ(tags["15"].asInt(), 255);
  EXPECT_EQ(tags["16"].asInt(), 3);
  ASSERT_EQ(tags["17"].size(), 3u);
  // The last of {90, 80, 85}: with the size check above, it shows that the end of the list keeps
  // its place.
  EXPECT_EQ(tags["17"][2].asInt(), 85);
  EXPECT_EQ(tags["18"].asInt(), 2);
  EXPECT_EQ(tags["19"].asString(), std::string(300, 'p'));
}

TEST_F(UploadTcpTest, FaultsEndInTheirCodesWithTheServersDescription) {
  struct Case {
    const char* rule;
    int code;
    const char* detail;
  };
  // A negative reply code comes through unchanged, and the detail is the description and the
  // address joined by a line break, or empty when the reply has neither. The cut at 70,000 bytes
  // falls inside the 307,217-byte file. A missing share id still counts as code 0 at this level;
  // the manager's tests expect 1000320 for it.
  const Case cases[] = {
      {R"({"listener": "upload1", "mode": "control_reply", "code": -100, "times": 1})", -100, ""},
      {R"({"listener": "upload1", "mode": "control_reply", "code": -212, "description": "words", "url": "http://h/w",
           "times": 1})",
       -212, "words\nhttp://h/w"},
      {R"({"listener": "upload1", "mode": "result_reply", "code": -501, "description": "stop", "url": "http://h/s",
           "times": 1})",
       -501, "stop\nhttp://h/s"},
      {R"({"listener": "upload1", "mode": "bad_frame", "times": 1})", 1000323, ""},
      {R"({"listener": "upload1", "mode": "close_after", "bytes": 70000, "times": 1})", 1000322, ""},
      {R"({"listener": "upload1", "mode": "no_share_id", "times": 1})", 0, ""},
      {R"({"listener": "upload1", "mode": "refuse"})", 1910061, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    ASSERT_GT(service().AddFault(c.rule), 0);
    RecordingDelegate delegate;
    auto upload = Run(Info(), &delegate);
    const Event* done = delegate.Completion();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->code, c.code);
    EXPECT_EQ(done->detail, c.detail);
    EXPECT_EQ(done->shareId, "");
    EXPECT_EQ(&delegate.events.back(), done);
    // The refuse rule carries no "times", so it would stay in force without this. Clearing also
    // keeps one case's rule from reaching the next.
    ASSERT_TRUE(service().ClearFaults());
  }
}

TEST_F(UploadTcpTest, TimeOutsFollowTheClock) {
  struct Case {
    const char* rule;
    int code;
    int timeOutMs;
  };
  // An upload time-out of 0 is the 120 s guard; a connect time-out of 0 the 30 s default.
  const Case cases[] = {
      {R"({"listener": "upload1", "mode": "hang_after_control", "times": 1})", 1000322, 5000},
      {R"({"listener": "upload1", "mode": "hang_after_control", "times": 1})", 1000322, 0},
      {R"({"listener": "upload1", "mode": "hang_connect"})", 1000321, 0},
  };
  // Installed before the uploads are made, so that their start times and limits are read from this
  // clock.
  win::ManualClock& clock = win::InstallManualClock(1000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    ASSERT_GT(service().AddFault(c.rule), 0);
    RecordingDelegate delegate;
    NSUpload::UploadInfo info = Info();
    info.uploadTimeOutMs = c.timeOutMs;
    info.connectTimeOutMs = c.timeOutMs;
    // Picks the limit the case should meet. The first case gives 5000 directly; the other two pass
    // 0, and the expected code tells which default applies: 1000321 the connect one, 1000322 the
    // upload one.
    const int limit = c.timeOutMs ? c.timeOutMs
                      : c.code == 1000321 ? CProtocolUploadSongsTcp::kDefaultConnectTimeOutMs
                                          : CProtocolUploadSongsTcp::kDefaultUploadTimeOutMs;
    auto upload = std::make_shared<CProtocolUploadSongsTcp>(info, pool_, &delegate);
    const uint64_t start = clock.NowMs();
    upload->BeginUpload();
    // Nothing ends while the clock stands still short of the limit.
    songroad_test::PumpFor(300);
    // Stops one millisecond short: for a limit of 5000 the clock is at start + 4999 and the upload
    // must still be open. The pumping before it gives the transfer time to reach the point where
    // it hangs.
    clock.Advance(uint64_t(limit) - 1);
    songroad_test::PumpFor(200);
    EXPECT_EQ(delegate.Completion(), nullptr);
    // Small steps are used because the transfer may have begun its wait a little after `start`,
    // which puts its deadline later than start + limit. The exact end is therefore not checked,
    // only that it is not early.
    ASSERT_TRUE(PumpUntil([&] {
      clock.Advance(50);
      return delegate.Completion() != nullptr;
    }));
    EXPECT_EQ(delegate.Completion()->code, c.code);
    EXPECT_GE(clock.NowMs() - start, uint64_t(limit));
    ASSERT_TRUE(service().ClearFaults());
  }
  win::SetClock(nullptr);
}

TEST_F(UploadTcpTest, CancelStopsTheTransferAndNothingReachesTheDelegateAfterIt) {
  // The delayed acknowledgement and the small blocks keep the transfer going long enough to be
  // cancelled midway: at 16,384 bytes a block, the file needs 19 of them.
  ASSERT_GT(service().AddFault(R"({"listener": "upload1", "mode": "slow_ack", "ms": 300, "times": 1})"), 0);
  service().SetConfig(R"({"upload_block": 16384})");
  RecordingDelegate delegate;
  auto upload = std::make_shared<CProtocolUploadSongsTcp>(Info(), pool_, &delegate);
  upload->BeginUpload();
  ASSERT_TRUE(PumpUntil([&] { return delegate.events.size() >= 2; }));  // start and a first progress
  upload->Cancel();
  // Counted after Cancel() has returned, so a call made during it would be allowed, but one made
  // later would show up as a larger count.
  size_t seen = delegate.events.size();
  // The transfer lets go of the upload object once it has closed the connection.
  EXPECT_TRUE(PumpUntil([&] { return upload.use_count() == 1; }, 1000));
  // More than twice the 300 ms delay, so that an acknowledgement still on its way at the cancel
  // has time to cause a wrong call.
  songroad_test::PumpFor(700);
  EXPECT_EQ(delegate.events.size(), seen);
  EXPECT_EQ(delegate.Completion(), nullptr);
}

}  // namespace

// ---- the upload manager ----------------------------------------------------------------------------------------

#include <CantixDataMgr/CantixDataMgr.h>
#include <NimboSDK/NimboTestHooks.h>
#include <upload/CUploadSongs.h>
#include <upload/NIMBOLogin.h>

namespace {

struct Reported {
  int code, statValue;
  NSUpload::ServerEntry server;
};

// Keeps what the manager reports and then passes it on to the base class, so the normal reporting
// still runs under test.
class RecordingManager : public CUploadSongs {
 public:
  std::vector<Reported> reports;

 protected:
  void ReportResult(const CString& pid, int code, int statValue, const NSUpload::ServerEntry& server) override {
    reports.push_back({code, statValue, server});
    CUploadSongs::ReportResult(pid, code, statValue, server);
  }
};

class UploadManagerTest : public songroad_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    catalogue_ = CantixDataMgr::GetInstance();
    OutputData work;
    work.Mid = L"000vcDemo0001A";
    work.Name = L"Upload";
    work.Postfix = L".m4a";
    work.Des = L"my work";
    work.Score = 250;
    // Three entries, but the expected sentence count is 2, because the -1 is left out.
    work.AllScores = {90, -1, 80};
    work.ScoreRank = 3;
    work.HcContentPassBack = L"pass";
    // The catalogue hands out the id, and the file's path is asked for by that id, so the work
    // must be added before its file can be written.
    pid_ = catalogue_->AddOutputData(work);
    std::string path = win::WideToUtf8(catalogue_->GetOutputFilePath(pid_).GetString());
    bytes_.assign(200 * 1024 + 5, 'w');
    std::ofstream(path, std::ios::binary).write(bytes_.data(), std::streamsize(bytes_.size()));
    manager_ = std::make_unique<RecordingManager>();
  }
  // The manager goes before the work it may be uploading is deleted. The empty map drops the
  // backup lists, which would otherwise carry over to the next test. The check on the catalogue
  // covers a SetUp that stopped early.
  void TearDown() override {
    manager_.reset();
    if (catalogue_ && !pid_.IsEmpty())
      catalogue_->DelOutputData(pid_);
    status_->put_ConfigMap({});
    ServiceTest::TearDown();
  }
  // The backup servers of the carrier's key, as the server configuration holds them.
  void SetBackups(const std::string& key, const std::string& list) {
    StatusConfigMap config;
    status_->get_ConfigMap(&config);
    config["Upload"][key] = list;
    status_->put_ConfigMap(config);
  }
  std::string Closed() const { return "127.0.0.1:" + std::to_string(service().Port("upload1")); }
  std::string Good() const { return "127.0.0.1:" + std::to_string(service().Port("upload2")); }
  // Counts the servers tried, since every attempt gives its own start: a refused host followed by
  // a good backup makes 2.
  int Starts(const RecordingDelegate& d) const {
    return int(std::count_if(d.events.begin(), d.events.end(), [](const Event& e) { return e.kind == Event::kStart; }));
  }

  CantixDataMgr* catalogue_ = nullptr;
  CString pid_;
  std::string bytes_;
  std::unique_ptr<RecordingManager> manager_;
  std::vector<int> closed_;
};

TEST_F(UploadManagerTest, UploadsTheWorkStoresTheShareIdAndRefusesBadStarts) {
  RecordingDelegate delegate;
  // The first start is still running when the second is tried, because nothing has been pumped in
  // between. The refusals are told by the return value, and the single start counted below shows
  // that they began no transfer.
  ASSERT_EQ(manager_->AddUpload(pid_, &delegate), 0);
  EXPECT_EQ(manager_->AddUpload(pid_, &delegate), 1000314);  // the first one goes on
  EXPECT_EQ(manager_->AddUpload(L"{no-such-work}", &delegate), 1000315);
  ASSERT_TRUE(PumpUntil([&] { return delegate.Completion() != nullptr; }));
  const Event* done = delegate.Completion();
  EXPECT_EQ(done->code, 0);
  EXPECT_EQ(Starts(delegate), 1);
  // The share id must already be in the catalogue when the window has heard of the completion.
  EXPECT_EQ(win::WideToUtf8(catalogue_->FindOutputData(pid_)->ShareID.GetString()), done->shareId);
  ASSERT_EQ(manager_->reports.size(), 1u);
  EXPECT_EQ(manager_->reports[0].code, 0);
  EXPECT_EQ(manager_->reports[0].statValue, 1020004);
  Json::Value uploads = service().Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0]["sha1_ok"].asBool());
  const Json::Value& tags = uploads[0]["control_tags"];
  EXPECT_EQ(tags["10"].asString(), "000vcDemo0001A");
  EXPECT_EQ(tags["11"].asString(), "my work");
  EXPECT_EQ(tags["15"].asInt(), 250);
  EXPECT_EQ(tags["16"].asInt(), 2);  // the -1 score is no sentence
  EXPECT_EQ(tags["18"].asInt(), 3);
  EXPECT_EQ(tags["19"].asString(), "pass");

  // A work whose file is gone, and one of no bytes, never connect.
  std::string path = win::WideToUtf8(catalogue_->GetOutputFilePath(pid_).GetString());
  // Empties the file first and removes it afterwards, which gives the two different codes. The
  // earlier upload has to be over by now, or the work would be refused as already running.
  std::ofstream(path, std::ios::trunc).close();
  EXPECT_EQ(manager_->AddUpload(pid_, &delegate), 1000319);
  ::unlink(path.c_str());
  EXPECT_EQ(manager_->AddUpload(pid_, &delegate), 1000317);
  EXPECT_EQ(service().Uploads().size(), 1u);
}

TEST_F(UploadManagerTest, RetriesOnTheCarriersBackupServersAndReportsTheFinalCode) {
  struct Case {
    const char* what;
    int carrier;
    const char* key;
    const char* rule;  // on upload1, the service's own host
    bool backupGood;
    int code, retries, reportCode;
  };
  // The backup works in every case, so a missing retry can only come from the code itself. The
  // reported code may differ from the one the delegate gets: -100 is reported as 1042007.
  const Case cases[] = {
      {"refused, then the backup", 3, "BackupIp3", R"({"listener": "upload1", "mode": "refuse"})", true, 0, 1, 0},
      {"-100 is not retried", 1, "BackupIp8", R"({"listener": "upload1", "mode": "control_reply", "code": -100})",
       true, -100, 0, 1042007},
      {"-501 is not retried", 0, "BackupIp0", R"({"listener": "upload1", "mode": "result_reply", "code": -501})",
       true, -501, 0, -501},
      {"a bad frame is not retried", 2, "BackupIp5", R"({"listener": "upload1", "mode": "bad_frame"})", true,
       1000323, 0, 1000323},
      {"no share id", 0, "BackupIp0", R"({"listener": "upload1", "mode": "no_share_id"})", true, 1000320, 0,
       1000320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new manager for each case starts with no reports and no server order left from the case
    // before.
    manager_ = std::make_unique<RecordingManager>();
    // The carrier decides which key's backup list is used, for example 3 for BackupIp3 but 1 for
    // BackupIp8, so both must be set before AddUpload.
    nimbo_test::SetCarrier(NimboCarrierType(c.carrier));
    SetBackups(c.key, Good());
    ASSERT_GT(service().AddFault(c.rule), 0);
    RecordingDelegate delegate;
    ASSERT_EQ(manager_->AddUpload(pid_, &delegate), 0);
    ASSERT_TRUE(PumpUntil([&] { return delegate.Completion() != nullptr; }));
    EXPECT_EQ(delegate.Completion()->code, c.code);
    EXPECT_EQ(Starts(delegate), 1 + c.retries);
    ASSERT_EQ(manager_->reports.size(), 1u);
    EXPECT_EQ(manager_->reports[0].code, c.reportCode);
    // A success reports 1020004 plus the number of retries, so one retry gives 1020005; a failure
    // here reports 0.
    EXPECT_EQ(manager_->reports[0].statValue, c.reportCode == 0 ? 1020004 + c.retries : 0);
    // The manager's list: the service's host, then the backup; a failed first server moved to the end.
    ASSERT_EQ(manager_->servers().size(), 2u);
    ASSERT_TRUE(service().ClearFaults());
  }
  nimbo_test::SetCarrier(NimboCarrierUnknown);
}

TEST_F(UploadManagerTest, RetriesStopAtTenAndEveryServerIsTriedOnce) {
  // Twelve backup servers that refuse: the service's host and ten retries, then the last code.
  std::string list;
  for (int i = 0; i < 12; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays 0, so the system picks a free one at the bind and getsockname reads it back.
    // The socket is kept open so that nothing else can take the port during the test.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    list += (i ? "," : "") + std::string("127.0.0.1:") + std::to_string(ntohs(addr.sin_port));
    closed_.push_back(fd);  // bound, not listening: connections are refused
  }
  // The 24 entries come down to 12, which with the service's host makes the 13 servers expected
  // below. One try and ten retries give 11 starts, so two servers are left untried.
  SetBackups("BackupIp0", list + "," + list);  // repeats are dropped
  ASSERT_GT(service().AddFault(R"({"listener": "upload1", "mode": "refuse"})"), 0);
  RecordingDelegate delegate;
  ASSERT_EQ(manager_->AddUpload(pid_, &delegate), 0);
  ASSERT_TRUE(PumpUntil([&] { return delegate.Completion() != nullptr; }));
  EXPECT_EQ(delegate.Completion()->code, 1910061);
  EXPECT_EQ(Starts(delegate), 11);
  EXPECT_EQ(manager_->servers().size(), 13u);
  ASSERT_EQ(manager_->reports.size(), 1u);
  EXPECT_EQ(manager_->reports[0].code, 1910061);
  for (int fd : closed_)
    ::close(fd);
}

TEST_F(UploadManagerTest, CancelReportsAndNothingMoreReachesTheWindow) {
  ASSERT_GT(service().AddFault(R"({"listener": "upload1", "mode": "slow_ack", "ms": 300})"), 0);
  service().SetConfig(R"({"upload_block": 16384})");
  RecordingDelegate delegate;
  ASSERT_EQ(manager_->AddUpload(pid_, &delegate), 0);
  ASSERT_TRUE(PumpUntil([&] { return delegate.events.size() >= 2; }));
  EXPECT_TRUE(manager_->Cancel(pid_));
  // The first cancel has already removed the upload, so there is nothing left to cancel and no
  // second report is made.
  EXPECT_FALSE(manager_->Cancel(pid_));
  size_t seen = delegate.events.size();
  songroad_test::PumpFor(800);
  EXPECT_EQ(delegate.events.size(), seen);
  // A cancel is reported with 1000330 as both values, although the delegate hears no completion.
  ASSERT_EQ(manager_->reports.size(), 1u);
  EXPECT_EQ(manager_->reports[0].code, 1000330);
  EXPECT_EQ(manager_->reports[0].statValue, 1000330);
}

}  // namespace
