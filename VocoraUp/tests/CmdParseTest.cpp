// The updater's command line as the client writes it, and the switches and keys it is careful about.
#include <gtest/gtest.h>

#include <CantixCommon/MelodexVersion.h>
#include <VocoraUp/CCantixUpCmdParse.h>

namespace {

// Switches match by exact case, so "/Force" leaves the mode at E_MELODEX_UPDATE_NONE, and in the
// two rows with two switches the later one stands. A key must match from its first letter
// ("xguid=1" sets no guid) and ends at the first '=', so "guid=a=b" yields "a=b". A key with no
// '=' or no value, such as "hWnd" or "guid=", keeps zero or empty and does not fail the parse.
TEST(CmdParse, ModesKeysAndValues) {
  struct Case {
    const wchar_t* line;
    DWORD mode;
    const wchar_t* guid;
    uint32_t hWnd;
    int xk;
  } cases[] = {
      {L"\"/opt/v/VocoraUp\" /force guid=abc ver=5 build_ver=7 hWnd=1234", E_MELODEX_UPDATE_FORCE, L"abc", 1234, 0},
      {L"VocoraUp /Force", E_MELODEX_UPDATE_NONE, L"", 0, 0},
      {L"VocoraUp xguid=1", E_MELODEX_UPDATE_NONE, L"", 0, 0},
      {L"VocoraUp guid=a=b", E_MELODEX_UPDATE_NONE, L"a=b", 0, 0},
      {L"VocoraUp /manual /force", E_MELODEX_UPDATE_FORCE, L"", 0, 0},
      {L"VocoraUp /force /recommend xk=12 hWnd", E_MELODEX_UPDATE_RECOMMEND, L"", 0, 12},
      {L"VocoraUp /manual hWnd=77 guid=", E_MELODEX_UPDATE_MANUAL, L"", 77, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line);
    CCantixUpCmdParse parse;
    ASSERT_TRUE(parse.ParseCommandParamArgList(c.line));
    EXPECT_EQ(parse.m_dwUpdateModeType, c.mode);
    EXPECT_EQ(parse.m_strGuid, c.guid);
    EXPECT_EQ(parse.m_hWnd, c.hWnd);
    EXPECT_EQ(parse.m_nXk, c.xk);
    // "ver" and "build_ver" are not read: the own version is filled only without arguments.
    EXPECT_EQ(parse.m_dwVersion, 0u);
    EXPECT_EQ(parse.m_dwBuiltVersion, 0u);
  }
}

// Equality alone would also hold if both sides were zero, so the last check asks for a version
// other than 0.
TEST(CmdParse, TheProgramPathAloneIsAManualUpdateWithTheOwnVersion) {
  CCantixUpCmdParse parse;
  ASSERT_TRUE(parse.ParseCommandParamArgList(L"\"/opt/vocora/VocoraUp\""));
  EXPECT_EQ(parse.m_argc, 1);
  EXPECT_EQ(parse.m_dwUpdateModeType, E_MELODEX_UPDATE_MANUAL);
  ASSERT_TRUE(melodex::InitVersionInfo(nullptr));
  EXPECT_EQ(parse.m_dwVersion, melodex::GetAppVersion());
  EXPECT_EQ(parse.m_dwBuiltVersion, melodex::GetAppVersionBuildNo());
  EXPECT_NE(parse.m_dwVersion, 0u);
}

}  // namespace
