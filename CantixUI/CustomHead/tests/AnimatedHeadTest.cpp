// The animated head: the head drawn into every frame of the chosen animation, one palette per frame, and the
// file left only when it is whole.
#include <dirent.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <testing/RunProgram.h>

#include "AnimationSupport.h"
#include "CustomHead/HeadImageEditor/AnimatedHeadGif.h"
#include "CustomHead/HeadImageEditor/DecorationCatalogue.h"
#include "PictureSupport.h"
#include "StorageSupport.h"

using namespace custom_head_test;

namespace {

// What giflib reads back of a file.
struct GifFacts {
  // Stays -1 when the file cannot be opened or decoded, which sets failure apart from a GIF
  // without frames.
  int frames = -1;
  int width = 0, height = 0;
  bool globalMap = false;
  std::vector<int> delays, disposals, mapSizes;
  bool loopsForEver = false;
  std::string comment;
};

// Decodes the whole file with giflib and gathers per-frame facts in vectors indexed by frame. They
// stay empty on failure, so a test must assert the frame count before indexing them.
GifFacts ReadGif(const std::string& path) {
  GifFacts f;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif)
    return f;
  if (DGifSlurp(gif) == GIF_OK) {
    f.frames = gif->ImageCount;
    f.width = gif->SWidth;
    f.height = gif->SHeight;
    f.globalMap = gif->SColorMap != nullptr;
    for (int i = 0; i < gif->ImageCount; ++i) {
      GraphicsControlBlock gcb{};
      // The block is zeroed first, so a frame without a graphics control extension reports delay
      // and disposal 0.
      DGifSavedExtensionToGCB(gif, i, &gcb);
      f.delays.push_back(gcb.DelayTime);
      f.disposals.push_back(gcb.DisposalMode);
      const ColorMapObject* map = gif->SavedImages[i].ImageDesc.ColorMap;
      // A size of 0 means that the frame has no palette of its own.
      f.mapSizes.push_back(map ? map->ColorCount : 0);
      for (int e = 0; e < gif->SavedImages[i].ExtensionBlockCount; ++e) {
        const ExtensionBlock& b = gif->SavedImages[i].ExtensionBlocks[e];
        if (b.Function == COMMENT_EXT_FUNC_CODE)
          f.comment.assign(reinterpret_cast<char*>(b.Bytes), b.ByteCount);
        if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && !memcmp(b.Bytes, "NETSCAPE2.0", 11) &&
            e + 1 < gif->SavedImages[i].ExtensionBlockCount) {
          // The loop count follows the application identifier as a separate 3-byte block: a marker
          // byte, then the count with its low byte first. A count of 0 means repeating without
          // end.
          const ExtensionBlock& d = gif->SavedImages[i].ExtensionBlocks[e + 1];
          f.loopsForEver = d.ByteCount == 3 && d.Bytes[1] == 0 && d.Bytes[2] == 0;
        }
      }
    }
  }
  DGifCloseFile(gif, &error);
  return f;
}

// Counts names that do not begin with a dot. A missing folder gives 0, just like an empty one.
int FilesIn(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d)
    return 0;
  int n = 0;
  while (dirent* e = readdir(d))
    n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// The product's animated-head catalogue with one entry for the test, emptied again afterwards.
class AnimatedHeadTest : public ::testing::Test {
 protected:
  // Removes leftovers before each test, so the file counts start from 0, and gives the animations
  // a new folder of their own. The catalogue outlives the fixture, so the entry is added by hand,
  // with m_nCount kept in step with m_items.
  void SetUp() override {
    temp_ = MountStorages() + "/DynamicHead";
    DeleteDynamicHeadTempFolder();
    folder_ = vocora::testing::MakeTempDir("anim") + "/";
    CDecorationCatalogue* c = GetDynamicHeadCatalogue();
    c->m_strFolder = CNVStringW(win::Utf8ToWide(folder_).c_str());
    DecorationItem item;
    item.strStem = L"wave";
    item.nX = 10;
    item.nY = 10;
    item.nWidth = 30;
    item.nHeight = 30;
    c->m_items.push_back(item);
    c->m_nCount = 1;
  }
  void TearDown() override {
    GetDynamicHeadCatalogue()->ClearCatalogue();
    DeleteDynamicHeadTempFolder();
  }
  // Takes the head by value, so temporaries can be passed and the caller's picture stays as it was
  // for later comparison.
  int Build(CxImage head, CNVStringW& out) { return BuildDynamicHeadGif(&head, GetDynamicHeadCatalogue(), 0, out); }

  std::string temp_, folder_;
};

}  // namespace

TEST_F(AnimatedHeadTest, HeadAloneWhenThereIsNoAnimation) {
  // A head of 200 colours: the GIF keeps every one of them.
  CxImage head(60, 40, 24);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 60; ++x) {
      // The 2,400 pixels cycle through the 200 values 12 times, and 200 colours fit into one GIF
      // palette of 256.
      BYTE i = static_cast<BYTE>((x + y * 60) % 200);
      head.SetPixelColor(x, y, Rgb(i, static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 3)));
    }
  CNVStringW out;
  // No "wave.gif": the entry cannot be loaded and the head alone is saved.
  ASSERT_EQ(Build(head, out), 1);
  std::string path = win::WideToUtf8(out.GetString());
  // Finding the prefix at position 0 is a starts-with test: the file lies in the temporary folder
  // and its name begins with a brace.
  EXPECT_EQ(path.rfind(temp_ + "/{", 0), 0u) << path;
  GifFacts f = ReadGif(path);
  EXPECT_EQ(f.frames, 1);
  EXPECT_EQ(f.width, 60);
  CxImage back;
  ASSERT_TRUE(back.Load(out.GetString()));
  // By the usual 8-bit definition, a single channel off by one among these 7,200 samples would
  // already give only about 87.
  EXPECT_GE(Psnr(back, head), 99);
  EXPECT_EQ(FilesIn(temp_), 1);

  // An invalid picture gives nothing.
  CxImage invalid;
  CNVStringW none;
  EXPECT_EQ(BuildDynamicHeadGif(&invalid, GetDynamicHeadCatalogue(), 0, none), 0);
  EXPECT_TRUE(none.IsEmpty());
}

TEST_F(AnimatedHeadTest, SmallOrLargeAnimationByTheHeadsWidth) {
  ASSERT_TRUE(WriteAnimation(folder_ + "wave.gif", 50, 10, 2, 0));
  // Five times the small animation in size and border, to match the entry's rectangle scaled by 5.
  // The differing frame counts show which file was used.
  ASSERT_TRUE(WriteAnimation(folder_ + "wave_500.gif", 250, 50, 3, 200));
  struct Case {
    uint32_t width;
    int frames;
  };
  // The two widths lie on either side of the switch: 150 still takes the small animation and 151
  // the large one.
  for (const Case& c : {Case{150, 2}, Case{151, 3}}) {
    SCOPED_TRACE(c.width);
    CNVStringW out;
    ASSERT_EQ(Build(Gradient(c.width, c.width), out), 1);
    std::string path = win::WideToUtf8(out.GetString());
    GifFacts f = ReadGif(path);
    // Has to be fatal, because the loop below indexes the vectors by this count.
    ASSERT_EQ(f.frames, c.frames);
    EXPECT_EQ(f.width, static_cast<int>(c.width));
    EXPECT_FALSE(f.globalMap);
    EXPECT_EQ(f.comment, "DynamicHead");
    EXPECT_TRUE(f.loopsForEver);
    for (int i = 0; i < c.frames; ++i) {
      EXPECT_EQ(f.delays[i], 7 + i);  // the delay of the frame it was made from
      // Disposal 2 clears the frame's area to the background before the next frame is drawn.
      EXPECT_EQ(f.disposals[i], 2);
      EXPECT_GT(f.mapSizes[i], 0);
      EXPECT_LE(f.mapSizes[i], 256);
    }
    // ffprobe reads the same frames and delays.
    std::string probe;
    ASSERT_EQ(vocora::testing::RunProgram({"ffprobe", "-v", "error", "-show_frames", "-of", "compact", path}, &probe),
              0);
    size_t frames = 0;
    // The first match needs a duration beginning with 0.07 seconds, the first frame's delay of 7
    // hundredths. From there each further record start adds one, so the total is the number of
    // frames.
    for (size_t at = probe.find("pkt_duration_time=0.07"); at != std::string::npos; at = probe.find("frame|", at + 1))
      ++frames;
    EXPECT_EQ(frames, static_cast<size_t>(c.frames)) << probe;

    // The head shows in the middle, the animation's border at the edge, each frame in its own colour.
    CxImage anim;
    // Must be set before Load, otherwise the single frames are not kept for GetFrame.
    anim.SetRetreiveAllFrames(true);
    ASSERT_TRUE(anim.Load(out.GetString()));
    CxImage* first = anim.GetFrame(0);
    CxImage* last = anim.GetFrame(c.frames - 1);
    ASSERT_TRUE(first && last);
    // The border is 10 of 50 pixels, so it is 30 wide at width 150 and (1, 1) lies well inside it.
    RGBQUAD edge0 = first->GetPixelColor(1, 1), edge1 = last->GetPixelColor(1, 1);
    EXPECT_FALSE(SameColour(edge0, edge1));
    RGBQUAD middle = first->GetPixelColor(c.width / 2, c.width / 2);
    RGBQUAD want = Gradient(c.width, c.width).GetPixelColor(c.width / 2, c.width / 2);
    // Red and green together may differ by 40, which leaves room for resampling and the reduction
    // to a palette.
    EXPECT_LE(abs(middle.rgbRed - want.rgbRed) + abs(middle.rgbGreen - want.rgbGreen), 40);
  }
  // Each of the two builds leaves a file of its own.
  EXPECT_EQ(FilesIn(temp_), 2);
}

TEST_F(AnimatedHeadTest, UnreadableEntryFallsBackToTheHeadAlone) {
  FILE* f = fopen((folder_ + "wave.gif").c_str(), "wb");
  fputs("not a picture at all", f);
  fclose(f);
  CNVStringW out;
  ASSERT_EQ(Build(Gradient(80, 80), out), 1);
  EXPECT_EQ(ReadGif(win::WideToUtf8(out.GetString())).frames, 1);
}

TEST_F(AnimatedHeadTest, FailuresLeaveNoFile) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder, const std::string& temp)> prepare;
  };
  const Case cases[] = {
      {"animation that is no GIF",
       [](const std::string& folder, const std::string&) {
         FILE* f = fopen((folder + "wave.gif").c_str(), "wb");
         fputs("not a picture at all", f);
         fclose(f);
       }},
      {"output folder that cannot be written",
       [](const std::string& folder, const std::string& temp) {
         // A fatal assertion inside a lambda leaves only the lambda, so the loop would still go on
         // to the builder.
         ASSERT_TRUE(WriteAnimation(folder + "wave.gif", 50, 10, 2, 0));
         // The temporary folder's name is taken by a file: nothing can be made under it.
         FILE* f = fopen(temp.c_str(), "wb");
         fclose(f);
       }},
      {"empty placement",
       [](const std::string& folder, const std::string&) {
         ASSERT_TRUE(WriteAnimation(folder + "wave.gif", 50, 10, 2, 0));
         // A zero width is an empty placement: no square can be made for the head.
         GetDynamicHeadCatalogue()->m_items[0].nWidth = 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is renewed by hand, so no case sees the files or the changed entry of the one
    // before. The framework's own TearDown still follows the last case.
    TearDown();
    SetUp();
    c.prepare(folder_, temp_);
    // The builder itself: the catalogue's step would fall back to the head alone for an unreadable entry.
    CNVStringW out;
    CxImage head = Gradient(80, 80);
    EXPECT_EQ(MakeAnimatedHeadGif(&head, GetDynamicHeadCatalogue()->m_items[0], 0, out), 0);
    EXPECT_TRUE(out.IsEmpty());
    struct stat st;
    // In the blocked-folder case the path is a plain file, which is removed here; otherwise the
    // folder must be missing or empty.
    if (stat(temp_.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      unlink(temp_.c_str());
    else
      EXPECT_EQ(FilesIn(temp_), 0);
  }
}

// Runs in a mount namespace of its own (unshare -m): the temporary folder is a read-only bind mount of itself.
TEST_F(AnimatedHeadTest, ReadOnlyFolderLeavesNoFilePeer) {
  // The variable holds the marker's path and doubles as the switch: in a normal run it is unset
  // and the test skips.
  const char* marker = getenv("VOCORA_READONLY_PEER");
  if (!marker)
    GTEST_SKIP() << "runs only as the peer of ReadOnlyFolderLeavesNoFile";
  ASSERT_TRUE(WriteAnimation(folder_ + "wave.gif", 50, 10, 2, 0));
  ASSERT_EQ(mkdir(temp_.c_str(), 0700), 0);
  // Two calls are needed, because Linux ignores the read-only flag while making a bind mount and
  // applies it only on a remount.
  if (mount(temp_.c_str(), temp_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, temp_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    std::ofstream(marker) << "nomount";
    return;
  }
  // Written before the checks, so the parent can tell a failed expectation from a mount that never
  // worked.
  std::ofstream(marker) << "ran";
  CNVStringW out;
  CxImage head = Gradient(80, 80);
  EXPECT_EQ(MakeAnimatedHeadGif(&head, GetDynamicHeadCatalogue()->m_items[0], 0, out), 0);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(FilesIn(temp_), 0);
  // Unmounted before TearDown, which has to delete this folder.
  umount(temp_.c_str());
}

// Starts this test program again under unshare with only the peer test selected, then reads the
// marker to learn how far the peer came.
TEST_F(AnimatedHeadTest, ReadOnlyFolderLeavesNoFile) {
  const std::string marker = vocora::testing::MakeTempDir("ro") + "/marker";
  setenv("VOCORA_READONLY_PEER", marker.c_str(), 1);
  const int code = vocora::testing::RunProgram(
      {"unshare", "-m", vocora::testing::ProgramDir() + "/CantixCustomHead_tests",
       "--gtest_filter=AnimatedHeadTest.ReadOnlyFolderLeavesNoFilePeer"},
      nullptr, 120);
  // Cleared so that the peer test skips again if it runs later in this process.
  unsetenv("VOCORA_READONLY_PEER");
  std::ifstream in(marker);
  std::string ran;
  in >> ran;
  // Without the right to make namespaces or mounts the result says nothing about the builder, so
  // the test skips. An empty string means that the peer wrote no marker.
  if (ran != "ran")
    GTEST_SKIP() << "no mount namespace with bind mounts here (" << (ran.empty() ? "unshare failed" : ran) << ")";
  EXPECT_EQ(code, 0);
}
