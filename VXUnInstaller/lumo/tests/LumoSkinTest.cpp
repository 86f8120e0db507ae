// The skin: the embedded skin and its pictures, skin files on disk (with their one-time GB2312 conversion),
// the provider's entries, picture cache and appliers, the memory stream and the uninstaller's text conversions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/module.h>
#include <win/resource.h>
#include <win/text.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "LumoTestSupport.h"
#include "VXUnInstaller/StringConvert.h"
#include "lumo/LMMemStream.h"
#include "lumo/LMTheme.h"

namespace lumo {
namespace {

// Loads skins from the resource table, from text in memory and from files, then checks the
// provider's entries, its picture cache and the controls it is applied to. ParseSkinText fills a
// document, ParseSkin turns that into entries, and pictures are fetched later by name, key or
// number. The order of loads matters: after LoadSkinResource values are resource numbers, after
// LoadSkinFile they are paths under the skin folder. The file tests work in fresh folders under
// HOME and compare bytes and inodes to tell an untouched file from a rewritten one.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Returns 0 if the file cannot be examined. Replacing a file by renaming a new one over it changes
// the inode, even where the bytes come out equal.
ino_t InodeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A private folder under the test's own HOME.
std::string MakeFolder() {
  // mkdtemp writes the final name over the six X characters in place, so it needs this writable
  // buffer. HOME must be set; a failure to create the folder gives an empty string.
  std::string tmpl = std::string(getenv("HOME")) + "/skinXXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

std::wstring W(const std::string& s) { return win::Utf8ToWide(s); }

// Runs the body with the current folder set to a fresh one.
class CurrentFolder {
 public:
  CurrentFolder() : m_folder(MakeFolder()) {
    // With a null buffer getcwd allocates the result, which is freed below. It must be read before
    // chdir, while it still names the folder to return to.
    char* old = getcwd(nullptr, 0);
    m_old = old ? old : "/";
    free(old);
    EXPECT_EQ(0, chdir(m_folder.c_str()));
  }
  // The current folder belongs to the whole process, so it is put back for later tests; the
  // created folder stays on disk.
  ~CurrentFolder() { EXPECT_EQ(0, chdir(m_old.c_str())); }
  const std::string& Path() const { return m_folder; }

 private:
  std::string m_folder;
  std::string m_old;
};

// One edge case per element: a repeated name, a missing class, a missing name, a number with a
// leading blank, a number without a picture, an entry without attributes, and one whose "Class"
// and "NAME" differ in case from the real ones. The second "Controls" must be passed over.
const char kTestSkin[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<root><Controls>\n"
    "<Control class=\"ImageBox\" name=\"dup\" image=\"158\"/>\n"
    "<Control class=\"NormalFrame\" name=\"dup\" image=\"149\"/>\n"
    "<Control name=\"no_class\" image=\"158\"/>\n"
    "<Control class=\"ImageBox\" image=\"158\"/>\n"
    "<Control class=\"ImageBox\" name=\"blank\" image=\" 158\"/>\n"
    "<Control class=\"ImageBox\" name=\"missing\" image=\"300\"/>\n"
    "<Control class=\"Label\" name=\"bare\"/>\n"
    "<Control class=\"MoreStatusButton\" name=\"multi\" Class=\"x\" NAME=\"y\" normal=\"185\">\n"
    "  <Image normal=\"184\" hover=\"186\"/><Image/>\n"
    "</Control>\n"
    "</Controls><Controls><Control class=\"ImageBox\" name=\"second_controls\"/></Controls></root>\n";

class LumoSkin : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureUI(); }
  CThemeProviderDefault provider;
};

TEST_F(LumoSkin, EmbeddedSkinGivesItsEntries) {
  ASSERT_EQ(1, provider.LoadSkinResource(102));
  const auto& entries = provider.Entries();
  // This count and the values below follow the embedded skin, so a change to that skin has to be
  // carried over here and to the totals in the lint test.
  ASSERT_EQ(36u, entries.size());
  struct Case {
    const wchar_t* name;
    const wchar_t* cls;
    size_t attributes;
    const wchar_t* attribute;
    const wchar_t* value;
  } cases[] = {
      {L"tips_normal_frame", L"NormalFrame", 8, L"left_top", L"154"},
      {L"frame_back_ground_black", L"ImageBox", 1, L"image", L"149"},
      {L"msg_button_ok", L"ImageButton", 5, L"hover", L"193"},
      {L"msg_button_cancel", L"ImageButton", 5, L"pressed", L"192"},
      {L"close_button", L"ImageButton", 5, L"normal", L"185"},
      {L"check_box_red", L"CheckBox", 6, L"select_pressed", L"116"},
      {L"progressBar", L"ProgressBar", 4, L"center", L"139"},
      {L"radiobox_theme", L"Radiobox", 6, L"pressed", L"172"},
      {L"picture_text_lauch", L"ImageBox", 1, L"image", L"202"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.name));
    auto it = entries.find(c.name);
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(c.cls, it->second.skinClass);
    ASSERT_EQ(1u, it->second.attributeSets.size());
    EXPECT_EQ(c.attributes, it->second.attributeSets[0].size());
    EXPECT_EQ(c.value, it->second.attributeSets[0].at(c.attribute));
  }
  EXPECT_EQ(0u, entries.count(L"max_button"));
  // An unknown name yields null and not a plain control, so callers have to check the result.
  EXPECT_EQ(nullptr, provider.CreateNamedControl(L"max_button"));
  // A second load keeps what the first gave.
  EXPECT_EQ(1, provider.LoadSkinResource(102));
  EXPECT_EQ(36u, provider.Entries().size());
  EXPECT_EQ(0, provider.LoadSkinResource(103));
}

TEST_F(LumoSkin, ByteOrderMarkAloneFailsAndBeforeASkinIsDropped) {
  SkinXmlDocument document;
  EXPECT_FALSE(ParseSkinText(&document, "\xEF\xBB\xBF"));
  EXPECT_FALSE(ParseSkinText(&document, ""));
  EXPECT_FALSE(ParseSkinText(&document, "<root><Controls></root>"));
  // 0xC3 opens a two-byte sequence whose second byte must lie in 0x80 to 0xBF; 0x28 does not.
  EXPECT_FALSE(ParseSkinText(&document, "<root a=\"\xC3\x28\"/>"));  // not UTF-8
  std::string withMark = std::string("\xEF\xBB\xBF") + kTestSkin;
  ASSERT_TRUE(ParseSkinText(&document, withMark.c_str()));
  EXPECT_EQ(1, provider.ParseSkin(document));
}

TEST_F(LumoSkin, EntriesOfATestSkin) {
  ASSERT_EQ(1, provider.LoadSkinResource(102));  // resource mode
  SkinXmlDocument document;
  ASSERT_TRUE(ParseSkinText(&document, kTestSkin));
  ASSERT_EQ(1, provider.ParseSkin(document));
  const auto& entries = provider.Entries();
  EXPECT_EQ(L"ImageBox", entries.at(L"dup").skinClass);  // the first of a name stays
  EXPECT_EQ(0u, entries.count(L"no_class"));
  EXPECT_EQ(0u, entries.count(L""));
  EXPECT_EQ(0u, entries.count(L"second_controls"));  // only the first "Controls" is read
  EXPECT_TRUE(entries.at(L"bare").attributeSets.empty());
  EXPECT_EQ(nullptr, provider.GetNamedImage(L"bare"));
  EXPECT_EQ(nullptr, provider.GetNamedImage(L"nobody"));
  ASSERT_NE(nullptr, provider.GetNamedImage(L"dup"));
  // Picture 158 is 520 wide and picture 149 is 300, so the width shows which of the two "dup"
  // elements was kept.
  EXPECT_EQ(520u, provider.GetNamedImage(L"dup")->GetWidth());
  // The element's own pictures first ("name" and "class" left out without case), then one set per "Image".
  const auto& multi = entries.at(L"multi").attributeSets;
  // One set for the element itself and one for each "Image"; the empty "Image" keeps its place as
  // an empty set, so positions still match the elements.
  ASSERT_EQ(3u, multi.size());
  EXPECT_EQ((SkinAttributeSet{{L"normal", L"185"}}), multi[0]);
  EXPECT_EQ((SkinAttributeSet{{L"normal", L"184"}, {L"hover", L"186"}}), multi[1]);
  EXPECT_TRUE(multi[2].empty());
}

TEST_F(LumoSkin, ResourceModeNeverReadsFiles) {
  CurrentFolder here;
  // Files named like the values, which the embedded skin must never read.
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(158), L"PNG");
  ASSERT_NE(nullptr, info);
  // Resource data has no terminating zero, so the size is given explicitly.
  std::string png(static_cast<const char*>(LockResource(LoadResource(module, info))), SizeofResource(module, info));
  // The bait files hold a valid PNG: if one were opened it would decode, and the null checks below
  // would fail.
  for (const char* name : {" 158", "300", "173"}) WriteBytes(here.Path() + "/" + name, png);

  ASSERT_EQ(1, provider.LoadSkinResource(102));
  SkinXmlDocument document;
  ASSERT_TRUE(ParseSkinText(&document, kTestSkin));
  provider.ParseSkin(document);
  provider.PreloadEntryImages(provider.Entries().at(L"blank"));
  EXPECT_TRUE(provider.IsCached(L"158"));
  // A value with a leading blank is not a usable key, even though 158 itself is cached by now, and
  // the failed lookup leaves nothing in the cache under " 158".
  EXPECT_EQ(nullptr, provider.GetNamedImage(L"blank"));
  EXPECT_FALSE(provider.IsCached(L" 158"));
  EXPECT_EQ(nullptr, provider.GetNamedImage(L"missing"));
  EXPECT_EQ(nullptr, provider.GetImage(300));
  // A failed load is not remembered as an empty picture.
  EXPECT_FALSE(provider.IsCached(L"300"));
  // The pictures the skin names but earlier builds lacked are ours now.
  for (UINT id : {173u, 174u, 202u}) EXPECT_NE(nullptr, provider.GetImage(id)) << id;
}

TEST_F(LumoSkin, FileModeKeepsValuesUnderTheSkinFolder) {
  std::string folder = MakeFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(0, mkdir((folder + "/img").c_str(), 0700));
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(194), L"PNG");
  ASSERT_NE(nullptr, info);
  std::string png(static_cast<const char*>(LockResource(LoadResource(module, info))), SizeofResource(module, info));
  WriteBytes(folder + "/img/ok.png", png);
  // Lands beside the skin folder, so "../x.png" names an existing picture and a null result means
  // that the path was turned down, not that the file was missing.
  WriteBytes(folder + "/../x.png", png);
  WriteBytes(folder + "/skin.xml",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><root><Controls>"
             "<Control class=\"ImageBox\" name=\"good\" image=\"img\\ok.png\"/>"
             "<Control class=\"ImageBox\" name=\"up\" image=\"../x.png\"/>"
             "<Control class=\"ImageBox\" name=\"abs\" image=\"/etc/x.png\"/>"
             "<Control class=\"ImageBox\" name=\"inner\" image=\"a/../../x.png\"/>"
             "</Controls></root>");
  ASSERT_EQ(1, provider.LoadSkinResource(102));
  // Fetched before the skin file is loaded, to show later that the same picture object survives
  // the switch although the 36 embedded entries are replaced by 4.
  LMImage* embedded = provider.GetImage(149);
  ASSERT_EQ(1, provider.LoadSkinFile(W(folder).c_str(), W(folder + "/skin.xml").c_str()));
  EXPECT_EQ(4u, provider.Entries().size());  // replaced
  // The value is resolved at load time: the backslash becomes a slash and the folder is put in
  // front.
  EXPECT_EQ(W(folder + "/img/ok.png"), provider.Entries().at(L"good").attributeSets[0].at(L"image"));
  LMImage* good = provider.GetNamedImage(L"good");
  ASSERT_NE(nullptr, good);
  EXPECT_EQ(56u, good->GetWidth());
  for (const wchar_t* name : {L"up", L"abs", L"inner"}) EXPECT_EQ(nullptr, provider.GetNamedImage(name));
  EXPECT_EQ(embedded, provider.GetImage(149));  // the cache stays
  // A failed load keeps the entries.
  EXPECT_EQ(0, provider.LoadSkinFile(W(folder).c_str(), W(folder + "/none.xml").c_str()));
  EXPECT_EQ(4u, provider.Entries().size());
}

TEST_F(LumoSkin, AppliersOfFrameAndMenu) {
  ASSERT_EQ(1, provider.LoadSkinResource(102));
  SkinXmlDocument document;
  ASSERT_TRUE(ParseSkinText(&document,
                            "<root><Controls>"
                            "<Control class=\"Menu\" name=\"menu_a\" select_left=\"185\" left_top=\"154\"/>"
                            "<Control class=\"Menu\" name=\"menu_b\" select_left=\"184\" checked_hover=\"186\"/>"
                            "</Controls></root>"));
  // Adds to the embedded entries and does not replace them: "tips_normal_frame", applied further
  // down, comes from the embedded skin.
  provider.ParseSkin(document);
  CLMControl menu;
  // The name links a control to its entry, so it has to be set before ApplyToControl.
  std::wcscpy(menu.m_szName, L"menu_a");
  EXPECT_EQ(1, provider.ApplyToControl(&menu));
  // A "Menu" entry puts its pictures into globals, not into the control. They are shared by
  // everything that reads them, so each apply affects all of those readers.
  EXPECT_EQ(provider.GetImage(185), g_MenuSelectImages.images[0]);
  EXPECT_EQ(provider.GetImage(154), g_MenuFrameImages.images[0]);
  std::wcscpy(menu.m_szName, L"menu_b");
  EXPECT_EQ(1, provider.ApplyToControl(&menu));
  EXPECT_EQ(provider.GetImage(184), g_MenuSelectImages.images[0]);
  // menu_b names no frame picture, so the slot that menu_a filled with 154 is emptied. bSet stays
  // 1 for the group, so a reader must check the picture pointer too.
  EXPECT_EQ(nullptr, g_MenuFrameImages.images[0]);  // the last applied entry wins
  EXPECT_EQ(provider.GetImage(186), g_MenuCheckImages.images[1]);
  EXPECT_EQ(1, g_MenuSelectImages.bSet);
  EXPECT_EQ(1, g_MenuFrameImages.bSet);
  EXPECT_EQ(1, g_MenuCheckImages.bSet);

  auto* frame = testing::MakeFrame(0, 0, 300, 168);
  std::wcscpy(frame->m_szName, L"tips_normal_frame");
  EXPECT_EQ(1, provider.ApplyToControl(frame));
  EXPECT_EQ(8, frame->FrameData()->nBorderKind);
  // Border slots hold the eight pieces from the top left corner, here 154, to slot 7, here 155.
  EXPECT_EQ(provider.GetImage(154), frame->FrameData()->pBorderImages[0]);
  EXPECT_EQ(provider.GetImage(155), frame->FrameData()->pBorderImages[7]);
  EXPECT_EQ(0xFFE6F4FFu, frame->FrameData()->dwBackground);
  std::wcscpy(frame->m_szName, L"nobody");
  EXPECT_EQ(0, provider.ApplyToControl(frame));
  delete frame;
  std::wcscpy(menu.m_szName, L"bare_label");
  EXPECT_EQ(0, provider.ApplyToControl(&menu));
}

// Only the exact spelling encoding="GB2312", in upper case and double quotes, calls for a
// conversion. The other declarations leave the file alone, and E4 B8 AD is read as the UTF-8 form
// of one character. A failed parse must not touch the file either, which the byte and inode checks
// cover.
TEST(LumoSkinFile, Utf8FileIsParsedAsItIs) {
  std::string folder = MakeFolder();
  struct Case {
    const char* bytes;
    bool parses;
  } cases[] = {
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<root/>\r\n", true},
      {"<?xml version=\"1.0\" encoding='GB2312'?><root a=\"\xE4\xB8\xAD\"/>", true},  // single quotes: UTF-8
      {"<?xml version=\"1.0\" encoding=\"gb2312\"?><root a=\"\xE4\xB8\xAD\"/>", true},  // lower case: UTF-8
      {"\xEF\xBB\xBF", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string path = folder + "/skin.xml";
    WriteBytes(path, c.bytes);
    ino_t inode = InodeOf(path);
    SkinXmlDocument document;
    EXPECT_EQ(c.parses, ConvertSkinFileEncoding(&document, W(path).c_str()));
    EXPECT_EQ(c.bytes, ReadBytes(path));
    EXPECT_EQ(inode, InodeOf(path));
  }
  SkinXmlDocument document;
  EXPECT_FALSE(ConvertSkinFileEncoding(&document, W(folder + "/none.xml").c_str()));
}

// The name holds the GBK bytes D6 D0 CE C4 and the text B2 E2 CA D4, which are not valid UTF-8.
// The declaration has the spelling that triggers the conversion.
const std::string kGbkSkin =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<root><Controls>"
    "<Control class=\"Label\" name=\"\xD6\xD0\xCE\xC4\" text=\"\xB2\xE2\xCA\xD4\"/></Controls></root>\r\n";

TEST(LumoSkinFile, Gb2312FileIsConvertedOnce) {
  std::string folder = MakeFolder();
  std::string path = folder + "/skin.xml";
  WriteBytes(path, kGbkSkin);
  SkinXmlDocument document;
  ASSERT_TRUE(ConvertSkinFileEncoding(&document, W(path).c_str()));
  std::string converted = ReadBytes(path);
  // The declaration is rewritten along with the text. If it still said GB2312, the next load would
  // convert UTF-8 bytes a second time and garble them.
  EXPECT_EQ(0u, converted.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"));  // no mark, CR LF kept
  EXPECT_NE(std::string::npos, converted.find("name=\"\xE4\xB8\xAD\xE6\x96\x87\""));
  const SkinXmlNode* control = document.Root().FirstChild(L"root")->FirstChild(L"Controls")->FirstChild(L"Control");
  ASSERT_NE(nullptr, control);
  EXPECT_EQ(L"中文", *control->Attribute(L"name"));
  EXPECT_EQ(L"测试", *control->Attribute(L"text"));
  // Loading again converts nothing.
  ino_t inode = InodeOf(path);
  SkinXmlDocument again;
  ASSERT_TRUE(ConvertSkinFileEncoding(&again, W(path).c_str()));
  EXPECT_EQ(converted, ReadBytes(path));
  // The same bytes could also come from writing the file again; the same inode shows that it was
  // not replaced.
  EXPECT_EQ(inode, InodeOf(path));
  // The provider reads it through the same path.
  CThemeProviderDefault provider;
  EXPECT_EQ(1, provider.LoadSkinFile(W(folder).c_str(), W(path).c_str()));
  EXPECT_EQ(1u, provider.Entries().count(L"中文"));
}

TEST(LumoSkinFile, FailedRewriteKeepsTheFile) {
  std::string folder = MakeFolder();
  // A name so long that no temporary name fits beside it: the rewrite fails even for root.
  std::string path = folder + "/" + std::string(255, 's');
  WriteBytes(path, kGbkSkin);
  // Makes sure that the long name itself could be created, otherwise the failure below would prove
  // nothing.
  ASSERT_EQ(kGbkSkin, ReadBytes(path));
  SkinXmlDocument document;
  // The load fails as a whole when the converted text cannot be stored, and the source file keeps
  // its GB2312 bytes.
  EXPECT_FALSE(ConvertSkinFileEncoding(&document, W(path).c_str()));
  EXPECT_EQ(kGbkSkin, ReadBytes(path));
  CThemeProviderDefault provider;
  EXPECT_EQ(0, provider.LoadSkinFile(W(folder).c_str(), W(path).c_str()));
  // A folder that cannot be written to (permission bits hold for everyone but root).
  if (geteuid() != 0) {
    std::string locked = folder + "/locked";
    ASSERT_EQ(0, mkdir(locked.c_str(), 0700));
    WriteBytes(locked + "/skin.xml", kGbkSkin);
    // 0500 takes away the right to create or rename files in the folder, while the skin file
    // itself stays writable. Writing over it in place would therefore succeed and show up in the
    // byte check.
    ASSERT_EQ(0, chmod(locked.c_str(), 0500));
    EXPECT_FALSE(ConvertSkinFileEncoding(&document, W(locked + "/skin.xml").c_str()));
    EXPECT_EQ(kGbkSkin, ReadBytes(locked + "/skin.xml"));
    // Gives the write permission back so that the folder can be removed later.
    EXPECT_EQ(0, chmod(locked.c_str(), 0700));
  }
}

TEST(LumoMemStream, GrowsByDoublingAndReplacesItsContent) {
  LMMemStream stream(1024);
  std::string big(3000, 'x');
  EXPECT_EQ(3000u, stream.Write(big.data(), 3000));
  // Capacity doubles until the data fits: 1024, 2048, 4096 for 3000 bytes.
  EXPECT_EQ(4096u, stream.GetCapacity());
  EXPECT_EQ(3000u, stream.GetSize());
  // A write starts over and does not append: the size drops from 3000 to 10, while the larger
  // buffer is kept.
  EXPECT_EQ(10u, stream.Write("0123456789", 10));
  EXPECT_EQ(4096u, stream.GetCapacity());
  EXPECT_EQ(10u, stream.GetSize());
  char out[100] = {};
  EXPECT_EQ(10u, stream.Read(out, 100));
  EXPECT_EQ(0, std::memcmp(out, "0123456789", 10));
  // Reading does not advance a position: all 10 bytes were just read, and 4 are still delivered.
  EXPECT_EQ(4u, stream.Read(out, 4));
  LMMemStream empty(0);
  EXPECT_EQ(5u, empty.Write("abcde", 5));
  // Doubling 0 would stay at 0, so growth has to start from a nonzero capacity; five bytes end at
  // 8.
  EXPECT_EQ(8u, empty.GetCapacity());
}

// A length of -1 reads up to the terminator; otherwise it counts units of the input. For
// AnsiToWide these are bytes, so 4 give two characters; for WideToUtf8 they are wide characters,
// so 1 gives three bytes. The expected values need GBK as the ANSI code page.
TEST(LumoTextConvert, AnsiAndUtf8) {
  const char gbk[] = "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4";
  EXPECT_EQ(L"中文测试", AnsiToWide(gbk, -1));
  EXPECT_EQ(L"中文测试", AnsiToWide(gbk, 8));
  EXPECT_EQ(L"中文", AnsiToWide(gbk, 4));
  EXPECT_EQ(L"", AnsiToWide("", -1));
  std::string utf8 = WideToUtf8(L"中文测试", -1);
  // Four characters of three bytes each; the terminator is not part of the result.
  EXPECT_EQ(12u, utf8.size());
  EXPECT_EQ("\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95", utf8);
  EXPECT_EQ("\xE4\xB8\xAD", WideToUtf8(L"中文测试", 1));
}

TEST(LumoSkinLint, ShippedSkinNamesDecodablePicturesOfTheirSizes) {
  testing::EnsureUI();
  CThemeProviderDefault provider;
  ASSERT_EQ(1, provider.LoadSkinResource(102));
  std::set<std::wstring> named;
  for (const auto& [name, entry] : provider.Entries())
    for (const auto& set : entry.attributeSets)
      for (const auto& [attribute, value] : set) {
        SCOPED_TRACE(win::WideToUtf8(name + L"." + attribute));
        LMImage* image = provider.GetImageByKey(value);
        ASSERT_NE(nullptr, image);
        EXPECT_FALSE(image->IsEmpty());
        EXPECT_GT(image->GetWidth(), 0u);
        named.insert(value);
      }
  // The set drops repeated values, so this counts distinct pictures. Together with the skin itself
  // they make up the 77 rows checked below.
  EXPECT_EQ(76u, named.size());
  struct Size {
    const wchar_t* entry;
    UINT width, height;
  } sizes[] = {{L"frame_back_ground_black", 300, 168}, {L"tips_normal_frame", 1, 1}, {L"msg_button_ok", 56, 28},
               {L"msg_button_cancel", 56, 28},         {L"close_button", 12, 12},    {L"picture_min_logo", 20, 20}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(win::WideToUtf8(s.entry));
    // Checks each picture of the entry's first set, so the states of one button must share one
    // size.
    for (const auto& [attribute, value] : provider.Entries().at(s.entry).attributeSets.at(0)) {
      LMImage* image = provider.GetImageByKey(value);
      ASSERT_NE(nullptr, image);
      EXPECT_EQ(s.width, image->GetWidth());
      EXPECT_EQ(s.height, image->GetHeight());
    }
  }
  // The table holds exactly the skin and the pictures it names.
  using Fn = const struct Entry {
    int id;
    const char* type;
    const unsigned char* data;
    unsigned size;
  }* (*)(unsigned*);
  // The cast is not checked by the compiler: the fields of Entry must match the table's definition
  // in order and type, or the rows are read wrongly.
  auto fn = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleW(nullptr), "vocora_resources"));
  ASSERT_NE(nullptr, fn);
  unsigned count = 0;
  const Entry* table = fn(&count);
  std::set<std::wstring> pngs;
  int skins = 0;
  for (unsigned i = 0; i < count; ++i) {
    // The number is written as decimal text, the form in which the skin's values refer to
    // pictures.
    if (std::string(table[i].type) == "PNG") pngs.insert(std::to_wstring(table[i].id));
    if (std::string(table[i].type) == "SKINXML" && table[i].id == 102) ++skins;
  }
  EXPECT_EQ(77u, count);
  EXPECT_EQ(1, skins);
  // Works in both directions: a picture that no entry names fails here, and so does a named one
  // that is not in the table.
  EXPECT_EQ(named, pngs);
}

TEST(LumoSkinLint, ShippedSkinBytes) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(102), L"SKINXML");
  ASSERT_NE(nullptr, info);
  std::string text(static_cast<const char*>(LockResource(LoadResource(module, info))), SizeofResource(module, info));
  // Position 0 requires the mark, the declaration and its CR LF at the very start, not just
  // somewhere in the text.
  EXPECT_EQ(0u, text.find("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"));
  size_t lf = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      ++lf;
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
  // Guards the loop above, which would also pass on a text without any line breaks.
  EXPECT_GT(lf, 40u);
  EXPECT_NE(std::string::npos, text.find("<ControlType class=\"Menu\""));
}

}  // namespace
}  // namespace lumo
