// The demuxer's reads of a network stream: only what has arrived, waiting on the injectable clock for more,
// and every way a wait ends (bytes, a failed download, a flush, a close, 30 s without growth).
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <win/clock.h>
#include <win/dshow.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include <NetStreamSource/INetReceiver.h>

#include "player/CNetByteReader.h"

namespace {

// A file of `total` bytes of which `received` have arrived: the reader and the receiver of a source filter.
class FakeStream : public IAsyncReader, public INetReceiver {
 public:
  explicit FakeStream(int64_t total) : m_total(total) {}
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SyncRead(LONGLONG pos, LONG length, BYTE* buffer) override {
    ++m_reads;
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(length, m_received.load() - pos));
    for (int64_t i = 0; i < n; ++i)
      buffer[i] = static_cast<BYTE>((pos + i) & 0xFF);
    return n == length ? S_OK : S_FALSE;
  }
  STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override {
    ++m_lengths;  // once per look of a read
    *total = *available = m_total;
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP StartReceiving(std::wstring) override { return S_OK; }
  STDMETHODIMP StopReceiving() override { return S_OK; }
  STDMETHODIMP_(int64_t) GetTotalSize() override { return m_total; }
  STDMETHODIMP_(int64_t) GetReceivedSize() override { return m_received.load(); }
  STDMETHODIMP NotifyGraphFailed() override { return S_OK; }
  STDMETHODIMP SetDelegate(INetReceiverDelegate*) override { return S_OK; }
  STDMETHODIMP RemoveDelegate(INetReceiverDelegate*) override { return S_OK; }

  int64_t m_total;
  std::atomic<int64_t> m_received{0};
  std::atomic<int> m_reads{0};
  std::atomic<int> m_lengths{0};
};

class NetByteReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { m_clock = &win::InstallManualClock(1000); }
  void TearDown() override { win::SetClock(nullptr); }
  // Runs a read on another thread and moves the clock (2 ms a step) while `during` may change the stream, until
  // the read returns; its result.
  int ReadWhile(FakeStream& stream, CNetByteReader& reader, uint8_t* buffer, int size,
                const std::function<void(int step)>& during) {
    auto result = std::async(std::launch::async, [&] { return reader.Read(buffer, size); });
    for (int step = 0; result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++step) {
      during(step);
      // The next step once the read has looked again (at most 50 ms later): a busy machine must not let the
      // clock run far ahead of the reader, into its stall rule.
      const int looks = stream.m_lengths.load();
      m_clock->Advance(2);
      for (int i = 0; i < 250 && stream.m_lengths.load() == looks; ++i)
        if (result.wait_for(std::chrono::microseconds(200)) == std::future_status::ready)
          break;
    }
    return result.get();
  }
  win::ManualClock* m_clock = nullptr;
};

TEST_F(NetByteReaderTest, ReadsWhatHasArrivedAndWaitsForTheRest) {
  FakeStream stream(1000);
  NetLinkFlags flags;
  CNetByteReader reader(&stream, &stream, &flags, L"http://h/a.m4a");
  stream.m_received = 300;
  uint8_t buffer[512] = {};
  // Only what has arrived, at once.
  EXPECT_EQ(reader.Read(buffer, 512), 300);
  EXPECT_EQ(buffer[299], static_cast<uint8_t>(299));
  // Nothing more yet: the read waits until bytes come.
  const int got = ReadWhile(stream, reader, buffer, 512, [&](int step) {
    if (step == 50)
      stream.m_received = 700;
  });
  EXPECT_EQ(got, 400);
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(300 & 0xFF));
  EXPECT_GE(m_clock->NowMs(), 1000u + 100u);
  // The size, positions, and the end.
  EXPECT_EQ(reader.Seek(0, AVSEEK_SIZE), 1000);
  EXPECT_EQ(reader.Seek(-10, SEEK_END), 990);
  EXPECT_EQ(reader.Seek(5, SEEK_CUR), 995);
  EXPECT_EQ(reader.Seek(-1, SEEK_SET), AVERROR(EINVAL));
  stream.m_received = 1000;
  EXPECT_EQ(reader.Read(buffer, 512), 5);
  EXPECT_EQ(reader.Read(buffer, 512), AVERROR_EOF);
}

TEST_F(NetByteReaderTest, AWaitEndsOnAFailureAFlushAClose) {
  struct Case {
    const char* what;
    std::function<void(NetLinkFlags&)> change;
    int result;
  };
  const Case cases[] = {
      {"the download failed", [](NetLinkFlags& f) { f.failed = true; }, AVERROR(EIO)},
      {"a seek flushed the reader", [](NetLinkFlags& f) { f.flushes.fetch_add(1); }, AVERROR_EXIT},
      {"the player closed", [](NetLinkFlags& f) { f.closed = true; }, AVERROR_EXIT},
  };
  for (const Case& c : cases) {
    FakeStream stream(1000);
    NetLinkFlags flags;
    CNetByteReader reader(&stream, &stream, &flags, L"http://h/a.m4a");
    uint8_t buffer[16];
    const uint64_t start = m_clock->NowMs();
    EXPECT_EQ(ReadWhile(stream, reader, buffer, 16, [&](int step) {
                if (step == 10)
                  c.change(flags);
              }),
              c.result)
        << c.what;
    EXPECT_LT(m_clock->NowMs() - start, 1000u) << c.what;
  }
}

TEST_F(NetByteReaderTest, ThirtySecondsWithoutGrowthFailTheLink) {
  FakeStream stream(1000);
  NetLinkFlags flags;
  CNetByteReader reader(&stream, &stream, &flags, L"http://h/a.m4a");
  uint8_t buffer[16];
  std::string lines;
  // Growth now and then keeps the read waiting past 30 s in all.
  const uint64_t start = m_clock->NowMs();
  stream.m_received = 0;
  auto result = std::async(std::launch::async, [&] {
    reader.Seek(500, SEEK_SET);
    return reader.Read(buffer, 16);
  });
  // 20 s, a byte below the position arrives, 29.8 s more: still waiting; then it fails (the clock may run a few
  // steps ahead of a busy reader, so the bound after is loose).
  // One step of 50 ms once the read has looked again (or after 50 ms, when it had not gone to sleep yet: a busy
  // machine must not let the clock run far ahead of the reader).
  auto advanceTo = [&](uint64_t at) {
    while (m_clock->NowMs() < at && result.wait_for(std::chrono::microseconds(0)) != std::future_status::ready) {
      const int looks = stream.m_lengths.load();
      m_clock->Advance(50);
      for (int i = 0; i < 500 && stream.m_lengths.load() == looks; ++i)
        result.wait_for(std::chrono::microseconds(100));
    }
  };
  advanceTo(start + 20000);
  stream.m_received = 100;
  advanceTo(start + 20000 + 29800);
  EXPECT_NE(result.wait_for(std::chrono::milliseconds(20)), std::future_status::ready);
  EXPECT_FALSE(flags.failed.load());
  advanceTo(UINT64_MAX);
  EXPECT_EQ(result.get(), AVERROR(EIO));
  EXPECT_TRUE(flags.failed.load());
  EXPECT_LE(m_clock->NowMs(), start + 20000 + 35000);
}

}  // namespace
