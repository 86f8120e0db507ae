// The request bases and the protocol's helpers on their own: the notify list, the token hash and parameters, the
// reading of replies that are outside input, and that the report library's bases of the same names cannot stand
// in for these in one process.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include <protocol/CProtocolCgiBase.h>
#include <protocol/CProtocolGetServerConf.h>
#include <protocol/CProtocolGetSongInfo.h>
#include <protocol/CProtocolSpeedCompete.h>
#include <protocol/CProtocol_Update_Cgi.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolReply.h>
#include <protocol/ProtocolText.h>

#include "SongRoadSupport.h"
#include "testing/RunProgram.h"
#include "testing/TestHome.h"

namespace songroad_test {
namespace {

using namespace ProtocolBase;

// Payload for the posted copies: its value shows that the contents travelled, and its address
// tells one copy from another.
struct Record {
  int value = 0;
};

// Adds nothing to the base, so the test sees the base's own notify list at work without any
// request being sent.
class CountingRequest : public CProtocolCgiBase {};

// Registering a window twice or registering null must leave the list as it was, so four
// registrations give two entries. A record goes out as one heap copy per window, and whoever
// receives the message owns that copy. Window b leaves before the third post, which is why it ends
// with two messages and a with three.
TEST(ProtocolBase, EveryWindowGetsItsOwnCopyOnceInRegistrationOrder) {
  MessageRecorder a, b;
  CountingRequest request;
  request.RegNotifyWnd(a.hwnd());
  request.RegNotifyWnd(b.hwnd());
  request.RegNotifyWnd(a.hwnd());
  request.RegNotifyWnd(nullptr);
  ASSERT_EQ(request.NotifyWindows(), (std::vector<HWND>{a.hwnd(), b.hwnd()}));
  Record record{7};
  request.PostNotifyRecord(WM_USER + 1, 3, record);
  request.PostNotifyMessage(WM_USER + 2, 4, 5);
  request.UnRegNotifyWnd(b.hwnd());
  request.PostNotifyMessage(WM_USER + 3, 0, 0);
  // Posted messages only reach the recorders when the queue is pumped, so nothing can be counted
  // before this.
  PumpFor(50);
  ASSERT_EQ(a.messages().size(), 3u);
  ASSERT_EQ(b.messages().size(), 2u);
  auto* first = reinterpret_cast<Record*>(a.messages()[0].lParam);
  auto* second = reinterpret_cast<Record*>(b.messages()[0].lParam);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->value, 7);
  EXPECT_EQ(second->value, 7);
  EXPECT_EQ(a.messages()[0].wParam, 3u);
  EXPECT_EQ(a.messages()[1].lParam, 5);
  // The posts handed these copies over to the receiver, here the test itself. Were both windows
  // given one pointer, the second delete would free it again.
  delete first;
  delete second;
}

// The hash starts at 5381 and for each character multiplies by 33 and adds the character. For
// "abc": 5381 * 33 + 97 = 177670, then * 33 + 98 = 5863208, then * 33 + 99 = 193485963. The empty
// key therefore gives the start value itself. The thirteen characters of the longer key overflow
// 32 bits, so its value also pins how the excess is dropped.
TEST(ProtocolBase, TheTokenIsTheDjb2HashOfTheOpenKey) {
  EXPECT_EQ(HashLoginKey(L""), 5381u);
  EXPECT_EQ(HashLoginKey(L"abc"), 193485963u);
  EXPECT_EQ(HashLoginKey(L"vcOpenKey0001"), 1477827706u);
  LogIn(DemoUser(1));
  // The separator depends on the address so far: none for an empty address or one that already
  // ends in '?', '?' when there is no query yet, and '&' after an existing parameter. The number
  // is the hash of the open key checked above, so the logged-in user has to be set first.
  EXPECT_EQ(AppendCgiCommonParams(L"", FALSE, TRUE), L"g_tk_openkey=1477827706");
  EXPECT_EQ(AppendCgiCommonParams(L"http://h/x", FALSE, TRUE), L"http://h/x?g_tk_openkey=1477827706");
  EXPECT_EQ(AppendCgiCommonParams(L"http://h/x?a=1", FALSE, TRUE), L"http://h/x?a=1&g_tk_openkey=1477827706");
  EXPECT_EQ(AppendCgiCommonParams(L"http://h/x?", FALSE, TRUE), L"http://h/x?g_tk_openkey=1477827706");
}

TEST(ProtocolBase, TextsConvertToAndFromUtf8) {
  // One character for each UTF-8 length: K takes one byte, then come characters of two, three and
  // four bytes.
  EXPECT_EQ(CStringWToUtf8(L"K\u00e4\u6f14\U0001F3B5"), "K\xC3\xA4\xE6\xBC\x94\xF0\x9F\x8E\xB5");
  CStringW out;
  // The first argument counts bytes, not characters, and -1 means up to the terminating null. With
  // 3, the one byte of K and the two bytes of the next character are read and the rest is left
  // out. With 0 the output becomes empty, although it still held text from the call before.
  Utf8ToCStringW(-1, out, "K\xC3\xA4\xE6\xBC\x94");
  EXPECT_EQ(out, L"K\u00e4\u6f14");
  Utf8ToCStringW(3, out, "K\xC3\xA4\xE6\xBC\x94");
  EXPECT_EQ(out, L"K\u00e4");
  Utf8ToCStringW(0, out, "x");
  EXPECT_TRUE(out.IsEmpty());
}

// Ids and prefixes end up inside addresses, so a character that could change the path or start a
// query has to be refused. An id may hold letters, digits, '_' and '-'; the bad ones cover the
// empty id, path steps, spaces, query characters, a dot and a non-ASCII letter.
TEST(ProtocolBase, OutsideIdsAndServerPrefixesAreCheckedBeforeTheyTravel) {
  for (const wchar_t* good : {L"000vcDemo0001A", L"a", L"A_b-9"})
    EXPECT_TRUE(IsServiceId(good)) << good;
  for (const wchar_t* bad : {L"", L"../x", L"a/b", L"a b", L"a?b=1", L"a&b", L"\u6f14", L"a.b"})
    EXPECT_FALSE(IsServiceId(bad)) << bad;
  // Every character here is allowed, so it is the length of 65 alone that gets the id refused.
  EXPECT_FALSE(IsServiceId(CStringW(L'x', 65)));
  // A prefix must be plain http, name a host and end in '/', because a file name is put straight
  // behind it. Blanks and line breaks are refused anywhere in it.
  for (const wchar_t* good : {L"http://127.0.0.1:80/", L"http://cdn.example/music/"})
    EXPECT_TRUE(IsServerPrefix(good)) << good;
  for (const wchar_t* bad :
       {L"http://x", L"https://x/", L"file:///etc/", L"http:///", L"http://a b/", L"ftp://x/", L"http://x/\n/"})
    EXPECT_FALSE(IsServerPrefix(bad)) << bad;
}

TEST(ProtocolReply, OnlyAJsonObjectWithinItsBoundIsRead) {
  Json::Value reply;
  EXPECT_TRUE(ParseReply(L"{\"code\":0}", 100, reply));
  EXPECT_FALSE(ParseReply(L"", 100, reply));
  EXPECT_FALSE(ParseReply(L"<html>502</html>", 100, reply));
  EXPECT_FALSE(ParseReply(L"[1,2]", 100, reply));
  EXPECT_FALSE(ParseReply(L"{\"code\":0", 100, reply));
  // Well-formed JSON of 6 + 200 + 2 = 208 characters against a bound of 100, so only the size can
  // refuse it.
  EXPECT_FALSE(ParseReply(CStringW(L"{\"a\":\"") + CStringW(L'x', 200) + L"\"}", 100, reply));
  // A hundred nested arrays make a text of only 206 characters, well below the bound of 1000. The
  // nesting is what must be refused here, not the length.
  std::wstring deep(100, L'[');
  EXPECT_FALSE(ParseReply((L"{\"a\":" + deep + std::wstring(100, L']') + L"}").c_str(), 1000, reply));
}

TEST(ProtocolReply, FieldsAreTakenOnlyWithTheirType) {
  Json::Value reply;
  ASSERT_TRUE(ParseReply(
      L"{\"i\":5,\"big\":4294967295,\"neg\":-1,\"s\":\"t\",\"f\":1.5,\"n\":null,\"o\":{},\"huge\":1e30}", 1000, reply));
  int i = 0;
  uint32_t u = 0;
  CStringW s;
  const Json::Value* o = nullptr;
  EXPECT_TRUE(ReadInt(reply, "i", i));
  EXPECT_EQ(i, 5);
  // 4294967295 does not fit a signed 32-bit int, so it is refused rather than wrapped to -1;
  // ReadUInt below takes the same member.
  EXPECT_FALSE(ReadInt(reply, "big", i));
  EXPECT_FALSE(ReadInt(reply, "s", i));
  EXPECT_FALSE(ReadInt(reply, "f", i));
  EXPECT_FALSE(ReadInt(reply, "huge", i));
  EXPECT_FALSE(ReadInt(reply, "missing", i));
  // The "Or" readers accept an absent or null member and supply the default, but a member of the
  // wrong type still fails. That keeps "not sent" apart from "sent wrongly".
  EXPECT_TRUE(ReadIntOr(reply, "missing", 9, i));
  EXPECT_EQ(i, 9);
  EXPECT_TRUE(ReadIntOr(reply, "n", 8, i));
  EXPECT_EQ(i, 8);
  EXPECT_FALSE(ReadIntOr(reply, "s", 0, i));
  EXPECT_TRUE(ReadUInt(reply, "big", u));
  EXPECT_EQ(u, 4294967295u);
  EXPECT_FALSE(ReadUInt(reply, "neg", u));
  EXPECT_TRUE(ReadText(reply, "s", s));
  EXPECT_EQ(s, L"t");
  EXPECT_FALSE(ReadText(reply, "i", s));
  EXPECT_FALSE(ReadTextOr(reply, "i", s));
  EXPECT_TRUE(ReadObjectOr(reply, "o", o));
  // An absent object counts as success, and the pointer is then set to a null JSON value, so the
  // caller can go on reading through it without testing the pointer.
  EXPECT_TRUE(ReadObjectOr(reply, "missing", o));
  EXPECT_TRUE(o->isNull());
  EXPECT_FALSE(ReadObjectOr(reply, "s", o));
}

// One reply text with the result ReadReply has to return for it: 0, a code taken from the service,
// or the client's own code for an unreadable reply.
struct SongReplyCase {
  const char* name;
  const wchar_t* reply;
  int result;
};

TEST(ProtocolReply, ASongInfoReplyIsReadWholeOrRefused) {
  const wchar_t* good =
      L"{\"code\":0,\"data\":{\"strCantixMid\":\"m1\",\"iHasCp\":1,\"lSongMask\":4294967295,\"strFileMid\":\"F\","
      L"\"strAccompanyFileMid\":\"A\",\"strSongFileMid\":\"S\",\"strHcContentPassBack\":\"pb\","
      L"\"mapContent\":{\"CONTENT_ZRC\":{\"strContent\":\"QUJD\"}}}}";
  // A non-zero code is answered with the subcode when there is one (-404) and with the code itself
  // when there is not (5). Anything missing or mistyped that the reader needs gives the unreadable
  // code instead, and so does a file id that could not go into an address.
  const SongReplyCase cases[] = {
      {"good", good, 0},
      {"not json", L"<html></html>", kResultSongInfoUnreadable},
      {"no code", L"{\"data\":{}}", kResultSongInfoUnreadable},
      {"code as text", L"{\"code\":\"0\",\"data\":{}}", kResultSongInfoUnreadable},
      {"service error", L"{\"code\":1,\"subcode\":-404}", -404},
      {"service error without subcode", L"{\"code\":5}", 5},
      {"no data", L"{\"code\":0}", kResultSongInfoUnreadable},
      {"mistyped flag", L"{\"code\":0,\"data\":{\"iHasCp\":\"1\"}}", kResultSongInfoUnreadable},
      {"file id that is a path", L"{\"code\":0,\"data\":{\"strAccompanyFileMid\":\"../../x\"}}",
       kResultSongInfoUnreadable},
      {"content not an object", L"{\"code\":0,\"data\":{\"mapContent\":{\"CONTENT_ZRC\":\"QUJD\"}}}",
       kResultSongInfoUnreadable},
      {"another song", L"{\"code\":0,\"data\":{\"strCantixMid\":\"m2\"}}", kResultSongInfoUnreadable},
  };
  for (const SongReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProtocolSongInfo info;
    // The caller fills in the song it asked for before reading. The last case answers with "m2"
    // and is refused because it does not match this.
    info.m_strCantixMid = L"m1";
    EXPECT_EQ(CProtocolGetSongInfo::ReadReply(c.reply, info), c.result);
    if (c.result == kResultSongInfoUnreadable) {
      // Nothing half read is taken.
      EXPECT_TRUE(info.strAccompanyFileMid.IsEmpty());
      EXPECT_EQ(info.iHasCp, 0);
    }
  }
  ProtocolSongInfo info;
  info.m_strCantixMid = L"m1";
  ASSERT_EQ(CProtocolGetSongInfo::ReadReply(good, info), 0);
  EXPECT_EQ(info.lSongMask, 4294967295u);
  EXPECT_EQ(info.strContentZrc, L"QUJD");
  EXPECT_EQ(info.strHcContentPassBack, L"pb");
  // The filler alone is as long as the limit, so the JSON around it pushes the reply over. The
  // text is otherwise well formed.
  CStringW huge = L"{\"code\":0,\"data\":{\"strHcContentPassBack\":\"";
  huge += CStringW(L'x', int(CProtocolGetSongInfo::kMaxReplyBytes));
  huge += L"\"}}";
  EXPECT_EQ(CProtocolGetSongInfo::ReadReply(huge, info), kResultSongInfoUnreadable);
}

// Two rules apply. A server that is a string but no usable prefix is dropped and the others keep
// their order, while a mistyped server list, or a prefix or test file name that would alter the
// path, refuses the whole reply.
TEST(ProtocolReply, ACdnReplyKeepsOnlyServersAndNamesThatCanGoIntoAUrl) {
  auto reply = [](const std::wstring& servers, const std::wstring& prefix, const std::wstring& testFile) {
    return L"{\"code\":0,\"data\":{\"iFromTag\":3,\"strCantixPrefix\":\"" + prefix +
           L"\",\"strCantixSuffix\":\".aac\",\"strTestFileWifi\":\"" + testFile + L"\",\"vkey\":\"k\",\"vctServer\":" +
           servers + L"}}";
  };
  CdnInfo info;
  ASSERT_EQ(CProtocolSpeedCompete::ReadReply(
                reply(L"[\"http://a/\",\"file:///etc/\",\"http://b/x/\",\"https://c/\"]", L"VA", L"t.dat").c_str(),
                info),
            0);
  EXPECT_EQ(info.vecVctServer, (std::vector<CStringW>{L"http://a/", L"http://b/x/"}));
  EXPECT_EQ(info.iFromTag, 3);
  for (const std::wstring& bad : {reply(L"[1]", L"VA", L"t.dat"), reply(L"\"http://a/\"", L"VA", L"t.dat"),
                                  reply(L"[]", L"V/A", L"t.dat"), reply(L"[]", L"VA", L"../t.dat"),
                                  reply(L"[]", L"VA", L"/t.dat"), reply(L"[]", L"V?A", L"t.dat")}) {
    // The replies are plain ASCII, so narrowing them one character at a time loses nothing in the
    // trace.
    SCOPED_TRACE(std::string(bad.begin(), bad.end()));
    CdnInfo refused;
    EXPECT_EQ(CProtocolSpeedCompete::ReadReply(bad.c_str(), refused), kResultCdnInfoUnreadable);
    // In several of these replies the prefix "VA" is itself valid, so finding it empty shows that
    // a refused reply leaves nothing behind.
    EXPECT_TRUE(refused.strCantixPrefix.IsEmpty());
  }
}

// Configuration is two levels deep, a domain holding keys with text values, and a wrong type at
// either level refuses the reply.
TEST(ProtocolReply, ServerConfigurationAndUpdateRepliesRefuseMistypedMembers) {
  ServerConfInfo conf;
  EXPECT_EQ(CProtocolGetServerConf::ReadReply(L"{\"code\":0,\"data\":{\"D\":{\"k\":\"v\"}}}", conf), 0);
  EXPECT_EQ(conf.config.at("D").at("k"), "v");
  EXPECT_EQ(CProtocolGetServerConf::ReadReply(L"{\"code\":0,\"data\":{\"D\":{\"k\":1}}}", conf),
            kResultServerConfUnreadable);
  EXPECT_EQ(CProtocolGetServerConf::ReadReply(L"{\"code\":0,\"data\":{\"D\":\"v\"}}", conf),
            kResultServerConfUnreadable);

  UpdateCheckRequest update;
  // Unlike a song reply, an update reply without data is a good one: it means type 0, with no
  // update to offer.
  EXPECT_EQ(CProtocol_Update_Cgi::ReadReply(L"{\"code\":0}", update), 0);
  EXPECT_EQ(update.nUpdateType, 0);
  EXPECT_EQ(CProtocol_Update_Cgi::ReadReply(
                L"{\"code\":0,\"data\":{\"rsp\":{\"update_type\":2,\"download_url\":\"http://x/p\"}}}", update),
            0);
  EXPECT_EQ(update.nUpdateType, 2);
  EXPECT_EQ(update.strDownloadUrl, L"http://x/p");
  // Snapshot taken before the bad reply, whose update type is text; the type 2 read earlier must
  // survive it.
  UpdateCheckRequest kept = update;
  EXPECT_EQ(CProtocol_Update_Cgi::ReadReply(L"{\"code\":0,\"data\":{\"rsp\":{\"update_type\":\"2\"}}}", update),
            kResultUpdateUnreadable);
  EXPECT_EQ(update.nUpdateType, kept.nUpdateType);
}

// Both libraries are in this process; no symbol of one may stand in for the other's.
TEST(ProtocolBase, TheReportLibrarysBasesOfTheSameNamesShareNoSymbolWithTheClientLibrary) {
  // Returns the demangled names a library exports in its dynamic symbol table, narrowed to those
  // that mention CProtocol.
  auto defined = [](const std::string& library) {
    std::string out;
    EXPECT_EQ(vocora::testing::RunProgram({"nm", "-D", "--defined-only", "-C", library}, &out), 0) << library;
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // A line reads "address type name", so the name starts after the second space. Demangled
      // names can hold spaces of their own, hence the rest of the line is taken whole.
      const size_t space = line.find(' ', line.find(' ') + 1);
      if (space != std::string::npos && line.find("CProtocol") != std::string::npos)
        names.insert(line.substr(space + 1));
    }
    return names;
  };
  const std::string dir = vocora::testing::ProgramDir();
  const std::set<std::string> ours = defined(dir + "/libCantixUI.so");
  const std::set<std::string> theirs = defined(dir + "/libCXProtocol.so");
  // These two lookups also prove that both listings were really read; with an empty set the loop
  // below would pass without comparing anything.
  EXPECT_TRUE(theirs.count("CProtocolSupportNotify::CProtocolSupportNotify()"));
  EXPECT_TRUE(ours.count("ProtocolBase::CProtocolSupportNotify::CProtocolSupportNotify()"));
  for (const std::string& name : ours)
    EXPECT_EQ(theirs.count(name), 0u) << name;
}

}  // namespace
}  // namespace songroad_test
