// The download-backed stream against the fake host: starting and stopping, when the file becomes readable,
// reads of what has arrived, and the walk over the top-level boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "src/CNetStreamOut.h"
#include "src/CNetStreamSource.h"
#include "tests/AllocationCount.h"
#include "tests/FakeHost.h"

using nsstest::Box;
using nsstest::FakeHost;
using nsstest::Journal;

namespace {

// The first offset that no longer fits in 32 bits: cut to uint32_t it becomes 0, the start of the
// file.
constexpr uint64_t k4G = uint64_t(1) << 32;

// A filter made by the class factory's create function, its receiver, its output pin's reader, and the stream's
// download callbacks as the host got them.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the filter is made and started, because the stream gets its host through the
    // hook that this call sets.
    nsstest::UseHost(&host_);
    HRESULT hr = S_OK;
    CUnknown* object = CNetStreamSource::CreateInstance(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_INetReceiver, reinterpret_cast<void**>(&receiver_)), S_OK);
    ASSERT_EQ(receiver_->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter_)), S_OK);
    IPin* pin = nullptr;
    ASSERT_EQ(filter_->FindPin(L"Output", &pin), S_OK);
    ASSERT_EQ(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader_)), S_OK);
    // The reader holds its own reference, so the pin's can go at once.
    pin->Release();
    receiver_->SetDelegate(&journal_);
  }
  void TearDown() override {
    // The delegate goes first, so that the releases below cannot report to it. The host hook is
    // cleared last. The null checks serve a SetUp that stopped half way.
    if (receiver_)
      receiver_->RemoveDelegate(&journal_);
    if (reader_)
      reader_->Release();
    if (filter_)
      filter_->Release();
    if (receiver_)
      receiver_->Release();
    nsstest::UseHost(nullptr);
  }
  // Null until the first Download call, since the host learns the callback there.
  ZLNetwork::CZLNetworkDLCallback* Stream() { return host_.Callback(); }
  void Start(const std::wstring& url) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(receiver_->StartReceiving(url), S_OK);
    ASSERT_NE(Stream(), nullptr);
  }
  // A moov-last file of `total` bytes whose "moov" header ends at `moovHeaderEnd`.
  void MoovLast(uint64_t moovHeaderEnd, uint64_t total) {
    host_.Put(0, Box("ftyp", 24) + std::string(16, 'f'));
    // With 6000000 and 7000000, "mdat" has size 5999968 and runs from 24 to 5999992; the "moov"
    // header fills the 8 bytes up to 6000000, and its box of 1000008 bytes ends at 7000000.
    host_.Put(24, Box("mdat", moovHeaderEnd - 8 - 24));
    host_.Put(moovHeaderEnd - 8, Box("moov", total - (moovHeaderEnd - 8)));
  }
  std::vector<std::wstring> Connects() { return journal_.Matching(L"connect "); }

  FakeHost host_;
  Journal journal_;
  INetReceiver* receiver_ = nullptr;
  IBaseFilter* filter_ = nullptr;
  IAsyncReader* reader_ = nullptr;
};

TEST_F(StreamTest, StartAndStopFollowTheStatesAndTheHost) {
  struct Step {
    const char* what;
    std::wstring url;        // start with it; empty: stop
    int task;                // what the host's Download answers
    HRESULT hr;
    std::vector<std::string> calls;   // the host's calls of this step
    std::vector<std::wstring> lines;  // the stream's log lines of this step
  };
  // The steps share one stream, so their order matters. A start first stops the task it holds,
  // even task 0. A refused download leaves the state at 1 with task 0, which is why the next
  // accepted start logs no state change and begins with "stop 0".
  const std::vector<Step> steps = {
      {"first start", L"http://h/a.m4a", 7, S_OK,
       {"stop 0", "download http://h/a.m4a||4||"},
       {L"2 CNetStreamOut::ChangeToNewStreamState, change from 0 to 1", L"2 CNetStreamOut::StartStreaming m_dwDLTask=7"}},
      {"start while streaming", L"http://h/b.m4a", 8, S_OK,
       {"stop 7", "download http://h/b.m4a||4||"},
       {L"2 CNetStreamOut::StartStreaming m_dwDLTask=8"}},
      {"refused download", L"http://h/c.m4a", 0, E_FAIL,
       {"stop 8", "download http://h/c.m4a||4||"},
       {L"4 CNetStreamOut::StartStreaming m_dwDLTask=0"}},
      {"accepted again without a stop", L"http://h/d.m4a", 9, S_OK,
       {"stop 0", "download http://h/d.m4a||4||"},
       {L"2 CNetStreamOut::StartStreaming m_dwDLTask=9"}},
      {"stop", L"", 0, S_OK,
       {"stop 9"},
       {L"2 CNetStreamOut::ChangeToNewStreamState, change from 1 to 0", L"2 CNetStreamOut::StopStreaming m_dwDLTask=9"}},
      {"start after a stop", L"http://h/e.m4a", 10, S_OK,
       {"stop 0", "download http://h/e.m4a||4||"},
       {L"2 CNetStreamOut::ChangeToNewStreamState, change from 0 to 1",
        L"2 CNetStreamOut::StartStreaming m_dwDLTask=10"}},
  };
  // The fake host's call list is not cleared between steps; `seen` marks how much of it earlier
  // steps have already compared, so each step looks at the tail only.
  size_t seen = 0;
  for (const Step& step : steps) {
    journal_.Clear();
    host_.SetNextTask(step.task);
    const HRESULT hr = step.url.empty() ? receiver_->StopReceiving() : receiver_->StartReceiving(step.url);
    EXPECT_EQ(hr, step.hr) << step.what;
    const auto calls = host_.Calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(seen), calls.end()), step.calls) << step.what;
    seen = calls.size();
    EXPECT_EQ(journal_.Lines(), step.lines) << step.what;
  }
}

TEST_F(StreamTest, ARefusedDownloadKeepsTheOldUrlAndAReadableStreamRefusesToStart) {
  host_.SetNextTask(7);
  Start(L"http://h/old.m4a");
  // From here the host refuses. The start fails after the old task was replaced by 0, but the URL
  // is replaced only by a start that succeeds.
  host_.SetNextTask(0);
  EXPECT_EQ(receiver_->StartReceiving(L"http://h/new.m4a"), E_FAIL);
  // The task is 0 now: its completion makes the stream readable under the URL it kept.
  host_.Put(0, std::string(100, 'x'));
  host_.SetReceived(100);
  Stream()->OnTaskNotifyFileSize(100, 0);
  Stream()->OnTaskNotifyCompleted(0, 0, 0, 0);
  EXPECT_EQ(Connects(), std::vector<std::wstring>{L"connect http://h/old.m4a"});
  EXPECT_EQ(receiver_->GetReceivedSize(), 100);

  journal_.Clear();
  // The stream is readable now, state 2. A start must be refused by the state check before the
  // host is called, or the finished file's task would be stopped.
  const size_t calls = host_.Calls().size();
  host_.SetNextTask(11);
  EXPECT_EQ(receiver_->StartReceiving(L"http://h/again.m4a"), E_FAIL);
  EXPECT_EQ(host_.Calls().size(), calls);  // the running download is left alone
  EXPECT_EQ(journal_.Lines(), std::vector<std::wstring>{
                                  L"2 CNetStreamOut::ChangeToNewStreamState, Cannot change from 2 to 1"});
}

TEST_F(StreamTest, WithoutAHostOrForHttpsNothingStarts) {
  nsstest::UseHost(nullptr);
  EXPECT_EQ(receiver_->StartReceiving(L"http://h/a.m4a"), E_FAIL);
  EXPECT_EQ(journal_.Lines(), std::vector<std::wstring>{L"4 [CNetStreamOut] m_pZLDLAndRead == NULL"});
  // The start that found no host must not be remembered as final: with a host in place the same
  // stream can start.
  nsstest::UseHost(&host_);
  // Upper case shows that the scheme is compared without regard to case. The empty call list then
  // shows that the refusal comes before even a stop.
  EXPECT_EQ(receiver_->StartReceiving(L"HTTPS://h/a.m4a"), E_FAIL);
  EXPECT_TRUE(host_.Calls().empty());
  EXPECT_EQ(receiver_->StartReceiving(L"http://h/a.m4a"), S_OK);
}

TEST_F(StreamTest, BecomesReadablePastTheThresholdWithMoovLastOrAtTheEnd) {
  struct Case {
    const char* what;
    std::wstring url;
    bool moovLast;       // else fast start (the walk ends on "mdat")
    int64_t received;    // one progress notice
    int connectsBefore;  // OnCanConnectNow calls after the notice (twice given)
  };
  // Larger than the largest received value in the table, so "moov" is still incomplete at the
  // notice and what counts is that its header has arrived.
  const int64_t total = 12 * 1024 * 1024;
  const std::vector<Case> cases = {
      {"5 MiB exactly is not enough", L"http://h/s.m4a", true, 5242880, 0},
      {"one byte more is", L"http://h/s.m4a", true, 5242881, 1},
      {".mp4 needs 10 MiB", L"http://h/v.mp4?x=1", true, 10485760, 0},
      {".mp4 past 10 MiB", L"http://h/v.mp4?x=1", true, 10485761, 1},
      {"fast start stays streaming", L"http://h/w.m4a", false, 6000000, 0},
  };
  for (const Case& c : cases) {
    // A fresh host and filter for each case, because a stream that became readable refuses another
    // start.
    FakeHost host;
    nsstest::UseHost(&host);
    HRESULT hr = S_OK;
    CUnknown* object = CNetStreamSource::CreateInstance(nullptr, &hr);
    INetReceiver* receiver = nullptr;
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_INetReceiver, reinterpret_cast<void**>(&receiver)), S_OK);
    Journal journal;
    receiver->SetDelegate(&journal);
    ASSERT_EQ(receiver->StartReceiving(c.url), S_OK);
    if (c.moovLast) {
      host.Put(0, Box("ftyp", 24) + std::string(16, 'f'));
      // Puts the end of the "moov" header exactly at the received mark. For 5242881 received,
      // "mdat" has size 5242849 and ends at 5242873, and 8 more bytes reach the mark. So in the
      // cases one byte lower the walk would already find "moov", and the threshold alone holds the
      // stream back.
      host.Put(24, Box("mdat", static_cast<uint64_t>(c.received) - 8 - 24));
      host.Put(static_cast<uint64_t>(c.received) - 8, Box("moov", static_cast<uint64_t>(total - c.received + 8)));
    } else {
      host.Put(0, Box("ftyp", 24) + std::string(16, 'f'));
      host.Put(24, Box("moov", 1000));
      // The walk ends on "mdat" here, so the 6000000 bytes received, though past 5 MiB, do not
      // make the stream readable.
      host.Put(1024, Box("mdat", static_cast<uint64_t>(total - 1024)));
    }
    host.SetReceived(static_cast<uint64_t>(c.received));
    host.Callback()->OnTaskNotifyFileSize(total, 7);
    host.Callback()->OnTaskNotifyProgress(total, c.received, 7);
    // The same notice again: a stream that is already readable must not call the delegate twice.
    host.Callback()->OnTaskNotifyProgress(total, c.received, 7);
    EXPECT_EQ(static_cast<int>(journal.Matching(L"connect ").size()), c.connectsBefore) << c.what;
    if (c.connectsBefore) {
      EXPECT_EQ(journal.Matching(L"connect ")[0], L"connect " + c.url) << c.what;
    }
    EXPECT_EQ(receiver->GetReceivedSize(), c.received) << c.what;
    // The end makes any file readable, once, with received = total.
    host.Callback()->OnTaskNotifyCompleted(0, 7, 0, 0);
    EXPECT_EQ(journal.Matching(L"connect ").size(), 1u) << c.what;
    EXPECT_EQ(receiver->GetReceivedSize(), total) << c.what;
    EXPECT_EQ(receiver->GetTotalSize(), total) << c.what;
    // The stream is detached and released inside the loop, while this turn's journal and host
    // still exist.
    receiver->RemoveDelegate(&journal);
    receiver->Release();
  }
  // The loop left the hook on a host that is gone; this points it back to the fixture's.
  nsstest::UseHost(&host_);
}

TEST_F(StreamTest, NoticesOfAnotherTaskChangeNothing) {
  Start(L"http://h/a.m4a");
  // The layout and the mark would make the stream readable if the task matched. Without them, the
  // missing connect call would prove nothing about the task check.
  MoovLast(6000000, 7000000);
  host_.SetReceived(6000000);
  Stream()->OnTaskNotifyFileSize(99, 8);
  Stream()->OnTaskNotifyProgress(7000000, 6000000, 8);
  Stream()->OnTaskNotifyCompleted(0, 8, 0, 0);
  Stream()->OnTaskNotifyCompleted(5, 8, 0, 0);
  EXPECT_EQ(receiver_->GetTotalSize(), 0);
  EXPECT_EQ(receiver_->GetReceivedSize(), 0);
  EXPECT_TRUE(Connects().empty());
  EXPECT_TRUE(journal_.Matching(L"error ").empty());
  // Its own task still works.
  Stream()->OnTaskNotifyProgress(7000000, 6000000, 7);
  EXPECT_EQ(Connects().size(), 1u);
}

TEST_F(StreamTest, AFailedDownloadTellsTheDelegateBeforeTheStateChanges) {
  Start(L"http://h/a.m4a");
  journal_.Clear();
  // Just 10 bytes, far below the threshold, so the stream is still in state 1 when the failure
  // comes.
  Stream()->OnTaskNotifyProgress(1000, 10, 7);
  Stream()->OnTaskNotifyCompleted(108, 7, 0, 404);
  EXPECT_EQ(journal_.Lines(), (std::vector<std::wstring>{
                                  L"error http://h/a.m4a",
                                  L"2 CNetStreamOut::ChangeToNewStreamState, change from 1 to 0"}));
  // The counters stay: reads still give what had arrived.
  EXPECT_EQ(receiver_->GetReceivedSize(), 10);
  // Stopped (task 0 now): a failure still reaches the delegate, with no state line.
  receiver_->StopReceiving();
  journal_.Clear();
  Stream()->OnTaskNotifyCompleted(5, 0, 0, 0);
  // The line ends after the prefix because the stopped stream has no URL to report.
  EXPECT_EQ(journal_.Lines(), std::vector<std::wstring>{L"error "});
  // A progress notice of a stopped stream past the threshold is refused.
  MoovLast(6000000, 7000000);
  host_.SetReceived(6000000);
  journal_.Clear();
  // Task 0 matches the stopped stream, and size and layout would suffice, so the state rule is
  // what refuses the change.
  Stream()->OnTaskNotifyProgress(7000000, 6000000, 0);
  EXPECT_EQ(journal_.Lines(), std::vector<std::wstring>{
                                  L"2 CNetStreamOut::ChangeToNewStreamState, Cannot change from 0 to 2"});
}

TEST_F(StreamTest, ReadsGiveOnlyWhatHasArrived) {
  Start(L"http://h/a.m4a");
  std::string file(5000, '\0');
  // A repeating alphabet without zero bytes: a read from a slightly wrong position gives other
  // letters, and untouched buffer bytes stay recognisable as 0.
  for (size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<char>('a' + i % 26);
  host_.Put(0, file);
  host_.SetReceived(3000);
  Stream()->OnTaskNotifyProgress(5000, 3000, 7);

  struct Case {
    const char* what;
    int64_t position;
    LONG length;
    bool flushing;
    bool emptyHost;
    HRESULT hr;
    size_t bytes;  // what came (the buffer is checked against the file)
    int hostReads;
    int tries;     // "TryCount" lines
  };
  // A short read gives S_FALSE together with the bytes that came: 1000 asked at 2990 with 3000
  // arrived gives 10. At or past the mark, or while flushing, the host is not asked at all. A host
  // that keeps answering nothing is asked 11 times, with TryCount logged from 1 to 10, before the
  // reader gives up.
  const std::vector<Case> cases = {
      {"all arrived", 100, 200, false, false, S_OK, 200, 1, 0},
      {"at the received mark", 3000, 10, false, false, S_FALSE, 0, 0, 0},
      {"past it", 4000, 10, false, false, S_FALSE, 0, 0, 0},
      {"1000 bytes 10 before the mark", 2990, 1000, false, false, S_FALSE, 10, 1, 0},
      {"a flushing reader", 100, 10, true, false, S_FALSE, 0, 0, 0},
      {"a host that answers nothing", 100, 10, false, true, S_FALSE, 0, 11, 10},
  };
  for (const Case& c : cases) {
    journal_.Clear();
    host_.SetEmptyReads(c.emptyHost);
    if (c.flushing)
      reader_->BeginFlush();
    // The host's read count runs on through the cases, so the difference is what is compared.
    const int readsBefore = host_.Reads();
    std::vector<BYTE> buffer(static_cast<size_t>(c.length), 0);
    EXPECT_EQ(reader_->SyncRead(c.position, c.length, buffer.data()), c.hr) << c.what;
    if (c.flushing)
      reader_->EndFlush();
    EXPECT_EQ(host_.Reads() - readsBefore, c.hostReads) << c.what;
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(c.bytes)),
              file.substr(static_cast<size_t>(c.position), c.bytes))
        << c.what;
    if (c.bytes < buffer.size()) {
      // The first byte past the data that came must still hold the buffer's initial 0.
      EXPECT_EQ(buffer[c.bytes], 0) << c.what;
    }
    std::vector<std::wstring> tries;
    for (int k = 1; k <= c.tries; ++k)
      tries.push_back(L"4 CNetStreamOut Read 0 Data, TryCount = " + std::to_wstring(k));
    EXPECT_EQ(journal_.Matching(L"4 CNetStreamOut Read"), tries) << c.what;
  }
  host_.SetEmptyReads(false);
  // The whole file counts as available.
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(reader_->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 5000);
  EXPECT_EQ(available, 5000);
}

TEST_F(StreamTest, ANullBufferOrAPositionPastTheHostsOffsetsReadsNothing) {
  Start(L"http://h/a.m4a");
  const int64_t big = static_cast<int64_t>(k4G) + 100000;
  host_.Put(0, std::string(1000, 'a'));
  host_.SetReceived(k4G + 50000);
  // The stream is told of 4 GiB + 99000 bytes, and the host has 4 GiB + 50000. The positions read
  // below lie within both, so the offset limit alone can explain an empty answer.
  Stream()->OnTaskNotifyProgress(big, big - 1000, 7);
  // The callback handed to the host is the stream object itself, which gives the test its Read and
  // SetPointer without a pin.
  CNetStreamOut* stream = static_cast<CNetStreamOut*>(Stream());
  DWORD got = 77;
  EXPECT_EQ(stream->SetPointer(10), S_OK);
  EXPECT_EQ(stream->Read(nullptr, 10, FALSE, &got), S_OK);
  EXPECT_EQ(got, 0u);
  // At 4 GiB and past it the host's 32-bit offset would wrap to the file's start.
  const int before = host_.Reads();
  BYTE buffer[16] = {};
  for (int64_t at : {static_cast<int64_t>(k4G), static_cast<int64_t>(k4G) + 10}) {
    // Preset again so that the 0 expected below must have been written by Read.
    got = 77;
    EXPECT_EQ(stream->SetPointer(at), S_OK);
    EXPECT_EQ(stream->Read(buffer, sizeof(buffer), FALSE, &got), S_OK);
    EXPECT_EQ(got, 0u) << at;
  }
  // An unchanged count shows that no wrapped offset was passed to the host.
  EXPECT_EQ(host_.Reads(), before);
  EXPECT_EQ(stream->Alignment(), 1u);
}

TEST_F(StreamTest, NoticesOfTheNewTaskBeforeItsDownloadReturnsAreKept) {
  // The size and the completion now arrive before the stream has seen Download's return value, so
  // it cannot yet compare their task with its own. Dropping them would leave it waiting for a
  // completion that has already passed.
  host_.SetNoticesDuringDownload(true);
  Start(L"http://h/a.m4a");
  EXPECT_EQ(Connects(), std::vector<std::wstring>{L"connect http://h/a.m4a"});
  EXPECT_EQ(receiver_->GetTotalSize(), 100);
  EXPECT_EQ(receiver_->GetReceivedSize(), 100);
}

TEST_F(StreamTest, RemoveDelegateKeepsADelegateThatIsNotTheOneGiven) {
  Start(L"http://h/a.m4a");
  Journal other;
  // A delegate that is not the registered one is no error: the call gives S_OK, and the completion
  // below still reaches the fixture's journal.
  EXPECT_EQ(receiver_->RemoveDelegate(&other), S_OK);
  Stream()->OnTaskNotifyCompleted(0, 7, 0, 0);
  EXPECT_EQ(Connects(), std::vector<std::wstring>{L"connect http://h/a.m4a"});
}

// ---- the box walk ---------------------------------------------------------------------------------------------

}  // namespace

namespace {

TEST(BoxWalk, EndsOnTheLastBoxWhoseHeaderHasArrived) {
  struct Piece {
    uint64_t at;
    std::string bytes;
  };
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    uint64_t received;
    int result;
  };
  // 8 header bytes and 16 of content, which matches the size of 24 that the header states, so the
  // next box begins at 24.
  const std::string ftyp = Box("ftyp", 24) + std::string(16, 'f');
  // 1 means that the walk ended on "moov", 0 that it ended elsewhere, and -1 that "ftyp" was not
  // whole. The marks sit on the edges: the "moov" header at 1024 needs 1032 bytes, so 1031 gives
  // 0. A 64-bit header at 24 is complete at 40, so at 36 its type is there but its size is not.
  const std::vector<Case> cases = {
      {"fast start", {{0, ftyp}, {24, Box("moov", 100)}, {124, Box("mdat", 1000)}}, 1124, 0},
      {"moov last, its header in", {{0, ftyp}, {24, Box("mdat", 1000)}, {1024, Box("moov", 500)}}, 1032, 1},
      {"moov last, its header not yet", {{0, ftyp}, {24, Box("mdat", 1000)}, {1024, Box("moov", 500)}}, 1031, 0},
      {"ftyp not yet whole", {{0, ftyp}}, 23, -1},
      {"not even 8 bytes", {{0, ftyp}}, 7, 0},
      {"a box type it does not know", {{0, ftyp}, {24, Box("abcd", 100)}, {124, Box("moov", 100)}}, 224, 0},
      {"a size below 8", {{0, ftyp}, {24, Box("free", 4)}, {28, Box("moov", 100)}}, 128, 0},
      {"a 64-bit size is followed",
       {{0, ftyp}, {24, Box("mdat", 2000, true)}, {2024, Box("moov", 100)}}, 2124, 1},
      {"a 64-bit size not yet arrived", {{0, ftyp}, {24, Box("mdat", 2000, true)}}, 36, 0},
      {"a box at 4 GiB", {{0, ftyp}, {24, Box("mdat", k4G - 24, true)}, {k4G, Box("moov", 100)}}, k4G + 100, 0},
      // Read at the wrapped offset, the header at 24 + 16 would be taken for the box after.
      // Read at the wrapped offset (40), the "moov" header there would be taken for the box after.
      {"a box past 4 GiB", {{0, ftyp}, {24, Box("mdat", k4G + 16, true)}, {40, Box("moov", 100)}}, k4G + 200, 0},
      // The end wraps to 16, where the ftyp's brands hold what reads as a "moov" header.
      {"a 64-bit size whose end passes 2^63",
       {{0, Box("ftyp", 24) + std::string(8, 'f') + Box("moov", 256)}, {24, Box("mdat", ~uint64_t(0) - 7, true)}},
       5000, 0},
  };
  for (const Case& c : cases) {
    FakeHost host;
    for (const Piece& p : c.pieces)
      host.Put(p.at, p.bytes);
    host.SetReceived(c.received);
    // The walk needs just a host, no started stream; the fake ignores the task number in Read.
    EXPECT_EQ(CNetStreamOut::IsLastBoxMoov(&host, 7), c.result) << c.what;
  }
  EXPECT_EQ(CNetStreamOut::IsLastBoxMoov(nullptr, 7), -1);
}

TEST(BoxWalk, AHugeFtypIsCheckedWithoutABufferOfItsSize) {
  FakeHost host;
  // A size close to 4 GiB that still fits in the 32-bit field, while just 64 bytes have arrived: 8
  // of header and 56 of content.
  host.Put(0, Box("ftyp", 0xFFFFFFF0u) + std::string(56, 'f'));
  host.SetReceived(64);
  // Made after the host's data was planted, so the test's own strings are not measured.
  nsstest::AllocationCount count;
  const int result = CNetStreamOut::IsLastBoxMoov(&host, 7);
  EXPECT_EQ(result, -1);
  EXPECT_LE(count.Largest(), 64u * 1024u);
  // One read answers while the box is still coming: its last piece.
  EXPECT_LE(host.Reads(), 2);
  // A whole ftyp of a few pieces is read through: then the walk goes on.
  FakeHost whole;
  // More than the 64 KiB allowed above, so a walk that keeps to that limit needs several reads for
  // it.
  const uint64_t size = 100000;
  whole.Put(0, Box("ftyp", size));
  whole.Put(size, Box("moov", 100));
  // The bytes after the planted "ftyp" header read as zeros, but they count as received, so the
  // box is whole and the walk goes on to the "moov" header at 100000.
  whole.SetReceived(size + 100);
  EXPECT_EQ(CNetStreamOut::IsLastBoxMoov(&whole, 7), 1);
}

}  // namespace
