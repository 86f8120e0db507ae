// The client's requests against the local service stand-in: the exact address and cookie block each one sends, the
// message and wParam each one posts, and what they post when the service misbehaves.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/SharedInstance.h>
#include <protocol/CProtocolDownloadAlbum.h>
#include <protocol/CProtocolGetAlbumID.h>
#include <protocol/CProtocolGetCompete.h>
#include <protocol/CProtocolGetRank.h>
#include <protocol/CProtocolGetServerConf.h>
#include <protocol/CProtocolGetSongInfo.h>
#include <protocol/CProtocolGetUserFinance.h>
#include <protocol/CProtocolGetUserPortrait.h>
#include <protocol/CProtocolLoginGetWebkey.h>
#include <protocol/CProtocolSmartSearch.h>
#include <protocol/CProtocolSpeedCompete.h>
#include <protocol/CProtocol_Update_Cgi.h>
#include <protocol/ProtocolRecords.h>

#include <win/text.h>

#include "CantixInterface_Common.h"
#include "SongRoadSupport.h"
#include "testing/TestHome.h"

namespace songroad_test {
namespace {

// Narrow form of the song id that the cases send as wide text. The two have to stay equal, or the
// expected addresses no longer match.
const char kMid[] = "000vcDemo0001A";

// Every request of the table, each a request object of its own that a test keeps alive while it runs.
struct Case {
  // Serves as the trace label and also as the key into the fault test's table of expected codes,
  // so a renamed case would silently drop out of that test.
  const char* name;
  const char* path;
  UINT message;
  // Passed on to CookieHeader to pick the cookie block that is expected; the update check is the
  // one case that goes without the login.
  bool withLogin;
  // Sends the request with the window registered; returns what keeps the request alive.
  std::function<std::shared_ptr<void>(HWND)> send;
  // The request target after the path ("?..."), given the tokens and the device id.
  std::function<std::string(const std::string& tokens)> query;
};

// Registers the window before the caller sends anything, so that the reply has somewhere to go.
// When the result is turned into a shared_ptr<void>, it still destroys the object as a Request.
template <class Request>
std::shared_ptr<Request> Make(HWND window) {
  auto request = std::make_shared<Request>();
  request->RegNotifyWnd(window);
  return request;
}

// Asked of the system at run time through the client's own helper, so the expected os_info fits
// whatever machine the test runs on.
std::string OsVersion() {
  DWORD major = 0, minor = 0;
  melodex::GetOsVersion(major, minor);
  return std::to_string(major) + "." + std::to_string(minor);
}

// Builds the table afresh on each call. The query lambdas take the tail by copy because they
// outlive this function. The send lambdas use EXPECT, since googletest's ASSERT macros need a
// function returning void, and the request calls return non-zero once a request has been started.
std::vector<Case> Cases() {
  const std::string tail = "&outCharset=utf-8&format=json";
  return {
      {"song info", "/fcgi-bin/fcg_song_info", WM_PROTOCOL_SONG_INFO, true,
       [](HWND w) {
         auto r = Make<CProtocolGetSongInfo>(w);
         EXPECT_NE(r->GetSongInfo(L"000vcDemo0001A", L"0"), 0);
         return r;
       },
       [tail](const std::string& t) { return "?" + t + "&cantix_mid=" + kMid + "&type=0" + tail; }},
      {"album id", "/fcgi-bin/fcg_album_id", WM_PROTOCOL_ALBUM_ID, true,
       [](HWND w) {
         auto r = Make<CProtocolGetAlbumID>(w);
         EXPECT_NE(r->GetAlbumID(L"000vcDemo0001A"), 0);
         return r;
       },
       [tail](const std::string& t) { return "?" + t + "&cantix_mid=" + kMid + tail; }},
      {"cdn info", "/fcgi-bin/fcg_cdn_info", WM_PROTOCOL_CDN_INFO, true,
       [](HWND w) {
         auto r = Make<CProtocolSpeedCompete>(w);
         EXPECT_EQ(r->GetCDNSpeedInfo(), 1);
         return r;
       },
       [tail](const std::string&) {
         // The tokens are ignored: this request carries its login in the cookie block alone. The
         // device id is read at run time, and the domain list is sent as an empty parameter rather
         // than left out.
         return "?iNetType=2&strOpenUDID=" + win::WideToUtf8(GetGUID()) + "&vctDomain=" + tail;
       }},
      {"rank", "/fcgi-bin/fcg_rank_beat", WM_PROTOCOL_RANK, true,
       [](HWND w) {
         // Rank requests go through one shared instance, so there is no object for the test to
         // keep alive and an empty pointer is returned.
         CProtocolGetRank::GetInstance()->RegNotifyWnd(w);
         EXPECT_NE(CProtocolGetRank::GetInstance()->GetRank(L"000vcDemo0001A", 80, 400), 0);
         return std::shared_ptr<void>();
       },
       [tail](const std::string& t) {
         return "?" + t + "&method=get_tips&avg_score=80&total_score=400&cantix_mid=" + kMid + tail;
       }},
      {"web key", "/fcgi-bin/fcg_login_web", WM_ON_GET_LOGIN_WEBKEY, true,
       [](HWND w) {
         auto r = Make<CProtocolLoginGetWebkey>(w);
         EXPECT_NE(r->GetLoginWebKey(L"vcMuid0001", L"vcOpenId0001", L"vcOpenKey0001"), 0);
         return r;
       },
       [tail](const std::string& t) {
         return "?" + t + "&uid=vcMuid0001&openid=vcOpenId0001&openkey=vcOpenKey0001" + tail;
       }},
      {"balances", "/fcgi-bin/fcg_user_finance", WM_PROTOCOL_USER_FINANCE, true,
       [](HWND w) {
         auto r = Make<CProtocolGetUserFinance>(w);
         EXPECT_NE(r->GetUserFinance(), 0);
         return r;
       },
       [tail](const std::string& t) { return "?" + t + tail; }},
      {"server configuration", "/fcgi-bin/fcg_server_conf", WM_PROTOCOL_SERVER_CONF, true,
       [](HWND w) {
         auto r = Make<CProtocolGetServerConf>(w);
         EXPECT_NE(r->GetServerConf(), 0);
         return r;
       },
       [tail](const std::string& t) { return "?" + t + tail; }},
      {"suggestions", "/fcgi-bin/fcg_suggest", WM_PROTOCOL_SMART_SEARCH, true,
       [](HWND w) {
         auto r = Make<CProtocolSmartSearch>(w);
         EXPECT_NE(r->Search(L"Mor ning"), 0);
         return r;
       },
       [tail](const std::string& t) { return "?" + t + "&key=Mor%20ning" + tail; }},
      {"update check", "/fcgi-bin/fcg_cv_update", WM_PROTOCOL_UPDATE_CHECK, false,
       [](HWND w) {
         auto r = Make<CProtocol_Update_Cgi>(w);
         // On this class GetSongInfo is the call that sends the update check, as the expected
         // method=check_update shows.
         EXPECT_NE(r->GetSongInfo(), 0);
         return r;
       },
       [tail](const std::string&) {
         // No tokens here, as this request goes out without the login. The channel's spelling is
         // what is sent and has to match letter for letter, while the version and system numbers
         // are read at run time.
         return "?method=check_update&module_name=pc_cv&channel=offical&packet_version=" +
                win::WideToUtf8(melodex::GetVersionValue()) + "&os_info=" + OsVersion() +
                "&is_gray=0&uid=vcUser0001" + tail;
       }},
  };
}

// Sends one case at a time against the local service and holds on to its request while the
// messages are pumped.
class ProtocolRequestsTest : public ServiceTest {
 protected:
  void SetUp() override {
    // Set before the base's SetUp, which does the preparing. The expected query of the update
    // check names this same user.
    seed_.lastLoginUid = L"vcUser0001";
    ServiceTest::SetUp();
  }

  // Sends the case's request and waits for its message.
  const Posted* Run(const Case& c, MessageRecorder& window) {
    // Storing the new request releases the one of the case before. It has to be held during the
    // pumping below, because the reply arrives only then.
    keep_ = c.send(window.hwnd());
    PumpUntil([&] { return window.Count(c.message) > 0; });
    // The wait may end without a message, so callers check the pointer for null before they use
    // it.
    return window.Last(c.message);
  }

  std::shared_ptr<void> keep_;
};

// The result a case's message carries (the balances carry it in their record).
int ResultOf(const Posted& p) {
  return p.msg == WM_PROTOCOL_USER_FINANCE ? p.As<UserFinanceInfo>().nResult : p.Code();
}

// Trailing blanks are not part of an HTTP header value, so both cookie blocks lose them before
// they are compared.
std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// Each case must lead to exactly one message and exactly one logged request. The address is
// compared as raw text, so the order of the parameters and their escaping count as well as their
// values.
TEST_F(ProtocolRequestsTest, EveryRequestSendsItsExactAddressAndCookieBlockAndPostsZero) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    MessageRecorder window;
    Mark();
    const Posted* posted = Run(c, window);
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(ResultOf(*posted), 0);
    EXPECT_EQ(window.Count(c.message), 1);
    Json::Value log = Requests(c.path);
    ASSERT_EQ(log.size(), 1u);
    const Json::Value& entry = log[0];
    EXPECT_EQ(entry["listener"].asString(), "api");
    EXPECT_EQ(entry["method"].asString(), "GET");
    // The tokens are worked out by the test's own helper and handed to the case, which puts them
    // where its request should have them.
    EXPECT_EQ(entry["raw_path"].asString(), std::string(c.path) + c.query(Tokens()));
    EXPECT_EQ(TrimRight(entry["headers"]["Cookie"].asString()), TrimRight(CookieHeader(c.withLogin)));
    EXPECT_EQ(entry["headers"]["Referer"].asString(), service().Url("api") + "/pcclient");
    // The entry gains this member only when there is something to report, and its contents are
    // printed if the check fails.
    EXPECT_FALSE(entry.isMember("unknown_keys")) << entry["unknown_keys"].toStyledString();
  }
}

TEST_F(ProtocolRequestsTest, RepliesAreReadIntoTheirRecords) {
  MessageRecorder window;
  // All requests live until the test ends, since one window collects every reply and the records
  // are read only after the last one has come in.
  std::vector<std::shared_ptr<void>> keep;
  for (const Case& c : Cases()) {
    keep.push_back(c.send(window.hwnd()));
    ASSERT_TRUE(PumpUntil([&] { return window.Count(c.message) > 0; })) << c.name;
  }
  const ProtocolSongInfo& song = window.Last(WM_PROTOCOL_SONG_INFO)->As<ProtocolSongInfo>();
  EXPECT_EQ(song.m_strCantixMid, L"000vcDemo0001A");
  EXPECT_EQ(song.strAccompanyFileMid, L"vcA0001A");
  EXPECT_EQ(song.strSongFileMid, L"vcS0001A");
  EXPECT_EQ(song.strFileMid, L"vcF0001A");
  EXPECT_EQ(song.iHasCp, 1);
  EXPECT_EQ(song.strHcContentPassBack, L"vcPassBack-000vcDemo0001A");
  EXPECT_FALSE(song.strContentZrc.IsEmpty());
  EXPECT_FALSE(song.strContentNote.IsEmpty());
  // Of the three lyric contents this song brings two; one that is not delivered stays empty
  // instead of failing the reply.
  EXPECT_TRUE(song.strContentRoma.IsEmpty());

  const CdnInfo& cdn = window.Last(WM_PROTOCOL_CDN_INFO)->As<CdnInfo>();
  ASSERT_EQ(cdn.vecVctServer.size(), 3u);
  // The servers keep the order of the reply, and each ends in '/', as a server prefix must.
  EXPECT_EQ(cdn.vecVctServer[1], Url("cdn2") + L"/");
  EXPECT_EQ(cdn.strCantixPrefix, L"VA");
  EXPECT_EQ(cdn.strCantixSuffix, L".aac");
  EXPECT_EQ(cdn.strTestFileWifi, L"vocora_cdn_test.dat");
  EXPECT_EQ(cdn.strVKey, CStringW(win::Utf8ToWide(service().vkey()).c_str()));
  EXPECT_EQ(cdn.iFromTag, 66);
  // The reply does not name a final host, so reading it leaves this field empty.
  EXPECT_TRUE(cdn.strFinalHost.IsEmpty());

  // 400 points beat 3 of the 10 scores of the song's table.
  const RankInfo& rank = window.Last(WM_PROTOCOL_RANK)->As<RankInfo>();
  EXPECT_EQ(rank.nScoreRank, 30);
  // Seven of the ten scores are not beaten, so the champion flag stays off.
  EXPECT_EQ(rank.nIsChampion, 0);
  EXPECT_FALSE(rank.strTips.IsEmpty());

  const LoginWebKeyInfo& key = window.Last(WM_ON_GET_LOGIN_WEBKEY)->As<LoginWebKeyInfo>();
  // Just the first letter of the key is compared, while the two times are checked in full and
  // arrive as text, not as numbers.
  EXPECT_EQ(key.strWebKey.Left(1), L"W");
  EXPECT_EQ(key.strExpireTime, L"7200");
  EXPECT_EQ(key.strRequestInterval, L"3600");

  const UserFinanceInfo& finance = window.Last(WM_PROTOCOL_USER_FINANCE)->As<UserFinanceInfo>();
  EXPECT_EQ(finance.nResult, 0);
  EXPECT_EQ(finance.nFlowerNum, 12);
  EXPECT_EQ(finance.nGemNum, 123456);

  EXPECT_TRUE(window.Last(WM_PROTOCOL_SMART_SEARCH)->As<std::vector<CStringW>>().empty());  // no "Mor ning..."
  CProtocolSmartSearch search;
  search.RegNotifyWnd(window.hwnd());
  ASSERT_NE(search.Search(L"har"), 0);
  // The window already holds the message of the table's search, so the wait is for a count of two;
  // waiting for any message would end at once and read the older, empty list.
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_SMART_SEARCH) == 2; }));
  const auto& suggestions = window.Last(WM_PROTOCOL_SMART_SEARCH)->As<std::vector<CStringW>>();
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0], L"Harbour Lights");

  // The configuration went into the status manager as well as into the record.
  const ServerConfInfo& conf = window.Last(WM_PROTOCOL_SERVER_CONF)->As<ServerConfInfo>();
  // The service picks its ports at run time, so the expected address is put together from the port
  // it reports.
  EXPECT_EQ(conf.config.at("Upload").at("BackupIp0"), "127.0.0.1:" + std::to_string(service().Port("upload2")));
  std::string value;
  EXPECT_EQ(status_->get_ConfigValue("PcConfig", "FeedbackUrl", &value), S_OK);
  EXPECT_EQ(value, service().Url("api") + "/pcclient/feedback.html");

  // For these two a non-zero lParam is enough: it shows that a record came with the message.
  EXPECT_NE(window.Last(WM_PROTOCOL_UPDATE_CHECK)->lParam, 0);
  EXPECT_NE(window.Last(WM_PROTOCOL_ALBUM_ID)->lParam, 0);
}

// What one request must report under each of the two faults. Some requests have a code of their
// own for a network failure, others pass the library's on.
struct FaultCase {
  const char* name;
  int badJson;  // wParam (or the finance record's result) for a reply that is not JSON
  int network;  // the same with the service unreachable; -1: the network library's own code
};

// Runs every listed case under both faults and checks that a message still arrives, so a window
// waiting for an answer is never left without one. The web key and the suggestions have no entry
// in the table and are skipped.
TEST_F(ProtocolRequestsTest, AReplyThatIsNotJsonAndAnUnreachableServiceGiveEachRequestsCode) {
  const std::map<std::string, FaultCase> expected = {
      {"song info", {"song info", kResultSongInfoUnreadable, -1}},
      {"album id", {"album id", kResultAlbumIdReply, kResultAlbumIdNetwork}},
      {"cdn info", {"cdn info", kResultCdnInfoUnreadable, -1}},
      {"rank", {"rank", kResultRankFailed, kResultRankFailed}},
      {"balances", {"balances", kResultUserFinanceUnreadable, -1}},
      {"server configuration", {"server configuration", kResultServerConfUnreadable, -1}},
      {"update check", {"update check", kResultUpdateUnreadable, kResultUpdateNetwork}},
  };
  // "reset": every connection is cut as soon as it is taken (kept-alive ones too).
  for (const char* mode : {"bad_json", "reset"}) {
    // Clears the fault of the previous round first, so that only one of the two is in force at a
    // time.
    service().ClearFaults();
    ASSERT_NE(service().AddFault(std::string(R"({"listener": "api", "mode": ")") + mode + "\"}"), 0);
    for (const Case& c : Cases()) {
      auto found = expected.find(c.name);
      if (found == expected.end())
        continue;
      SCOPED_TRACE(std::string(c.name) + " / " + mode);
      MessageRecorder window;
      const Posted* posted = Run(c, window);
      ASSERT_NE(posted, nullptr);
      // Picks the column for the current fault. For the song info, for example, bad_json wants
      // kResultSongInfoUnreadable, while reset gives -1 and so takes the range check below.
      const int want = std::string(mode) == "bad_json" ? found->second.badJson : found->second.network;
      if (want == -1) {
        // The network library's code for a refused connection, not one of the client's own.
        EXPECT_GT(ResultOf(*posted), 0);
        EXPECT_LT(ResultOf(*posted), 1000);
      } else {
        EXPECT_EQ(ResultOf(*posted), want);
      }
      if (c.message == WM_PROTOCOL_SONG_INFO) {
        // A failed request still names the song it was sent for, so the receiver can tell which
        // one failed, but it brings no file ids.
        const ProtocolSongInfo& info = posted->As<ProtocolSongInfo>();
        EXPECT_EQ(info.m_strCantixMid, L"000vcDemo0001A");
        EXPECT_TRUE(info.strAccompanyFileMid.IsEmpty());
      }
      if (c.message == WM_PROTOCOL_CDN_INFO) {
        EXPECT_TRUE(posted->As<CdnInfo>().vecVctServer.empty());
      }
      if (c.message == WM_PROTOCOL_RANK) {
        // Without a readable reply the rank message carries no record at all, so a receiver has to
        // look at the code before it touches lParam.
        EXPECT_EQ(posted->lParam, 0);
      }
    }
  }
}

// The fault answers with code 1 and subcode -321, and the message must carry -321. It stays in
// force for the whole loop, which picks out the three cases checked here.
TEST_F(ProtocolRequestsTest, AnErrorCodeOfTheServiceGivesItsSubcode) {
  ASSERT_NE(service().AddFault(R"({"listener": "api", "mode": "reply", "code": 1, "subcode": -321})"), 0);
  for (const Case& c : Cases()) {
    if (c.message != WM_PROTOCOL_SONG_INFO && c.message != WM_PROTOCOL_CDN_INFO && c.message != WM_PROTOCOL_RANK)
      continue;
    SCOPED_TRACE(c.name);
    MessageRecorder window;
    const Posted* posted = Run(c, window);
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(posted->Code(), -321);
    if (c.message == WM_PROTOCOL_CDN_INFO) {
      const CdnInfo& cdn = posted->As<CdnInfo>();
      // The CDN record keeps both numbers, so the receiver can still see the code that the message
      // itself leaves out.
      EXPECT_EQ(cdn.iCode, 1);
      EXPECT_EQ(cdn.iSubCode, -321);
      EXPECT_TRUE(cdn.vecVctServer.empty());  // only the envelope
    }
  }
}

TEST_F(ProtocolRequestsTest, AWindowRegisteredTwiceGetsOneMessageAndTwoWindowsEachTheirOwnRecord) {
  MessageRecorder first, second;
  CProtocolGetSongInfo request;
  request.RegNotifyWnd(first.hwnd());
  request.RegNotifyWnd(first.hwnd());
  request.RegNotifyWnd(second.hwnd());
  ASSERT_NE(request.GetSongInfo(L"000vcDemo0001A", L"0"), 0);
  ASSERT_TRUE(PumpUntil([&] { return first.Count(WM_PROTOCOL_SONG_INFO) && second.Count(WM_PROTOCOL_SONG_INFO); }));
  // The wait above ends as soon as each window has one message. This extra time lets a second one
  // arrive, if there were any, before the counts are taken.
  PumpFor(100);
  EXPECT_EQ(first.Count(WM_PROTOCOL_SONG_INFO), 1);
  EXPECT_EQ(second.Count(WM_PROTOCOL_SONG_INFO), 1);
  // Two copies: each window freed its own (a shared pointer would have been freed twice).
  EXPECT_NE(first.Last(WM_PROTOCOL_SONG_INFO)->lParam, second.Last(WM_PROTOCOL_SONG_INFO)->lParam);
  // The request keeps a result of its own besides the posted copies, so it can be asked after the
  // windows have received theirs.
  EXPECT_EQ(request.GetLastSongInfo().strSongFileMid, L"vcS0001A");
}

// An HTTP refusal is reported as 1000000 plus the status, so 404 becomes 1000404 and cannot be
// mistaken for the network library's codes below 1000. The same number stands in the message and
// in the record.
TEST_F(ProtocolRequestsTest, ATrackRefusedWith404EndsWith1000404AndCarriesTheSong) {
  const std::string path = vocora::testing::MakeTempDir("track") + "/x.aac";
  MessageRecorder window;
  CProtocolGetCompete request;
  request.RegNotifyWnd(window.hwnd());
  // The download address holds a file id, not the song id, so the song has to be set separately
  // for the record to name it.
  request.SetMid(L"000vcDemo0001A");
  // The file name is the CDN prefix, the accompaniment's file id and the suffix joined together:
  // VA + vcA0001A + .aac.
  ASSERT_NE(service().AddFault(R"({"listener": "cdn1", "path": "/VAvcA0001A.aac", "mode": "status", "status": 404})"),
            0);
  ASSERT_NE(request.GetCompete(Url("cdn1") + L"/VAvcA0001A.aac", CStringW(win::Utf8ToWide(path).c_str()), 1, 1), 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_ACCOMPANY_DONE) > 0; }));
  const Posted* posted = window.Last(WM_PROTOCOL_ACCOMPANY_DONE);
  EXPECT_EQ(posted->Code(), 1000404);
  const DownloadCompeteInfo& info = posted->As<DownloadCompeteInfo>();
  EXPECT_EQ(info.m_nResult, 1000404);
  EXPECT_EQ(info.m_strMid, L"000vcDemo0001A");
  // The percentage is 100 although nothing was received: it marks the end, not success, which only
  // the result tells. No progress message comes before it.
  EXPECT_EQ(info.m_nPercent, 100);
  EXPECT_EQ(info.m_nFileSize, 0u);
  EXPECT_EQ(window.Count(WM_PROTOCOL_DOWNLOAD_PROGRESS), 0);
}

// Two downloads share one progress bar: kind 2, the singer's track, reports within 0 to 50 and
// kind 1, the accompaniment, within 50 to 100.
TEST_F(ProtocolRequestsTest, ATrackDownloadMapsItsProgressIntoItsHalfAndReportsTheServer) {
  const std::string folder = vocora::testing::MakeTempDir("track");
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    MessageRecorder window;
    CProtocolGetCompete request;
    request.RegNotifyWnd(window.hwnd());
    const std::wstring path = win::Utf8ToWide(folder + "/" + std::to_string(kind) + ".aac");
    ASSERT_NE(request.GetCompete(Url("cdn2") + L"/VAvcA0001A.aac", CStringW(path.c_str()), kind, 2), 0);
    // The kind chooses between the accompaniment and singer messages. The last argument of
    // GetCompete chooses the set: 2 gives the DONE2 messages, where the test above passed 1 and
    // waited for WM_PROTOCOL_ACCOMPANY_DONE.
    const UINT end = kind == 1 ? WM_PROTOCOL_ACCOMPANY_DONE2 : WM_PROTOCOL_SINGER_DONE2;
    ASSERT_TRUE(PumpUntil([&] { return window.Count(end) > 0; }));
    const DownloadCompeteInfo& info = window.Last(end)->As<DownloadCompeteInfo>();
    EXPECT_EQ(info.m_nResult, 0);
    EXPECT_EQ(info.m_nFileSize, 243271u);
    EXPECT_EQ(info.m_strServerIp, L"127.0.0.1");
    EXPECT_EQ(info.m_nServerPort, service().Port("cdn2"));
    // Starts below zero so that a first report of 0 passes. After that each percentage must be
    // higher than the one before, so a repeated value fails.
    int last = -1;
    for (const Posted& p : window.Of(WM_PROTOCOL_DOWNLOAD_PROGRESS)) {
      const int percent = p.As<DownloadProgressInfo>().m_nPercent;
      EXPECT_GT(percent, last);
      EXPECT_GE(percent, kind == 1 ? 50 : 0);
      EXPECT_LE(percent, kind == 1 ? 100 : 50);
      last = percent;
    }
  }
}

// Three requests, one message. The first succeeds; the second is started but finds no picture and
// ends without posting; the third is turned down at the call, which returns 0 because the address
// is not http.
TEST_F(ProtocolRequestsTest, AnAvatarIsPostedOnlyWhenItArrives) {
  const std::string folder = vocora::testing::MakeTempDir("head");
  MessageRecorder window;
  CProtocolGetUserPortrait request;
  request.RegNotifyWnd(window.hwnd());
  const std::wstring good = win::Utf8ToWide(folder + "/good.jpg");
  ASSERT_NE(request.GetPortrait(Url("img") + L"/head/vcUser0001/100?v=1", CStringW(good.c_str())), 0);
  const std::wstring missing = win::Utf8ToWide(folder + "/missing.jpg");
  ASSERT_NE(request.GetPortrait(Url("img") + L"/head/nobody/100?v=1", CStringW(missing.c_str())), 0);
  EXPECT_EQ(request.GetPortrait(L"file:///etc/passwd", missing.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_PORTRAIT) > 0; }));
  // The picture that exists may arrive first, so the test goes on pumping to give a message from
  // the failed request time to show up before counting.
  PumpFor(300);
  ASSERT_EQ(window.Count(WM_PROTOCOL_PORTRAIT), 1);
  EXPECT_EQ(window.Last(WM_PROTOCOL_PORTRAIT)->As<PortraitInfo>().m_strPath, CStringW(good.c_str()));
}

}  // namespace
}  // namespace songroad_test
