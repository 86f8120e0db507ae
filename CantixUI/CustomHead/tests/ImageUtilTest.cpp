// The two utility objects and the filter service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <Common/FS.h>
#include <testing/TestHome.h>

#include "CustomHead/HeadImageEditor/FilterService.h"
#include "CustomHead/HeadImageEditor/ImageUtil.h"
#include "PictureSupport.h"

using namespace custom_head_test;

namespace {

bool Mounted() {
  return FS::IsFileSystemFile(L"HeadImageZipStorage:a.png") != FALSE;
}

}  // namespace

TEST(ImageUtilTest, ObjectsRunThePictureFunctions) {
  CComPtr<IImageUtil> util(new CImageUtil);
  CComPtr<IxImageUtilEx> ex(new CxImageUtilEx);
  CComPtr<INVComponent> component;
  ASSERT_EQ(util.QueryInterface(&component), S_OK);
  EXPECT_EQ(component->Initialize(), S_OK);
  EXPECT_EQ(component->Uninitialize(), S_OK);
  CComPtr<IDispatch> dispatch;
  EXPECT_EQ(ex.QueryInterface(&dispatch), S_OK);
  // The two objects offer the same picture functions, but IImageUtil cannot be had from the Ex
  // object.
  CComPtr<IImageUtil> wrong;
  EXPECT_EQ(ex.QueryInterface(&wrong), E_NOINTERFACE);

  CxImage wide = Gradient(40, 20);
  // Asking for 8 bits leaves a 24-bit picture alone, and the result is 24.
  EXPECT_EQ(util->ConvertBpp(&wide, 8), 24);
  EXPECT_EQ(ex->ConvertBpp(&wide, 8), 24);
  SIZE s{};
  EXPECT_EQ(util->FitSize(&s, 400, 200, 100, 100), S_OK);
  EXPECT_EQ(s.cx, 100);
  EXPECT_EQ(s.cy, 50);
  EXPECT_EQ(ex->FitSize(&s, 200, 400, 100, 100), S_OK);
  EXPECT_EQ(s.cx, 50);
  EXPECT_EQ(util->FitSize(nullptr, 1, 1, 1, 1), E_POINTER);
  // The wanted size first, the maximum second.
  const SIZE wanted{30, 10}, max{20, 20};
  // The wanted 30 x 10 is cut to the maximum width of 20, and the height becomes 10 * 20 / 30 =
  // 6.67, truncated to 6. The free FitPicture takes these two sizes in the opposite order.
  EXPECT_EQ(util->FitPicture(&wanted, &max, &wide), 1);
  EXPECT_EQ(wide.GetWidth(), 20u);
  EXPECT_EQ(wide.GetHeight(), 6u);

  HPKTEXTURE a = util->PictureToTexture(&wide), b = ex->PictureToTexture(&wide);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  // The receiving picture has the size of the fitted one, 20 x 6, so pixels can be compared at
  // equal positions.
  CxImage back(20, 6, 24);
  EXPECT_EQ(util->CopyTextureToPicture(a, &back), 1);
  EXPECT_TRUE(SameColour(back.GetPixelColor(3, 4), wide.GetPixelColor(3, 4)));
  EXPECT_EQ(util->CopyPictureToTexture(b, &back), 1);
  DeleteTexture(a);
  DeleteTexture(b);

  HPKCANVAS canvas = CreateCanvas(30, 30, nullptr);
  // The right end of the circle is at 15 + 5 = 20. RGB() keeps red in its low byte, whereas
  // CanvasPixel returns 0xAARRGGBB, so red reads as 0xFFFF0000.
  EXPECT_EQ(util->DrawCircle(GetCanvasHandle(canvas), 15, 15, 5, RGB(255, 0, 0)), S_OK);
  EXPECT_EQ(CanvasPixel(canvas, 20, 15), 0xFFFF0000u);
  // A third of 27 is 9, the column of the first vertical line.
  EXPECT_EQ(ex->DrawThirdsGrid(GetCanvasHandle(canvas), 0, 0, 27, 27, RGB(0, 255, 0)), S_OK);
  EXPECT_EQ(CanvasPixel(canvas, 9, 1), 0xFF00FF00u);
  DeleteCanvas(canvas);

  CxImage clear = Gradient(2, 2);
  clear.AlphaCreate();
  clear.AlphaSet(0, 0, 0);
  EXPECT_EQ(ex->TransparentToWhite(&clear), S_OK);
  EXPECT_TRUE(SameColour(clear.GetPixelColor(0, 0), Rgb(255, 255, 255)));
}

TEST(ImageUtilTest, OnlyTheUnchangedFilterApplies) {
  CComPtr<IImageUtil> util(new CImageUtil);
  CxImage picture = Gradient(8, 8);
  const CxImage before = picture;
  EXPECT_EQ(util->ApplyFilter(&picture, -1, nullptr), 1);
  EXPECT_EQ(FilterService::Instance()->m_bFresh, 0u);
  EXPECT_TRUE(Mounted());
  for (int id : {0, 1, 30, -2})
    EXPECT_EQ(util->ApplyFilter(&picture, id, nullptr), 0) << id;
  // Id -1 succeeds even without a picture, which the peer test below uses to start the service.
  EXPECT_EQ(util->ApplyFilter(nullptr, -1, nullptr), 1);
  EXPECT_GE(Psnr(picture, before), 99);
  for (CHeadImageFilter* f : FilterService::Instance()->m_filters)
    EXPECT_EQ(f, nullptr);
}

// Runs in a process of its own: the service is made by the first ApplyFilter of the process and goes at exit.
TEST(ImageUtilTest, StorageMountedOnceAndGoneAtExitPeer) {
  // The variable is set by the parent test further down; in an ordinary run this case skips
  // itself.
  if (!getenv("VOCORA_FILTER_SERVICE_PEER"))
    GTEST_SKIP() << "runs only as the peer of StorageMountedOnceAndGoneAtExit";
  // Registered before the service exists, so it runs after the service's destruction.
  atexit([] {
    // Exit handlers run in reverse order of registration. _exit ends the process at once with code
    // 3, which the parent sees as a failure.
    if (Mounted())
      _exit(3);
  });
  // Without this check a storage mounted earlier could pass for the work of ApplyFilter.
  ASSERT_FALSE(Mounted());
  CComPtr<IImageUtil> util(new CImageUtil);
  EXPECT_EQ(util->ApplyFilter(nullptr, -1, nullptr), 1);
  EXPECT_EQ(FilterService::Instance()->m_bFresh, 0u);
  ASSERT_TRUE(Mounted());
  // A second application mounts nothing again.
  ASSERT_TRUE(FS::RemoveFileSystem(L"HeadImageZipStorage:"));
  EXPECT_EQ(util->ApplyFilter(nullptr, -1, nullptr), 1);
  EXPECT_FALSE(Mounted());
  // The name is mounted again by hand so that the service has something to remove at exit;
  // otherwise the exit check would hold even if it removed nothing.
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_MEMORY, L"", L"HeadImageZipStorage:"));
}

TEST(ImageUtilTest, StorageMountedOnceAndGoneAtExit) {
  // The variable has to be in the environment before the peer process starts, and is removed
  // afterwards so that later cases do not run as peers.
  setenv("VOCORA_FILTER_SERVICE_PEER", "1", 1);
  const int code = vocora::testing::RunOwnCase("ImageUtilTest.StorageMountedOnceAndGoneAtExitPeer");
  unsetenv("VOCORA_FILTER_SERVICE_PEER");
  EXPECT_EQ(code, 0);
}
