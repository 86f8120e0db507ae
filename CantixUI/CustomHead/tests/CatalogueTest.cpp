// The decoration catalogues: which picture an entry loads, the animated heads' paths and temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include <xImage/ximage.h>

#include "AnimationSupport.h"
#include "CustomHead/HeadImageEditor/DecorationCatalogue.h"
#include "PictureSupport.h"
#include "StorageSupport.h"

using namespace custom_head_test;

namespace {

// A frame catalogue of one entry in a folder of its own; pictures of the two sizes as asked.
struct FrameCatalogue {
  CDecorationCatalogue catalogue;
  std::string folder;
  // The entry's stem "rose" ties it to the files: rose.png is the small picture and rose_600.png
  // the large one. The sizes differ (50 and 300 pixels) and so do the colours, red and blue, so a
  // test can tell from the composed head which file was used.
  FrameCatalogue(bool withSmall, bool withLarge) {
    MountStorages();
    folder = vocora::testing::MakeTempDir("frames") + "/";
    catalogue.m_strFolder = CNVStringW(win::Utf8ToWide(folder).c_str());
    DecorationItem item;
    item.strStem = L"rose";
    item.nX = item.nY = 5;
    item.nWidth = item.nHeight = 40;
    // The entry list and m_nCount are separate fields, so both must be set; the index checks in
    // these tests take the count as their upper limit.
    catalogue.m_items.push_back(item);
    catalogue.m_nCount = 1;
    if (withSmall)
      Save(Solid(50, 50, Rgb(255, 0, 0)), "rose.png");
    if (withLarge)
      Save(Solid(300, 300, Rgb(0, 0, 255)), "rose_600.png");
  }
  // Leaves a border 10 pixels wide opaque and makes the rest transparent, so a corner pixel shows
  // the frame's own colour. This is a void method of its own because ASSERT_TRUE returns from the
  // function it stands in, which a constructor does not allow.
  void Save(CxImage img, const char* name) {
    img.AlphaCreate();
    for (uint32_t y = 10; y < img.GetHeight() - 10; ++y)
      for (uint32_t x = 10; x < img.GetWidth() - 10; ++x)
        img.AlphaSet(x, y, 0);
    ASSERT_TRUE(img.Save(win::Utf8ToWide(folder + name).c_str(), CXIMAGE_FORMAT_PNG));
  }
};

}  // namespace

TEST(CatalogueTest, FramePictureBySize) {
  struct Case {
    const char* name;
    bool small, large;
    uint32_t width;
    int result;
    bool smallLoaded, largeLoaded;
  };
  const Case cases[] = {
      {"150 pixels: the small picture", true, true, 150, 1, true, false},
      {"151 pixels: the large picture", true, true, 151, 1, false, true},
      {"151 pixels without the large file: the small one", true, false, 151, 1, true, false},
      {"neither file", false, false, 151, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh catalogue: pictures loaded by one call stay on the item, and a
    // leftover pSmall or pLarge would spoil the two pointer checks below.
    FrameCatalogue f(c.small, c.large);
    CxImage head = Gradient(c.width, c.width);
    EXPECT_EQ(ApplyFrameDecoration(0, &f.catalogue, &head), c.result);
    DecorationItem* item = f.catalogue.Item(0);
    EXPECT_EQ(item->pSmall != nullptr, c.smallLoaded);
    EXPECT_EQ(item->pLarge != nullptr, c.largeLoaded);
    if (c.result) {
      // The corner lies in the opaque border, so its colour names the file that was composed: blue
      // for the large one, red for the small one.
      EXPECT_TRUE(SameColour(head.GetPixelColor(0, 0), c.largeLoaded ? Rgb(0, 0, 255) : Rgb(255, 0, 0)));
    }
  }
  FrameCatalogue f(true, true);
  CxImage head = Gradient(100, 100);
  // With one entry, index 1 equals the count and is the first one out of range. Here -1 is refused
  // as well, whereas ApplyDynamicHead takes it and returns 1.
  EXPECT_EQ(ApplyFrameDecoration(1, &f.catalogue, &head), 0);
  EXPECT_EQ(ApplyFrameDecoration(-1, &f.catalogue, &head), 0);
}

TEST(CatalogueTest, DynamicHeadIndexesAndPaths) {
  MountStorages();
  CDecorationCatalogue catalogue;
  std::string folder = vocora::testing::MakeTempDir("heads") + "/";
  catalogue.m_strFolder = CNVStringW(win::Utf8ToWide(folder).c_str());
  DecorationItem item;
  item.strStem = L"cat";
  item.nX = item.nY = 10;
  item.nWidth = item.nHeight = 30;
  catalogue.m_items.push_back(item);
  catalogue.m_nCount = 1;
  ASSERT_TRUE(WriteAnimation(folder + "cat.gif", 50, 10, 2, 0));

  CxImage head = Gradient(100, 100);
  const CxImage original = head;
  // For animated heads -1 succeeds and leaves the picture alone. The same head goes through all
  // the calls, so the comparison with the original after the refused indexes covers those calls
  // too.
  EXPECT_EQ(ApplyDynamicHead(&head, -1, &catalogue), 1);
  EXPECT_GE(Psnr(head, original), 99);
  EXPECT_EQ(ApplyDynamicHead(&head, 1, &catalogue), 0);  // the count
  EXPECT_EQ(ApplyDynamicHead(&head, -2, &catalogue), 0);
  EXPECT_GE(Psnr(head, original), 99);
  EXPECT_EQ(ApplyDynamicHead(&head, 0, &catalogue), 1);
  EXPECT_LT(Psnr(head, original), 99);
  ASSERT_NE(catalogue.Item(0)->pSmall, nullptr);
  // The width of 50 is that of cat.gif, which shows that the file was loaded into pSmall.
  EXPECT_EQ(catalogue.Item(0)->pSmall->GetWidth(), 50u);

  EXPECT_EQ(GetDynamicHeadGifPath(0, &catalogue), CNVStringW(win::Utf8ToWide(folder + "cat.gif").c_str()));
  // cat_500.gif was never written, so the path comes from the folder and the stem without asking
  // whether the file exists.
  EXPECT_EQ(GetDynamicHeadLargeGifPath(0, &catalogue), CNVStringW(win::Utf8ToWide(folder + "cat_500.gif").c_str()));
  for (int bad : {-1, 1, 7}) {
    EXPECT_TRUE(GetDynamicHeadGifPath(bad, &catalogue).IsEmpty());
    EXPECT_TRUE(GetDynamicHeadLargeGifPath(bad, &catalogue).IsEmpty());
  }
  // The product's catalogues are empty.
  EXPECT_EQ(GetDynamicHeadCatalogue()->m_nCount, 0);
  EXPECT_EQ(GetFrameCatalogue()->m_nCount, 0);
  // The two getters hand out different catalogues, and the frame getter returns the same one on
  // repeated calls, so entries added through its pointer are seen by later callers.
  EXPECT_NE(GetFrameCatalogue(), GetDynamicHeadCatalogue());
  EXPECT_EQ(GetFrameCatalogue(), GetFrameCatalogue());
  catalogue.ClearCatalogue();
  EXPECT_EQ(catalogue.m_nCount, 0);
  EXPECT_EQ(catalogue.Item(0), nullptr);
}

TEST(CatalogueTest, TemporaryFolderAndNewNames) {
  const std::string& temp = MountStorages();
  const std::string folder = win::WideToUtf8(GetDynamicHeadTempFolder().GetString());
  EXPECT_EQ(folder, temp + "/DynamicHead");
  const std::string name = win::WideToUtf8(NewDynamicHeadGifPath().GetString());
  // The name is a GUID in upper-case hex within braces, directly in the temporary folder.
  EXPECT_TRUE(std::regex_match(name, std::regex(folder + "/\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\.gif")))
      << name;
  EXPECT_NE(name, win::WideToUtf8(NewDynamicHeadGifPath().GetString()));
  // Without the storage there is no folder and no name (never one in the current folder).
  ASSERT_TRUE(FS::RemoveFileSystem(L"UserSysWinTemp:"));
  EXPECT_TRUE(NewDynamicHeadGifPath().IsEmpty());
  // Mounted again at the same place, since the deletion steps below and later tests need this
  // storage.
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, win::Utf8ToWide(temp).c_str(), L"UserSysWinTemp:"));
  // Deleting a folder that is not there changes nothing; one that is goes with its files.
  struct stat st;
  // The folder is still absent here although its path and several names have been asked for:
  // neither call creates it.
  ASSERT_NE(stat(folder.c_str(), &st), 0);
  DeleteDynamicHeadTempFolder();
  EXPECT_NE(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(stat(temp.c_str(), &st), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // An empty file is enough: a plain rmdir fails on a folder that has entries, so the deletion has
  // to remove the contents first.
  FILE* f = fopen((folder + "/x.gif").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  DeleteDynamicHeadTempFolder();
  EXPECT_NE(stat(folder.c_str(), &st), 0);
}
