// The palette operations, CreatexFile and the engine-file adapter CxEngineFile.
#include <GifKit/CxEngineFile.h>
#include <GifKit/GifKit.h>

#include "GifKitTestSupport.h"

using namespace gifkit_test;

// Checks colour lookup in a palette, the making of a resized image that keeps the source's
// palette, and file access through CxEngineFile. The palette test works on one small image with a
// single marked pixel, which can be followed into the copy. The file test opens storage and disk
// paths through both the class and CreatexFile, then goes through a closed, a reading and a
// writing file.
TEST(GifKitPaletteTest, GetPaletteIndexAndCreateCompatibleImage) {
  CxImage pal(4, 2, 8);
  std::vector<RGBQUAD> colours(256, RGBQUAD{0, 0, 0, 0});
  colours[0] = RGBQUAD{0, 0, 0, 0};
  colours[5] = RGBQUAD{30, 20, 200, 0};  // red 200, green 20, blue 30
  colours[9] = RGBQUAD{255, 255, 255, 0};
  pal.SetPalette(colours.data(), 256);
  pal.SetPixelIndex(1, 1, 5);
  pal.SetTransIndex(9);
  struct Case {
    const char* name;
    CxImage* image;
    BYTE r, g, b;
    int result;
    BYTE index;
  };
  CxImage wide(2, 2, 24);
  const Case cases[] = {
      {"exact entry", &pal, 200, 20, 30, 1, 5},
      {"nearest entry", &pal, 190, 25, 30, 0, 5},
      {"near white", &pal, 250, 250, 250, 0, 9},
      {"no palette", &wide, 200, 20, 30, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 77 is no expected answer, so a call that left index untouched would fail; even the image
    // without a palette has to write 0. The result is 1 only for an exact match.
    BYTE index = 77;
    EXPECT_EQ(Util::GIF::GetPaletteIndex(*c.image, c.r, c.g, c.b, index), c.result);
    EXPECT_EQ(index, c.index);
  }
  CxImage target;
  // Here 1 means refusal and 0 success. The target must still be invalid after the three refused
  // calls.
  EXPECT_EQ(Util::GIF::CreateCompatibleImage(pal, 0, 4, &target), 1);
  EXPECT_EQ(Util::GIF::CreateCompatibleImage(pal, 4, 0, &target), 1);
  EXPECT_EQ(Util::GIF::CreateCompatibleImage(pal, 4, 4, nullptr), 1);
  EXPECT_FALSE(target.IsValid());
  ASSERT_EQ(Util::GIF::CreateCompatibleImage(pal, 8, 4, &target), 0);
  EXPECT_EQ(target.GetWidth(), 8u);
  EXPECT_EQ(target.GetHeight(), 4u);
  EXPECT_EQ(target.GetBpp(), 8u);
  EXPECT_EQ(target.GetTransIndex(), 9);
  // Going from 4 x 2 to 8 x 4 doubles both directions, so (2, 2) comes from (2 / 2, 2 / 2).
  EXPECT_EQ(target.GetPixelIndex(2, 2), 5);  // nearest pixel of (1, 1)
  EXPECT_EQ(target.GetPaletteColor(5).rgbRed, 200);
}

TEST(CxEngineFile, OpensDiskAndEnginePathsAndReadsWritesSeeks) {
  const std::string res = MountStorages();
  const std::string dir = vocora::testing::MakeTempDir("engine") + "/";
  // MountStorages returns the folder behind "platformres:", so this file is found under that name.
  WriteFile(res + "/data.bin", {'a', 'b', 'c', 'd', 'e'});
  WriteFile(dir + "disk.bin", {'1', '2', '3'});
  struct Case {
    const char* name;
    std::wstring path;
    bool open;
    std::wstring openedAs;
  };
  const Case cases[] = {
      {"engine path", L"platformres:data.bin", true, L"platformres:data.bin"},
      {"disk path under OSRoot:", W(dir + "disk.bin"), true, W("OSRoot:" + dir + "disk.bin")},
      {"missing file", W(dir + "none.bin"), false, W("OSRoot:" + dir + "none.bin")},
      {"empty path", L"", false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CxEngineFile f(c.path.c_str(), 0);
    EXPECT_EQ(f.IsOpen(), c.open);
    // The path is reported in its prefixed form even when opening failed; an empty one gets no
    // prefix.
    EXPECT_EQ(std::wstring(f.GetPath().GetString()), c.openedAs);
    CxFile* made = nullptr;
    Util::GIF::CreatexFile(&made, c.path.c_str(), 0);
    EXPECT_EQ(made != nullptr, c.open);
    // The caller owns what CreatexFile made. After a failed open the pointer is still null, and
    // deleting null does nothing.
    delete made;
  }
  CxEngineFile none(nullptr, 0);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_EQ(none.Size(), -1);
  EXPECT_EQ(none.Tell(), 0);
  EXPECT_FALSE(none.Seek(0, SEEK_SET));
  EXPECT_EQ(none.GetC(), -1);
  char buffer[8] = {};
  EXPECT_EQ(none.Read(buffer, 1, 4), 0u);
  Util::GIF::CreatexFile(nullptr, L"platformres:data.bin", 0);  // no out pointer: nothing happens

  CxEngineFile f(L"platformres:data.bin", 0x20);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Size(), 5);
  EXPECT_EQ(f.Read(buffer, 2, 2), 2u);  // whole items
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(f.Tell(), 4);
  EXPECT_EQ(f.Read(buffer, 2, 1), 0u);  // one byte left: not a whole item
  EXPECT_TRUE(f.Seek(1, SEEK_SET));
  EXPECT_EQ(f.GetC(), 'b');
  EXPECT_FALSE(f.Seek(-10, SEEK_SET));
  EXPECT_FALSE(f.Flush());
  EXPECT_FALSE(f.Eof());
  EXPECT_EQ(f.Error(), 0);
  EXPECT_EQ(f.Write("x", 1, 1), 0u);  // opened to read
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(f.Size(), -1);

  // The folder "new" does not exist yet, so opening for writing has to create it.
  CxEngineFile w(W(dir + "new/out.bin").c_str(), 0x9001);
  ASSERT_TRUE(w.IsOpen());
  EXPECT_EQ(w.Write("hello", 1, 5), 5u);
  EXPECT_TRUE(w.PutC('!'));
  // Closed before the file is read back, so nothing is left unwritten.
  w.Close();
  const std::vector<uint8_t> written = ReadFile(dir + "new/out.bin");
  EXPECT_EQ(std::string(written.begin(), written.end()), "hello!");
}
