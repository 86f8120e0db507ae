// The video frame painter: buffer sizes and length checks, the paint hook, and a painted frame.
#include <CantixHBWrapper/UtilHB.h>
#include <CantixHBWrapper/ZLRender.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

using ZLRender = WrapperTest;

// Every channel within `tolerance` (the stretch is bilinear).
::testing::AssertionResult Near(DWORD want, DWORD got, int tolerance = 40) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((want >> shift) & 0xFF) - int((got >> shift) & 0xFF)) > tolerance)
      return ::testing::AssertionFailure() << std::hex << "want " << want << ", got " << got;
  return ::testing::AssertionSuccess();
}

BITMAPINFOHEADER Header(LONG width, LONG height, WORD bits) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biBitCount = bits;
  h.biPlanes = 1;
  return h;
}

TEST_F(ZLRender, BufferSizeRoundsTheRowDownAndRefusesWhatCannotBeHeld) {
  struct Case {
    LONG w, h;
    WORD bits;
    size_t size;
  } cases[] = {
      {640, 480, 24, 921600},
      {13, 10, 1, 10},          // 13 bits a row: one byte
      {5, 3, 12, 21},           // 60 bits: 7 bytes
      {640, -480, 24, 0},       // bottom-up by sign: not a size
      {0, 480, 24, 0},
      {100000, 100000, 32, 0},  // 40 GB
      {0x7FFFFFFF, 0x7FFFFFFF, 32, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.size, CZLRender::BufferSize(Header(c.w, c.h, c.bits))) << c.w << "x" << c.h << "x" << c.bits;
}

TEST_F(ZLRender, OnlyAFrameOfTheExactSizeIsTakenAndPainted) {
  CComPtr<IHBElement> w;
  ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"Controls.xml|Video").c_str(), &w, nullptr,
                                                     nullptr, 0));
  CComQIPtr<IHBWin>(w.p)->ShowWindow(SW_SHOW);
  HWND h = HwndOf(w);
  CZLRender r;
  r.AttachToElementByName(w, const_cast<wchar_t*>(L"video"));
  BITMAPINFOHEADER hdr = Header(640, 480, 24);
  EXPECT_FALSE(r.IsInited());
  r.InitRenderBuffer(hdr, FALSE);
  EXPECT_TRUE(r.IsInited());
  EXPECT_FALSE(r.CheckBufferInvalid(921600));
  EXPECT_TRUE(r.CheckBufferInvalid(921599));

  std::vector<BYTE> red(921600);
  for (size_t i = 0; i < red.size(); i += 3)
    red[i + 2] = 0xFF;  // B G R
  r.SetRenderBuffer(red.data(), 921599);
  r.InvalidateRect(nullptr);
  hb::test::Elem video = D().Find(h, L"video");
  EXPECT_EQ(0xFF000000u, D().Snapshot(video).At(10, 10)) << "a short frame changes nothing: still black";
  r.SetRenderBuffer(red.data(), 921600);
  r.InvalidateRect(nullptr);
  EXPECT_EQ(0xFFFF0000u, D().Snapshot(video).At(10, 10));

  r.DrawBlankFrame();
  EXPECT_EQ(0xFF000000u, D().Snapshot(video).At(10, 10));
  r.ReleaseBuffer();
  EXPECT_FALSE(r.IsInited());
  EXPECT_EQ(0xFFFFFFFFu, D().Snapshot(video).At(10, 10)) << "no buffer: the panel shows through";
  w->Destroy();
}

TEST_F(ZLRender, APaintedFrameIsStretchedOverTheElementUpright) {
  CComPtr<IHBElement> w;
  ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"Controls.xml|Video").c_str(), &w, nullptr,
                                                     nullptr, 0));
  CComQIPtr<IHBWin>(w.p)->ShowWindow(SW_SHOW);
  CZLRender r;
  CComPtr<IHBFrame> video;
  ASSERT_TRUE(Util::HB::GetElementByName<IHBFrame>(w, L"video", video));
  r.AttachFrame(video);
  // Four columns (red, green, blue, white) over two rows, the lower row darker: rows are top-down.
  BITMAPINFOHEADER hdr = Header(4, 2, 32);
  r.InitRenderBuffer(hdr, FALSE);
  const DWORD top[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  std::vector<DWORD> pixels;
  for (int row = 0; row < 2; ++row)
    for (DWORD c : top)
      pixels.push_back(row ? (c & 0xFF7F7F7F) : c);
  r.SetRenderBuffer(reinterpret_cast<BYTE*>(pixels.data()), 32);
  r.InvalidateRect(nullptr);
  hb::test::Image shot = D().Snapshot(HwndOf(w));
  EXPECT_TRUE(Near(0xFFFF0000u, shot.At(10 + 2, 10 + 2)));
  EXPECT_TRUE(Near(0xFF0000FFu, shot.At(10 + 40, 10 + 2)));
  EXPECT_TRUE(Near(0xFFFFFFFFu, shot.At(10 + 62, 10 + 2)));
  EXPECT_TRUE(Near(0xFF7F7F7Fu, shot.At(10 + 62, 10 + 30))) << "the darker row is at the bottom";
  EXPECT_EQ(0xFFFFFFFFu, shot.At(5, 5)) << "outside the element";
  EXPECT_EQ("", shot.CompareGolden(std::string(HBWRAPPER_GOLDEN_DIR) + "/ZLRenderFrame.png", 3));
  w->Destroy();
}

TEST_F(ZLRender, TheHookPassesOtherMessagesAndPaintsNothingWithoutABuffer) {
  CZLRender r;
  EXPECT_EQ(E_FAIL, r.HBRenderMessage(nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, CountWith(TakeLines(), L"Assert failed!! File:ZLRender.cpp, line:"));
  tagBaseArg move{HBMSG_MOUSEMOVE, 0, {0}, {0}, 0, 0};
  EXPECT_EQ(0, r.HBRenderMessage(nullptr, &move, nullptr, nullptr, nullptr));
  tagBaseArg paint{HBMSG_RENDER, 0, {0}, {0}, 0, 0};
  EXPECT_EQ(0, r.HBRenderMessage(nullptr, &paint, nullptr, nullptr, nullptr)) << "before initialisation";
  r.DrawBlankFrame();  // no buffer, no frame: nothing to do
  r.InvalidateRect(nullptr);
  EXPECT_EQ(1, CountWith(TakeLines(), L"operation:m_pFrame"));
  // Unusable formats leave no buffer, and a frame for them is dropped.
  BITMAPINFOHEADER bad = Header(640, -480, 24);
  r.InitRenderBuffer(bad, TRUE);
  BYTE one = 1;
  r.SetRenderBuffer(&one, 0);
  EXPECT_TRUE(r.CheckBufferInvalid(1));
  EXPECT_EQ(0, r.HBRenderMessage(nullptr, &paint, nullptr, nullptr, nullptr));
  r.AttachFrame(nullptr);
  EXPECT_EQ(1, CountWith(TakeAsserts(), L"m_pFrame"));
}

TEST_F(ZLRender, AProducerThreadFillsWhileTheUiThreadPaints) {
  CComPtr<IHBElement> w;
  ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"Controls.xml|Video").c_str(), &w, nullptr,
                                                     nullptr, 0));
  CComQIPtr<IHBWin>(w.p)->ShowWindow(SW_SHOW);
  CZLRender r;
  r.AttachToElementByName(w, const_cast<wchar_t*>(L"video"));
  BITMAPINFOHEADER hdr = Header(64, 32, 24);
  r.InitRenderBuffer(hdr, TRUE);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    std::vector<BYTE> frame(64 * 32 * 3);
    for (BYTE v = 0; !stop; ++v) {
      std::fill(frame.begin(), frame.end(), v);
      if (!r.CheckBufferInvalid(static_cast<unsigned>(frame.size())))
        r.SetRenderBuffer(frame.data(), static_cast<int>(frame.size()));
    }
  });
  hb::test::Elem video = D().Find(HwndOf(w), L"video");
  for (int i = 0; i < 20; ++i) {
    r.InvalidateRect(nullptr);
    DWORD px = D().Snapshot(video).At(3, 3);
    EXPECT_EQ(0xFFu, px >> 24);
    EXPECT_EQ(px & 0xFF, (px >> 8) & 0xFF) << "one frame's bytes, never half of two";
  }
  stop = true;
  producer.join();
  w->Destroy();
}

}  // namespace
}  // namespace hbwtest
