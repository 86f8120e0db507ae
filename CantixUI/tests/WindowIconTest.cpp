// The main window's icon, read from the package's picture as the presenter takes it.
#include <gtest/gtest.h>

#include <vector>

#include "HBHost/CantixStartup.h"
#include "PageTestSupport.h"
#include "windows/WindowIcon.h"

namespace {

using WindowIcon = pagetest::EngineTest;

TEST_F(WindowIcon, ThePackagePictureComesPremultipliedWithItsRoundedCornersClear) {
  std::vector<BYTE> pixels;
  SIZE size{};
  ASSERT_TRUE(ReadPackageIcon(CCantixDlg::kWindowIcon, &pixels, &size));
  ASSERT_EQ(size.cx, 64);
  ASSERT_EQ(size.cy, 64);
  ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
  auto at = [&](int x, int y) { return &pixels[(size_t(y) * 64 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0);     // the corner of the rounded square
  EXPECT_EQ(at(32, 2)[3], 255);  // the square's top edge
  bool premultiplied = true;
  for (size_t i = 0; i < pixels.size(); i += 4)
    premultiplied =
        premultiplied && pixels[i] <= pixels[i + 3] && pixels[i + 1] <= pixels[i + 3] && pixels[i + 2] <= pixels[i + 3];
  EXPECT_TRUE(premultiplied);
  // The red of the artwork's square (B G R A).
  EXPECT_GT(at(4, 32)[2], 200);
  EXPECT_LT(at(4, 32)[1], 120);
}

TEST_F(WindowIcon, AMissingPictureOrNoWindowSetsNothing) {
  std::vector<BYTE> pixels;
  SIZE size{};
  EXPECT_FALSE(ReadPackageIcon(L"platformres:Vocora\\no-such-icon.png", &pixels, &size));
  EXPECT_FALSE(SetPackageWindowIcon(nullptr, CCantixDlg::kWindowIcon));
}

}  // namespace
