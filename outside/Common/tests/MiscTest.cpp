// The screen scale, the assertion report, performance records and the string-table parser.
#include <gtest/gtest.h>

#include <Common/DPI.h>
#include <Common/NVAssert.h>
#include <win/registry.h>

#include <thread>

#include "strings/StringTables.h"

namespace {

// Covers the screen scale, the assertion report, the performance records and the string-table
// parser. This helper stores a DPI value in the registry, from which the scale test expects its
// factor once adaptation is on. The adapt flag, the assertion hook and the record level belong to
// the whole process, so the tests that change them set them back at the end. The parser test needs
// no such state and works from XML text alone.
void SetAppliedDpi(DWORD dpi) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop\\WindowMetrics", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegSetValueExW(key, L"AppliedDPI", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));
  RegCloseKey(key);
}

TEST(CommonDPI, TheScaleFollowsTheAdaptFlag) {
  using namespace Util::HB::DPI;
  // 144 over the standard 96 gives the factor 1.5. While adaptation is off the stored value has no
  // effect and the scale stays 1.0.
  SetAppliedDpi(144);
  SetDPIAdapt(FALSE);
  EXPECT_EQ(1.0, GetScale());
  EXPECT_EQ(101, ScaleLONG(101));

  SetDPIAdapt(TRUE);
  EXPECT_EQ(1.5, GetScale());
  struct Case {
    LONG in, scaled, unscaled;
  };
  // Results round to the nearest whole number, with halves going away from zero: 3 * 1.5 = 4.5
  // gives 5 and -4.5 gives -5. Unscaling divides, so 100 / 1.5 = 66.67 gives 67.
  const Case cases[] = {{100, 150, 67}, {3, 5, 2}, {-3, -5, -2}, {1, 2, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.scaled, ScaleLONG(c.in)) << c.in;
    EXPECT_EQ(c.unscaled, UnscaleLONG(c.in)) << c.in;
  }
  SIZE s{200, 30};
  ScaleSIZE(&s);
  EXPECT_EQ(300, s.cx);
  EXPECT_EQ(45, s.cy);
  UnscaleSIZE(&s);
  EXPECT_EQ(200, s.cx);
  EXPECT_EQ(30, s.cy);
  SetDPIAdapt(FALSE);
  EXPECT_EQ(1.0, GetScale());
}

TEST(CommonDPI, IgnoreScopesArePerThreadAndRestore) {
  using Util::HB::DPI::IsScaleIgnore;
  EXPECT_FALSE(IsScaleIgnore());
  {
    CDPIScaleIgnoreHelper ignore;
    EXPECT_TRUE(IsScaleIgnore());
    // A new thread starts without the ignore state even while this one has it. The join keeps the
    // check inside the scope of ignore.
    std::thread([] { EXPECT_FALSE(Util::HB::DPI::IsScaleIgnore()); }).join();
    {
      // The nested helper suspends ignoring for its own scope, and its destructor brings back the
      // earlier state instead of clearing it, so ignoring is on again afterwards.
      CDPIScaleIgnoreResetHelper reset;
      EXPECT_FALSE(IsScaleIgnore());
    }
    EXPECT_TRUE(IsScaleIgnore());
  }
  EXPECT_FALSE(IsScaleIgnore());
}

TEST(CommonAssert, ReportsAndBreaksOnlyWhenTheSettingAsks) {
  struct Seen {
    std::wstring expr, source;
    int line = 0;
  } seen;
  // The hook gets the address of the local seen back through its last argument, so it has to be
  // removed before this function returns.
  Util::Debug::SetAssertHook(
      [](LPCWSTR e, LPCWSTR s, int l, void* p) {
        auto* seen = static_cast<Seen*>(p);
        seen->expr = e;
        seen->source = s;
        seen->line = l;
      },
      &seen);
  // Cleared first, so that a value inherited from the environment cannot change the expected 0.
  unsetenv("VOCORA_ASSERT_BREAK");
  EXPECT_EQ(0, NVAssert(L"m_pWnd", L"PWHBWindow", 212));
  EXPECT_EQ(L"m_pWnd", seen.expr);
  EXPECT_EQ(L"PWHBWindow", seen.source);
  EXPECT_EQ(212, seen.line);
  setenv("VOCORA_ASSERT_BREAK", "1", 1);
  // A result of 1 only asks the caller to break; the function itself returns normally. The setting
  // takes effect without setting the hook again.
  EXPECT_EQ(1, NVAssert(L"FALSE", L"x", 1));
  unsetenv("VOCORA_ASSERT_BREAK");
  Util::Debug::SetAssertHook(nullptr, nullptr);
  EXPECT_EQ(0, NVAssert(nullptr, nullptr, 0));
}

TEST(CommonPerf, RecordsAreKeptUpToTheLevel) {
  // Taking the records also empties the store, so this drops whatever earlier tests left behind.
  Util::Perf::TakeRecords();
  Util::Perf::Record(1, L"*.FS-xFileRead<a>.Begin", L"CxNVFile::Read", L"xnvfile.h", 86);  // level 0: not kept
  Util::Perf::SetLevel(1);
  Util::Perf::Record(1, L"*.FS-xFileRead<a>.Begin", L"CxNVFile::Read", L"xnvfile.h", 86);
  Util::Perf::Record(2, L"*.FS-NVFileInit<a>.Begin", L"CxNVFile::CxNVFile", L"xnvfile.h", 13);
  auto records = Util::Perf::TakeRecords();
  // At level 1 the level 1 record is kept and the level 2 record is dropped.
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(L"*.FS-xFileRead<a>.Begin", records[0].text);
  EXPECT_EQ(86, records[0].line);
  Util::Perf::SetLevel(0);
  EXPECT_TRUE(Util::Perf::TakeRecords().empty());
}

TEST(CommonStrings, AcceptsTablesAndRefusesTheRest) {
  struct Case {
    const char* what;
    const char* xml;
    bool ok;
  };
  // Well-formed XML is not enough: the root, the ids and the flat text content are checked too. A
  // document type declaration is refused as such, even though its entity would expand to harmless
  // text.
  const Case cases[] = {
      {"plain", "<strings><string id=\"A\">x &amp; y</string><string id=\"B\"/></strings>", true},
      {"CDATA and lines", "<strings><string id=\"A\"><![CDATA[a<b]]>\nline</string></strings>", true},
      {"wrong root", "<texts><string id=\"A\">x</string></texts>", false},
      {"no id", "<strings><string>x</string></strings>", false},
      {"nested element", "<strings><string id=\"A\"><b>x</b></string></strings>", false},
      {"duplicate id", "<strings><string id=\"A\"/><string id=\"A\"/></strings>", false},
      {"a DTD", "<!DOCTYPE s [<!ENTITY e \"x\">]><strings><string id=\"A\">&e;</string></strings>", false},
      {"broken XML", "<strings><string id=\"A\">x</strings>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::wstring, std::wstring>> out;
    std::wstring error;
    EXPECT_EQ(c.ok, nvcommon::StringTables::Parse(c.xml, &out, &error)) << testing::PrintToString(error);
    // The error text is empty exactly when parsing succeeds, so callers can rely on a reason for
    // each refusal.
    EXPECT_EQ(c.ok, error.empty());
  }
  std::vector<std::pair<std::wstring, std::wstring>> out;
  std::wstring error;
  ASSERT_TRUE(nvcommon::StringTables::Parse(
      "<strings><string id=\"A\">x &amp; y</string><string id=\"B\"><![CDATA[a<b]]></string></strings>", &out, &error));
  ASSERT_EQ(2u, out.size());
  // Entries keep the order of the document. The entity is decoded, while CDATA text is taken as it
  // stands.
  EXPECT_EQ(L"x & y", out[0].second);
  EXPECT_EQ(L"a<b", out[1].second);
}

}  // namespace
