// The update check's address and cookie block, and how its reply is read (the reader the client shares).
#include <gtest/gtest.h>

#include <CantixCommon/CUtil.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <VocoraUp/CProtocol_Update_Cgi.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/UpdateReply.h>

#include <win/text.h>

namespace {

std::string Utf8(const CStringW& s) {
  return win::WideToUtf8(s.GetString());
}

// The user goes last in the address, so an empty user must give exactly `head` and a real one is
// simply appended to it.
TEST(UpdateCgi, TheAddressEndsInTheUserAndTheCookieBlockCarriesNoLogin) {
  using namespace vocora::service;
  DWORD major = 0, minor = 0;
  melodex::GetOsVersion(major, minor);
  const std::string version = win::WideToUtf8(melodex::GetVersionValue());
  const std::string head = win::WideToUtf8(GetServerSetting(kCgiBase)) +
                           "/fcgi-bin/fcg_cv_update?method=check_update&module_name=pc_cv&channel=offical"
                           "&packet_version=" + version + "&os_info=" + std::to_string(major) + "." +
                           std::to_string(minor) + "&is_gray=0&uid=";
  EXPECT_EQ(Utf8(CProtocol_Update_Cgi::MakeUrl(L"")), head);
  // The blank becomes %20 and the '&' becomes %26, so a user id cannot begin a query parameter of
  // its own.
  EXPECT_EQ(Utf8(CProtocol_Update_Cgi::MakeUrl(L"u 1&x")), head + "u%201%26x");
  // This is a block of header lines: the Cookie line and the Referer line each end in CRLF, and
  // the cookie pairs are compared up to the last "; ".
  EXPECT_EQ(Utf8(CProtocol_Update_Cgi::GetLoginCookieHeader()),
            "Cookie: ver=" + version + "; qua=" + win::WideToUtf8(CUtil::GetQua()) + "; \r\nReferer: " +
                win::WideToUtf8(GetServerSetting(kWebBase)) + "/pcclient\r\n");
}

// A reply that parses but lacks fields counts as read: "{}" gives result 0 and sets the update
// type to 0. One wrong type, such as "1" as a string or an array for "data", makes the whole reply
// unreadable.
TEST(UpdateCgi, RepliesAreReadWholeOrNotAtAll) {
  struct Case {
    const wchar_t* reply;
    int result;
    int updateType;
  } cases[] = {
      {L"{}", 0, 0},
      {L"{\"code\":0,\"data\":{\"rsp\":{\"update_type\":2}}}", 0, 2},
      {L"<html><body>502 Bad Gateway</body></html>", kResultUpdateUnreadable, -1},
      {L"", kResultUpdateUnreadable, -1},
      {L"{\"data\":{\"rsp\":{\"update_type\":\"1\"}}}", kResultUpdateUnreadable, -1},
      {L"{\"data\":[1]}", kResultUpdateUnreadable, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.reply));
    UpdateCheckRequest info;
    // No reply in the table carries -1, so finding it afterwards proves that an unreadable reply
    // left the structure untouched, while a 0 proves that the field was written.
    info.nUpdateType = -1;
    EXPECT_EQ(ProtocolBase::ReadUpdateReply(c.reply, info), c.result);
    EXPECT_EQ(info.nUpdateType, c.updateType);
  }
}

// The reply carries code 3 and the reader still returns 0: the return value tells whether the
// reply could be read, and the service's own code is handed on in `info.code`.
TEST(UpdateCgi, EveryFieldArrivesAndChineseTextStaysIntact) {
  UpdateCheckRequest info;
  ASSERT_EQ(ProtocolBase::ReadUpdateReply(
                L"{\"code\":3,\"subcode\":4,\"message\":\"ok\",\"default\":1,\"data\":{\"rsp\":{"
                L"\"download_url\":\"http://127.0.0.1:1/p.exe\",\"packet_desc\":\"修复了录音 ☃ 问题\","
                L"\"packet_hash\":\"ab\",\"packet_name\":\"setup\",\"packet_size\":1024,"
                L"\"packet_version\":\"5.13.0.0\",\"release_type\":2,\"update_type\":1}}}",
                info),
            0);
  EXPECT_EQ(info.code, 3);
  EXPECT_EQ(info.subcode, 4);
  EXPECT_EQ(Utf8(info.message), "ok");
  EXPECT_EQ(info.defaultValue, 1);
  EXPECT_EQ(Utf8(info.strDownloadUrl), "http://127.0.0.1:1/p.exe");
  // The text holds Chinese characters and a symbol outside the usual Chinese code pages, so a
  // detour through such a code page would show here.
  EXPECT_EQ(Utf8(info.strPacketDesc), "修复了录音 ☃ 问题");
  EXPECT_EQ(Utf8(info.strPacketHash), "ab");
  EXPECT_EQ(Utf8(info.strPacketName), "setup");
  EXPECT_EQ(info.nPacketSize, 1024);
  EXPECT_EQ(Utf8(info.strPacketVersion), "5.13.0.0");
  EXPECT_EQ(info.nReleaseType, 2);
  EXPECT_EQ(info.nUpdateType, 1);
}

}  // namespace
