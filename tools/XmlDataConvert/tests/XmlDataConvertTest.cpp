// XmlDataConvert as a process, and the conversion of XML into data objects it stands on.
#include <Common/Convert.h>
#include <Common/NVData.h>
#include <gtest/gtest.h>
#include <win/text.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ToolTestFiles.h"
#include "testing/RunProgram.h"
#include "testing/TestHome.h"

namespace {

using tooltest::ReadFile;
using tooltest::WriteFile;

namespace fs = std::filesystem;



std::wstring Str(INVData* d, const wchar_t* key) {
  LPCWSTR v = nullptr;
  return SUCCEEDED(d->GetString(key, &v)) ? v : L"<none>";
}

// Covers in one sample an attribute on the root, two siblings of the same name, an element with
// both attribute and text, an escaped ampersand and text outside ASCII.
const char kPluginList[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<root kind=\"list\">\n"
    "  <pluginlist>\n"
    "    <karaoke>\n"
    "      <plugin version=\"1.2\" name=\"Karaoke\" unique-id=\"7\"/>\n"
    "      <plugin version=\"2\">second</plugin>\n"
    "    </karaoke>\n"
    "  </pluginlist>\n"
    "  <note>歌词 &amp; 文本</note>\n"
    "</root>\n";

// GoogleTest builds a new fixture object for each test, so MakeTempDir runs again each time and
// the tests can reuse names such as list.xml.
class XmlDataConvert : public ::testing::Test {
 protected:
  std::string dir_ = vocora::testing::MakeTempDir("xml");
  std::string P(const std::string& s) const { return dir_ + "/" + s; }
  // Leaves withStderr at false, so `out` receives standard output alone and the exact comparisons
  // below ignore whatever goes to standard error.
  int Run(const std::vector<std::string>& args, std::string* out) {
    return tooltest::RunTool(XMLDATACONVERT_PROGRAM, args, out);
  }
};

TEST_F(XmlDataConvert, ConversionRules) {
  WriteFile(P("list.xml"), kPluginList);
  INVData* d = nullptr;
  Util::Data::CreateNVData(&d);
  CNVStringW error;
  ASSERT_TRUE(Util::Convert::ConvertXMLToNVData(win::Utf8ToWide(P("list.xml")).c_str(), &error, d, 0));
  // The root element becomes `d` itself: its attribute is read straight from `d`, with no "root"
  // level in between.
  EXPECT_EQ(Str(d, L"kind"), L"list");
  INVData* list = nullptr;
  ASSERT_EQ(d->GetData(L"pluginlist", &list), S_OK);
  INVData* karaoke = nullptr;
  ASSERT_EQ(list->GetData(L"karaoke", &karaoke), S_OK);
  INVArray* plugins = nullptr;
  // Siblings of the same name are gathered in one array under that name, in document order, so
  // index 0 is the plugin with version 1.2.
  ASSERT_EQ(karaoke->GetArray(L"plugin", &plugins), S_OK);
  ASSERT_EQ(plugins->GetCount(), 2u);
  INVData* first = nullptr;
  INVData* second = nullptr;
  plugins->GetAt(0, &first);
  plugins->GetAt(1, &second);
  EXPECT_EQ(Str(first, L"version"), L"1.2");
  EXPECT_EQ(Str(first, L"unique-id"), L"7");
  // An element without text gets no "text" key at all, rather than an empty one.
  EXPECT_EQ(Str(first, L"text"), L"<none>");
  EXPECT_EQ(Str(second, L"text"), L"second");
  INVArray* notes = nullptr;
  // A single <note> is still read as an array, while <pluginlist> and <karaoke>, which hold only
  // child elements, are read as plain objects.
  ASSERT_EQ(d->GetArray(L"note", &notes), S_OK);
  INVData* note = nullptr;
  notes->GetAt(0, &note);
  EXPECT_EQ(Str(note, L"text"), L"歌词 & 文本");
  // `d` is left out of this release because the refused conversions below still need it.
  for (IUnknown* u : std::initializer_list<IUnknown*>{note, notes, second, first, plugins, karaoke, list})
    u->Release();

  // Refused: missing, malformed, a DTD with entities; the object stays as it was.
  WriteFile(P("bad.xml"), "<root><open></root>");
  WriteFile(P("dtd.xml"), "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>");
  for (const char* name : {"missing.xml", "bad.xml", "dtd.xml"}) {
    EXPECT_FALSE(Util::Convert::ConvertXMLToNVData(win::Utf8ToWide(P(name)).c_str(), &error, d, 0)) << name;
    EXPECT_FALSE(error.IsEmpty()) << name;
    // "list" comes from the successful conversion above, so a refused file that cleared or
    // replaced the contents would show here.
    EXPECT_EQ(Str(d, L"kind"), L"list") << name;
  }
  d->Release();
  EXPECT_EQ(std::string(Util::Convert::Utf8FromWS(L"歌a", -1)), "歌a");
  // The length counts wide characters, not UTF-8 bytes: 1 yields the whole three-byte character,
  // and -1 above takes the text up to its terminator.
  EXPECT_EQ(std::string(Util::Convert::Utf8FromWS(L"歌a", 1)), "歌");
}

TEST_F(XmlDataConvert, WritesTheDataFileOfTheConversion) {
  WriteFile(P("list.xml"), kPluginList);
  std::string out;
  // The leading blank and the capital letter are deliberate: the switch has to be recognized as /z
  // despite both.
  ASSERT_EQ(Run({" /Z", P("list.xml"), P("list.nvd")}, &out), 0) << out;
  EXPECT_EQ(out, "");
  const std::string bytes = ReadFile(P("list.nvd"));
  INVData* loaded = nullptr;
  Util::Data::CreateNVData(&loaded);
  ASSERT_EQ(loaded->Load(bytes.data(), static_cast<DWORD>(bytes.size())), S_OK);
  INVData* direct = nullptr;
  Util::Data::CreateNVData(&direct);
  ASSERT_TRUE(Util::Convert::ConvertXMLToNVData(win::Utf8ToWide(P("list.xml")).c_str(), nullptr, direct, 0));
  INVBuffer *a = nullptr, *b = nullptr;
  ASSERT_EQ(loaded->Serialize(&a), S_OK);
  ASSERT_EQ(direct->Serialize(&b), S_OK);
  // Compares what both objects serialize to, not the raw file. The explicit sizes keep zero bytes
  // from cutting the comparison short.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a->GetData()), a->GetSize()),
            std::string(reinterpret_cast<char*>(b->GetData()), b->GetSize()));
  for (IUnknown* u : std::initializer_list<IUnknown*>{a, b, loaded, direct})
    u->Release();
}

TEST_F(XmlDataConvert, ArgumentsAndFailures) {
  WriteFile(P("bad.xml"), "<root>");
  WriteFile(P("ok.xml"), "<root/>");
  const std::string countError = "args error:参数数量错误\u3000,arg1:/z表示xml2nvdata,/u表示nvdata2xml arg2:xml,arg3:nvdata";
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string written;  // the data file that must not appear
  } cases[] = {
      {{}, 1, countError, ""},
      {{"/z", P("ok.xml")}, 1, countError, ""},
      {{"-z", P("ok.xml"), P("a.nvd")}, 1, "args error:第一个参数错误\u3000,arg1:/z表示xml2nvdata,/u表示nvdata2xml", "a.nvd"},
      {{"/u", P("ok.xml"), P("u.nvd")}, 0, "", "u.nvd"},
      {{"/z", P("missing.xml"), P("m.nvd")}, 1, "", "m.nvd"},
      {{"/z", P("bad.xml"), P("b.nvd")}, 1, "", "b.nvd"},
      {{"/z", P("ok.xml"), P("no-folder/x.nvd")}, 1, "", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    // The label reads args[0] and args[1], so a row needs either no arguments or at least two.
    EXPECT_EQ(Run(c.args, &out), c.code) << (c.args.empty() ? "" : c.args[0] + " " + c.args[1]);
    EXPECT_EQ(out, c.out) << (c.args.empty() ? "" : c.args[0] + " " + c.args[1]);
    // An empty name skips this check, as in the rows that expect an argument count error.
    if (!c.written.empty()) {
      EXPECT_FALSE(fs::exists(P(c.written))) << c.written;
    }
  }
}

}  // namespace
