// Labels that size themselves to their text, cut it with "..." or wrap it, and draw it in one or two colours.
#include <gtest/gtest.h>

#include <set>

#include "LumoTestSupport.h"
#include "lumo/LMLabel.h"
#include "lumo/LMTheme.h"

namespace lumo {
namespace {

// Creates labels through the default theme provider on a white frame and reads back their record
// and the rectangle they give themselves. SetText does the measuring, so options and limits must
// be in the record before it is called, and sizes are read after it. The colour test also forces a
// paint and samples the frame's surface inside the label.
class LumoLabel : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureUI();
    frame = testing::MakeFrame(0, 0, 400, 200);
    frame->SetBackgroundColor(0xFFFFFFFF);
  }
  // Runs before the fixture's members are destroyed, so the provider is still alive while the
  // frame and its label go.
  void TearDown() override { delete frame; }

  // The tests pass 1 for plain sizing, 1 | 4 with a character limit and 1 | 8 with a pixel limit.
  // The 50 by 20 layout is just a start, which SetText replaces.
  CLMLabel* Add(DWORD options, int limitChars = 0, int limitPixels = 0) {
    auto* label = static_cast<CLMLabel*>(provider.CreateControl(L"label", L"Label"));
    label->Record()->dwOptions = options;
    label->Record()->nLimitChars = limitChars;
    label->Record()->nLimitPixels = limitPixels;
    label->SetLayout(testing::FixedLayout(10, 10, 50, 20), 0);
    label->Data()->layout = testing::FixedLayout(10, 10, 50, 20);
    CLMControl::AddChild(label, frame);
    return label;
  }
  static int Width(CLMControl* c) { return c->Data()->rc.right - c->Data()->rc.left; }
  static int Height(CLMControl* c) { return c->Data()->rc.bottom - c->Data()->rc.top; }

  CThemeProviderDefault provider;
  CLMFrame* frame = nullptr;
};

TEST_F(LumoLabel, FactorySettingsAndSizing) {
  auto* label = Add(1);
  EXPECT_EQ(16u, label->m_uAlign);
  EXPECT_EQ(2084u, label->Record()->uFormat);
  label->SetText(L"");
  // Empty text still gives a width of 2, hence the comparison with 2 below.
  EXPECT_EQ(2, Width(label));
  label->SetText(L"Vocora");
  int one = Width(label);
  EXPECT_GT(one, 2);
  label->SetText(L"Vocora Vocora");
  EXPECT_GT(Width(label), one);
}

TEST_F(LumoLabel, CutAtTheCharacterLimit) {
  auto* label = Add(1 | 4, 10);
  EXPECT_TRUE(label->SetText(std::wstring(200, L'W').c_str()));
  EXPECT_EQ(1, label->Record()->bLimited);
  // Add left the pixel limit at 0; SetText derived it from the 10 characters.
  EXPECT_EQ(label->Record()->nLimitPixels, Width(label));
  ASSERT_GE(label->Record()->strDisplay.size(), 3u);
  EXPECT_EQ(L"...", label->Record()->strDisplay.substr(label->Record()->strDisplay.size() - 3));
  // The return value tells whether the text was cut, and a short text replaces the cut one
  // completely.
  EXPECT_FALSE(label->SetText(L"i"));  // narrower than the limit
  EXPECT_EQ(L"i", label->Record()->strDisplay);
}

TEST_F(LumoLabel, WrapsAtThePixelLimit) {
  auto* label = Add(1 | 8, 0, 60);
  label->SetText(L"a");
  int oneLine = Height(label);
  label->SetText(L"Vocora Vocora Vocora Vocora Vocora");
  EXPECT_EQ(60, Width(label));
  EXPECT_GT(Height(label), 2 * oneLine);
}

TEST_F(LumoLabel, TwoPartColoursOnlyWithASlash) {
  auto* label = Add(1);
  label->Record()->bTwoPart = 1;
  label->Record()->dwNormalColor = 0xFFFF0000;
  label->Record()->dwSecondColor = 0xFF0000FF;
  auto colours = [&](const wchar_t* text) {
    label->SetText(text);
    InvalidateRect(frame->GetHwnd(), nullptr, FALSE);
    testing::PaintNow(frame->GetHwnd());
    std::set<uint32_t> seen;
    const RECT& rc = label->Data()->rc;
    for (int y = rc.top; y < rc.bottom; ++y)
      for (int x = rc.left; x < rc.right; ++x) {
        // Edges are smoothed: a pixel counts as red or blue by its dominant channel.
        uint32_t p = testing::SurfacePixel(frame->GetHwnd(), x, y);
        // On white, a half-covered red edge is about (255, 128, 128); its green and blue exceed
        // 100, so it counts as neither colour.
        int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (r > 160 && g < 100 && b < 100) seen.insert(0xFFFF0000u);
        if (b > 160 && g < 100 && r < 100) seen.insert(0xFF0000FFu);
      }
    return seen;
  };
  EXPECT_EQ((std::set<uint32_t>{0xFFFF0000u}), colours(L"WWWW"));
  EXPECT_EQ((std::set<uint32_t>{0xFFFF0000u, 0xFF0000FFu}), colours(L"WW/WW"));
}

}  // namespace
}  // namespace lumo
