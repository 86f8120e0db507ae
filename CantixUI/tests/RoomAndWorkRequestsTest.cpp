// The client's requests for logs, works, live rooms, pictures and feedback against the local service stand-in:
// the exact query or body each one sends, what its reply posts, and what a misbehaving service gives.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <CantixCommon/Md5.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixHelpers.h>
#include <protocol/CGetLocalDns.h>
#include <protocol/CProtocolDownloadAudioCover.h>
#include <protocol/CProtocolDownloadOutput.h>
#include <protocol/CProtocolFeedBack.h>
#include <protocol/CProtocolGetOBSUrl.h>
#include <protocol/CProtocolGetOutputInfo.h>
#include <protocol/CProtocolGetRoomInfo.h>
#include <protocol/CProtocolHeartBeat.h>
#include <protocol/CProtocolLiveRoomDeviceSwitch.h>
#include <protocol/CProtocolLiveRoomKickRetry.h>
#include <protocol/CProtocolLiveShowRoomSong.h>
#include <protocol/CProtocolNotifyExitAVRoom.h>
#include <protocol/CProtocolPlayOutputCount.h>
#include <protocol/CProtocolPreUploadImage.h>
#include <protocol/CProtocolUploadImage.h>
#include <protocol/CProtocolUploadLogs.h>
#include <protocol/ProtocolRecords.h>

#include <win/text.h>

#include "SongRoadSupport.h"
#include "testing/TestHome.h"

namespace songroad_test {
namespace {

// The work that the request cases name. kShareVideo is the one whose detail reply must carry both
// a play address and a video address.
const char kShareAudio[] = "S00000000000000A1";
const char kShareVideo[] = "S00000000000000B2";
// What the client puts at the end of its GET queries. The POST targets in the table end without
// it, so it is added case by case and not by the comparison.
const std::string kTail = "&outCharset=utf-8&format=json";

// Takes UTF-8 and goes through c_str(), so text after a NUL byte would be lost. N is the way back,
// with the same limit.
CStringW W(const std::string& text) {
  return CStringW(win::Utf8ToWide(text).c_str());
}

std::string N(const CStringW& text) {
  return win::WideToUtf8(text.GetString());
}

// Returns the path even when the file could not be opened, so that a call can stand inside a
// request's argument; the failed expectation is then followed by whatever the request makes of a
// missing file. An existing file is replaced, which lets the loops below use one name for every
// round.
std::string WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr) << path;
  if (file) {
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
  return path;
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[16];
  // The digest buffer stands between the data and its length in this call.
  melodex::Md5Digest(bytes.data(), digest, bytes.size());
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // The bytes must stay unsigned: 0xC9 gives the indexes 12 and 9 ("c9"), while a signed value
  // would shift to a negative index. The high half comes first and the letters are lower case, as
  // the service's queries have them.
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// Used on both sides of the cookie comparison, so that a blank at the end of either header does
// not count as a difference.
std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// Bytes that are not text, so that a Base64 or form-encoding slip shows.
std::string Binary(size_t n) {
  std::string bytes(n, '\0');
  // The values start 7, 138, 13. As 131 is odd, each run of 256 bytes holds every byte value once,
  // NUL and those above 0x7F included. The result depends on n alone, so a case can write
  // Binary(3000) to a file and later compute the expected digest from a second call.
  for (size_t i = 0; i < n; ++i)
    bytes[i] = char((i * 131 + 7) & 0xff);
  return bytes;
}

// Adds a folder of its own to the service fixture, for the files that the upload and download
// cases need, and a strict way to pick one logged request.
class RoomAndWorkRequestsTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The base part has to be called here, because this override replaces it.
    ServiceTest::SetUp();
    folder_ = vocora::testing::MakeTempDir("rooms");
  }

  // The single request of `path` since the mark.
  Json::Value Only(const std::string& path) {
    Json::Value log = Requests(path);
    // An expectation and not an assertion, since gtest's ASSERT macros need a function that
    // returns nothing. With no request the caller gets a null value, whose fields read as empty
    // text, so its checks fail one by one instead of crashing; with several it gets the first.
    EXPECT_EQ(log.size(), 1u) << path;
    return log.size() ? log[0] : Json::Value();
  }

  std::string folder_;
};

// ---- what goes out -------------------------------------------------------------------------------------------

struct SendCase {
  // One row of the table: how to send a request and what the log must then hold. The name is for
  // the failure trace; the path is what the log is searched by, without the query.
  const char* name;
  const char* path;
  const char* method;
  // Sends with the window registered; returns what keeps the request alive (and the task handle in `task`).
  std::function<std::shared_ptr<void>(HWND, const std::string& folder, int& task)> send;
  // GET: the target after the path. POST: the target, then the form fields expected in the body.
  std::function<std::string(const std::string& tokens)> target;
  // Empty for GET. Just the fields listed here are compared; a field the service does not know
  // shows up through the entry's unknown_keys.
  std::map<std::string, std::string> form;
};

// The window is registered before the caller sends, so that the reply has somewhere to go. The
// shared pointer converts to shared_ptr<void> and still destroys the object as its real type,
// which lets one list keep requests of different classes.
template <class Request>
std::shared_ptr<Request> Make(HWND window) {
  auto request = std::make_shared<Request>();
  request->RegNotifyWnd(window);
  return request;
}

// The expected targets are functions of the token text because that text is known only when the
// check runs. They are written out in full, in the order the client sends the parameters, so a new
// or moved parameter has to be changed here too.
std::vector<SendCase> SendCases() {
  return {
      {"work detail", "/fcgi-bin/fcg_work_detail", "GET",
       [](HWND w, const std::string&, int& task) {
         auto r = Make<CProtocolGetOutputInfo>(w);
         task = r->GetOutputInfo(W(kShareAudio));
         return r;
       },
       [](const std::string& t) { return "?" + t + "&shareid=" + kShareAudio + kTail; }, {}},
      {"room information", "/fcgi-bin/fcg_room_info", "GET",
       [](HWND w, const std::string&, int& task) {
         auto r = Make<CProtocolGetRoomInfo>(w);
         // A room id with separators in it: it must arrive as one value, "&" as %26 and "=" as
         // %3D, and not as a second parameter x.
         task = r->GetRoomInfo(L"R100&x=1");
         return r;
       },
       [](const std::string& t) { return "?" + t + "&roomid=R100%26x%3D1" + kTail; }, {}},
      {"kick retry", "/fcgi-bin/fcg_room_kick_retry", "GET",
       [](HWND w, const std::string&, int& task) {
         auto r = Make<CProtocolLiveRoomKickRetry>(w);
         // The caller gives a room and an anchor; the uid and key in the expected query are added
         // by the request itself.
         task = r->GetRoomInfo(L"R100", L"A7");
         return r;
       },
       [](const std::string& t) {
         return "?" + t + "&roomid=R100&anchorid=A7&uid=vcUser0001&key=vcWebKey0001" + kTail;
       },
       {}},
      {"current song", "/fcgi-bin/fcg_room_song", "GET",
       [](HWND w, const std::string&, int& task) {
         auto r = Make<CProtocolLiveShowRoomSong>(w);
         task = r->GetCurSong(L"SH1", L"R100");
         return r;
       },
       [](const std::string& t) { return "?" + t + "&method=get_cur_song&show_id=SH1&room_id=R100" + kTail; }, {}},
      {"operate song", "/fcgi-bin/fcg_room_song", "GET",
       [](HWND w, const std::string&, int& task) {
         auto r = Make<CProtocolLiveShowRoomSong>(w);
         // OperateCurSong needs the method set first: on a request without it the call returns 0
         // and sends nothing, as the audience's attempt further down shows. GetCurSong above goes
         // out as get_cur_song without this step.
         r->SetMethod(L"op_song");
         // The distinct numbers show which argument lands where: 1 is the state, 11 req_ts, 22
         // video_ts and 33 banzou_ts.
         task = r->OperateCurSong(L"SH1", L"R100", L"000vcDemo0001A", L"1", L"11", L"22", L"33");
         return r;
       },
       [](const std::string& t) {
         return "?" + t +
                "&method=op_song&show_id=SH1&room_id=R100&song_id=000vcDemo0001A&state=1&req_ts=11&video_ts=22&"
                "banzou_ts=33" +
                kTail;
       },
       {}},
      {"heartbeat", "/fcgi-bin/fcg_room_heartbeat", "GET",
       [](HWND w, const std::string&, int& task) {
         auto r = Make<CProtocolHeartBeat>(w);
         task = r->SendHeartBeat(L"R100");
         return r;
       },
       [](const std::string& t) { return "?" + t + "&roomid=R100&type=0&visitor=1" + kTail; }, {}},
      {"device switch", "/fcgi-bin/fcg_room_device_switch", "GET",
       [](HWND w, const std::string&, int& task) {
         auto r = Make<CProtocolLiveRoomDeviceSwitch>(w);
         task = r->GetUserFinance(L"R100", L"A7");
         return r;
       },
       [](const std::string& t) { return "?" + t + "&roomid=R100&anchorid=A7&ispc=1" + kTail; }, {}},
      {"exit AV room", "/fcgi-bin/fcg_room_exit_av", "GET",
       [](HWND w, const std::string&, int& task) {
         auto r = Make<CProtocolNotifyExitAVRoom>(w);
         task = r->SendNotifyExitAVRoom(L"R100", L"A7");
         return r;
       },
       [](const std::string& t) { return "?" + t + "&roomid=R100&anchorid=A7" + kTail; }, {}},
      {"push address", "/fcgi-bin/fcg_room_push_url", "GET",
       [](HWND w, const std::string&, int& task) {
         auto r = Make<CProtocolGetOBSUrl>(w);
         task = r->GetUserFinance(L"R100");
         return r;
       },
       [](const std::string& t) { return "?" + t + "&roomid=R100" + kTail; }, {}},
      {"play count", "/fcgi-bin/fcg_work_play_count", "GET",
       [](HWND w, const std::string&, int& task) {
         auto r = Make<CProtocolPlayOutputCount>(w);
         task = r->SendPlayOutputCount(W(kShareAudio));
         return r;
       },
       [](const std::string& t) {
         return "?" + t + "&callback=jsoncallback&shareid=" + kShareAudio + "&ptime=10" + kTail;
       },
       {}},
      {"picture pre-upload", "/fcgi-bin/fcg_image", "GET",
       [](HWND w, const std::string& folder, int& task) {
         auto r = Make<CProtocolPreUploadImage>(w);
         // The request takes a local file and sends the MD5 of its bytes, not its name, so the
         // file has to be written before the call.
         task = r->GetSongInfo(W(WriteFile(folder + "/pre.jpg", "abc")));
         return r;
       },
       [](const std::string& t) { return "?" + t + "&method=preupload&img_md5=" + Md5Hex("abc") + kTail; }, {}},
      {"picture upload", "/fcgi-bin/fcg_image", "POST",
       [](HWND w, const std::string& folder, int& task) {
         auto r = Make<CProtocolUploadImage>(w);
         UploadResultInfo cover;
         // Goes out percent-encoded as img_url, next to the size and digest taken from the local
         // file.
         cover.strImgUrl = L"http://h/c.jpg";
         cover.strLocalFile = W(WriteFile(folder + "/cover.jpg", Binary(3000)));
         task = r->UploadImage(cover);
         return r;
       },
       [](const std::string& t) {
         return "?" + t + "&method=upload&file_size=3000&img_md5=" + Md5Hex(Binary(3000)) +
                "&img_url=http%3A%2F%2Fh%2Fc.jpg";
       },
       {}},
      {"feedback", "/fcgi-bin/fcg_feedback", "POST",
       [](HWND, const std::string&, int& task) {
         // The feedback request is a single shared object and gets no window here, so there is
         // nothing to keep alive and the returned pointer is empty. The text holds "&" and "=" to
         // show that the form encoding keeps each field whole.
         task = CProtocolFeedBack::GetInstance()->SendFeedback(L"A & B", L"唱得好=1&x");
         return std::shared_ptr<void>();
       },
       [](const std::string& t) { return "?" + t; }, {{"title", "A & B"}, {"content", "唱得好=1&x"}}},
      {"log upload", "/fcgi-bin/fcg_crash_report", "POST",
       [](HWND, const std::string& folder, int& task) {
         auto r = std::make_shared<CProtocolUploadLogs>();
         // The blank in the name must survive the form, and of the path only the last part is sent
         // as filename. The 1 selects the report type stuck_log.
         task = r->UploadVocoraLogs(W(WriteFile(folder + "/logs 1.zip", Binary(5000))), 1);
         return r;
       },
       [](const std::string& t) { return "?" + t; },
       {{"ReportType", "stuck_log"}, {"md5", Md5Hex(Binary(5000))}, {"filename", "logs 1.zip"}}},
  };
}

TEST_F(RoomAndWorkRequestsTest, EveryRequestSendsItsExactQueryOrBodyAndTheServiceKnowsItAll) {
  // Declared before the window and therefore destroyed after it: the request objects outlive the
  // window that their replies are posted to.
  std::vector<std::shared_ptr<void>> keep;
  // A room's window: the heartbeat's reply comes as 22831 with the heartbeat's record (the CDN information's
  // number), and may still be queued when the window goes.
  MessageRecorder window(true);
  for (const SendCase& c : SendCases()) {
    SCOPED_TRACE(c.name);
    // Each case counts from its own mark. Two rows share fcg_room_song and two share fcg_image, so
    // without it the second of a pair would find two requests where one is expected.
    Mark();
    int task = 0;
    keep.push_back(c.send(window.hwnd(), folder_, task));
    // A task number of 0 means that the request was not sent, and the wait below would then run to
    // its limit for nothing.
    ASSERT_NE(task, 0);
    ASSERT_TRUE(PumpUntil([&] { return Requests(c.path).size() == 1 && Requests(c.path)[0].isMember("bytes_sent"); }));
    const Json::Value entry = Only(c.path);
    EXPECT_EQ(entry["listener"].asString(), "api");
    EXPECT_EQ(entry["method"].asString(), c.method);
    // Compared as raw text, so the order of the parameters and their percent-encoding count as
    // well. For the AV room exit it is the path, "?", the tokens, "&roomid=R100&anchorid=A7" and
    // the common tail.
    EXPECT_EQ(entry["raw_path"].asString(), std::string(c.path) + c.target(Tokens()));
    EXPECT_EQ(TrimRight(entry["headers"]["Cookie"].asString()), TrimRight(CookieHeader()));
    EXPECT_FALSE(entry.isMember("unknown")) << entry.toStyledString();
    EXPECT_FALSE(entry.isMember("unknown_keys")) << entry["unknown_keys"].toStyledString();
    for (const auto& [key, value] : c.form)
      EXPECT_EQ(entry["form"][key].asString(), value) << key;
  }
  // Everything the client sent in this test, the reports included, went to a request the service has.
  Json::Value all = service().Requests(0);
  for (const Json::Value& entry : all)
    EXPECT_FALSE(entry.isMember("unknown")) << entry["raw_path"].asString();
}

TEST_F(RoomAndWorkRequestsTest, TheLogBundleArrivesWhole) {
  // Only 1 gives stuck_log. The 7 is here because a plain test for nonzero would pass the first
  // two rows and still be wrong.
  const struct {
    int stuck;
    const char* type;
  } cases[] = {{1, "stuck_log"}, {0, "sdk_log"}, {7, "sdk_log"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stuck);
    Mark();
    // The digit at the end makes 200001 bytes that differ from round to round, so a bundle stored
    // in an earlier round cannot pass for this one although the file name is the same.
    const std::string bytes = Binary(200000) + std::to_string(c.stuck);
    // Lives for one round, and the wait for the logged request ends before it is destroyed. No
    // window is registered: the outcome is read from the service's log.
    CProtocolUploadLogs upload;
    ASSERT_NE(upload.UploadVocoraLogs(W(WriteFile(folder_ + "/Vocora.zip", bytes)), c.stuck), 0);
    ASSERT_TRUE(PumpUntil([&] { return Requests("/fcgi-bin/fcg_crash_report").size() == 1; }));
    const Json::Value entry = Only("/fcgi-bin/fcg_crash_report");
    EXPECT_EQ(entry["form"]["ReportType"].asString(), c.type);
    EXPECT_TRUE(entry["md5_ok"].asBool());
    // Asserted, because the next line opens the file named here.
    ASSERT_TRUE(entry.isMember("stored"));
    EXPECT_EQ(ReadFile(entry["stored"].asString()), bytes);
    EXPECT_EQ(entry["form"]["filename"].asString(), "Vocora.zip");
  }
  // A bundle that cannot be read is refused at the call, with 0 in place of a task number.
  CProtocolUploadLogs upload;
  EXPECT_EQ(upload.UploadVocoraLogs(W(folder_ + "/missing.zip"), 0), 0);
}

TEST_F(RoomAndWorkRequestsTest, AnEmptyFeedbackTitleGoesOutAsTheDefaultInCodePage936) {
  // The body length below pins the encoding a second time: 8 bytes for "content=", 7 for "&title="
  // and 24 for each text (four characters, two bytes each, three signs a byte) make 63. In UTF-8,
  // at three bytes a character, it would be 87.
  ASSERT_NE(CProtocolFeedBack::GetInstance()->SendFeedback(L"", L"声音太小"), 0);
  ASSERT_TRUE(PumpUntil([&] { return Requests("/fcgi-bin/fcg_feedback").size() == 1; }));
  const Json::Value entry = Only("/fcgi-bin/fcg_feedback");
  // The stand-in reads the form as GBK: UTF-8 bytes would not come back as these characters.
  EXPECT_EQ(entry["form"]["title"].asString(), "用户反馈");
  EXPECT_EQ(entry["form"]["content"].asString(), "声音太小");
  // GBK: two bytes a character, percent-encoded ("用" is D3 C3).
  EXPECT_EQ(entry["body_bytes"].asInt(), int(std::string("content=%C9%F9%D2%F4%CC%AB%D0%A1&title=%D3%C3%BB%A7%B7%B4%C0%A1").size()));
  // An empty title is replaced by the default, but empty content is refused and nothing is sent.
  EXPECT_EQ(CProtocolFeedBack::GetInstance()->SendFeedback(L"t", L""), 0);
}

// ---- what comes back -----------------------------------------------------------------------------------------

TEST_F(RoomAndWorkRequestsTest, RoomCodesReachTheirMessagesAsText) {
  // Kept as text because the code is compared as text: it is pasted into the JSON setting for the
  // service and must come back in strCode unchanged.
  for (const char* code : {"-23225", "-23223", "0"}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(service().SetConfig(std::string(R"({"room_info_code": )") + code + "}"));
    // A new recorder each round, so that the wait cannot be satisfied by the message of the round
    // before.
    MessageRecorder window;
    CProtocolGetRoomInfo request;
    request.RegNotifyWnd(window.hwnd());
    ASSERT_NE(request.GetRoomInfo(L"R100"), 0);
    ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_GET_ROOMINFO) > 0; }));
    // The posted code is 0 even when the service refuses the room. Whoever handles this message
    // has to look at strCode to learn whether the room may be entered.
    EXPECT_EQ(window.Last(WM_PROTOCOL_GET_ROOMINFO)->Code(), 0);
    EXPECT_EQ(N(window.Last(WM_PROTOCOL_GET_ROOMINFO)->As<RoomCodeInfo>().strCode), code);
  }
  // The kick retry: the service asks twice to try again, then the room is free.
  ASSERT_TRUE(service().SetConfig(R"({"kick_retry_codes": [-23224, -23224, 0]})"));
  MessageRecorder window;
  CProtocolLiveRoomKickRetry retry;
  retry.RegNotifyWnd(window.hwnd());
  std::vector<std::string> codes;
  // Three rounds are expected: -23224, -23224, then 0, which leaves the loop. The limit of nine
  // keeps a service that never frees the room from looping forever; the comparison of the whole
  // list then fails.
  for (int i = 0; i < 9; ++i) {
    ASSERT_NE(retry.GetRoomInfo(L"R100", L"A7"), 0);
    // One recorder serves all the rounds here, so the count has to reach i + 1: the reply to this
    // call and not an earlier one.
    ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_ROOM_KICK_RETRY) == i + 1; }));
    codes.push_back(N(window.Last(WM_PROTOCOL_ROOM_KICK_RETRY)->As<RoomCodeInfo>().strCode));
    if (codes.back() != "-23224")
      break;
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"-23224", "-23224", "0"}));
}

TEST_F(RoomAndWorkRequestsTest, RoomRepliesAreReadIntoTheirRecords) {
  ASSERT_TRUE(service().SetConfig(R"({"heartbeat_interval": 45, "device_switch_status": 1})"));
  MessageRecorder window(true);
  CProtocolHeartBeat heartbeat;
  CProtocolLiveRoomDeviceSwitch deviceSwitch;
  CProtocolGetOBSUrl push;
  CProtocolLiveShowRoomSong anchor, audience;
  // The requests have different classes; their common base is enough to register the same window
  // for all of them.
  for (CProtocolSupportNotify* r : std::initializer_list<CProtocolSupportNotify*>{&heartbeat, &deviceSwitch, &push,
                                                                                 &anchor, &audience})
    r->RegNotifyWnd(window.hwnd());
  // Four requests are on their way together, and one wait collects their replies in whatever order
  // they come. The audience's request is held back, because it must read the song that the
  // anchor's request sets.
  ASSERT_NE(heartbeat.SendHeartBeat(L"R100"), 0);
  ASSERT_NE(deviceSwitch.GetUserFinance(L"R100", L"A7"), 0);
  ASSERT_NE(push.GetUserFinance(L"R100"), 0);
  anchor.SetMethod(L"op_song");
  ASSERT_NE(anchor.OperateCurSong(L"SH1", L"R100", L"000vcDemo0001A", L"2", L"1", L"1700000000123", L"456"), 0);
  ASSERT_TRUE(PumpUntil([&] {
    return window.Count(WM_PROTOCOL_HEARTBEAT) && window.Count(WM_PROTOCOL_DEVICE_SWITCH) &&
           window.Count(WM_PROTOCOL_OBS_URL) && window.Count(WM_PROTOCOL_ROOM_SONG);
  }));
  const HeartBeatInfo& beat = window.Last(WM_PROTOCOL_HEARTBEAT)->As<HeartBeatInfo>();
  EXPECT_EQ(beat.nInterval, 45);
  EXPECT_EQ(beat.bHasInterval, 1);
  EXPECT_EQ(window.Last(WM_PROTOCOL_DEVICE_SWITCH)->Code(), 0);
  EXPECT_EQ(window.Last(WM_PROTOCOL_DEVICE_SWITCH)->As<DeviceSwitchInfo>().nSwitchStatus, 1);
  const OBSUrlInfo& obs = window.Last(WM_PROTOCOL_OBS_URL)->As<OBSUrlInfo>();
  // Only the scheme is compared; the rest of the address is left to the service.
  EXPECT_EQ(obs.strUrl.Left(7), L"rtmp://");
  EXPECT_EQ(obs.strCode, L"vocora-demo-R100");

  // The anchor set the song; the audience reads it back through the request's own record.
  ASSERT_NE(audience.GetCurSong(L"SH1", L"R100"), 0);
  // Anchor and audience post the same message to the same window. The first was the anchor's, so
  // the second is the audience's.
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_ROOM_SONG) == 2; }));
  const Posted* posted = window.Last(WM_PROTOCOL_ROOM_SONG);
  // This message differs from the others: lParam carries the result, and wParam points at the
  // record inside the request object instead of a record made for the message. The request
  // therefore has to live until the message has been handled.
  EXPECT_EQ(posted->lParam, 0);
  EXPECT_EQ(reinterpret_cast<const RoomSongInfo*>(posted->wParam), &audience.GetRoomSongInfo());
  const RoomSongInfo& song = audience.GetRoomSongInfo();
  EXPECT_EQ(song.nResult, 0);
  EXPECT_EQ(song.state, 2);
  EXPECT_EQ(song.strSongid, L"000vcDemo0001A");
  EXPECT_EQ(song.strMid, L"000vcDemo0001A");
  // Too large for 32 bits, so a narrower field or conversion on the way would show here.
  EXPECT_EQ(song.videotimetamp, 1700000000123);
  EXPECT_EQ(song.banzoutimestamp, 456);
  EXPECT_FALSE(song.strSongname.IsEmpty());
  EXPECT_EQ(song.songtype, 1);
  EXPECT_EQ(song.GetPlayId(), L"000vcDemo0001A");
  // The audience cannot operate the song.
  EXPECT_EQ(audience.OperateCurSong(L"SH1", L"R100", L"x", L"1", L"1", L"1", L"1"), 0);
}

TEST_F(RoomAndWorkRequestsTest, APictureIsUploadedOnceAndThenKnown) {
  const std::string bytes = Binary(4096);
  const CStringW file = W(WriteFile(folder_ + "/cover.jpg", bytes));
  MessageRecorder window;
  CProtocolPreUploadImage pre;
  CProtocolUploadImage upload;
  pre.RegNotifyWnd(window.hwnd());
  upload.RegNotifyWnd(window.hwnd());
  ASSERT_NE(pre.GetSongInfo(file), 0);
  // Both requests post the same message, so they run one after the other and the growing count
  // tells whose reply has come: 1 for the first question, 2 for the upload, 3 for the second
  // question.
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_IMAGE) == 1; }));
  // 0 is the answer for a picture the service does not have yet; after the upload the same
  // question gives 1 and the picture's address.
  EXPECT_EQ(window.Last(WM_PROTOCOL_IMAGE)->As<UploadResultInfo>().nNumber, 0);

  UploadResultInfo cover;
  cover.strTitle = L"My cover";
  cover.strLocalFile = file;
  ASSERT_NE(upload.UploadImage(cover), 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_IMAGE) == 2; }));
  EXPECT_EQ(window.Last(WM_PROTOCOL_IMAGE)->Code(), 0);
  // A copy, since its address is compared again after a further message has been recorded.
  const UploadResultInfo uploaded = window.Last(WM_PROTOCOL_IMAGE)->As<UploadResultInfo>();
  // The stored name is the digest of the content, which is how the later question can find the
  // picture by its MD5 alone.
  EXPECT_EQ(N(uploaded.strImgUrl), service().Url("img") + "/upload/" + Md5Hex(bytes) + ".jpg");
  EXPECT_EQ(uploaded.strTitle, L"My cover");

  ASSERT_NE(pre.GetSongInfo(file), 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_IMAGE) == 3; }));
  const UploadResultInfo& known = window.Last(WM_PROTOCOL_IMAGE)->As<UploadResultInfo>();
  EXPECT_EQ(known.nNumber, 1);
  EXPECT_EQ(known.strImgUrl, uploaded.strImgUrl);
  // The answer does not name the local file, so a receiver that needs the path has to remember it.
  // The request keeps the same answer for GetResult.
  EXPECT_TRUE(known.strLocalFile.IsEmpty());
  EXPECT_EQ(pre.GetResult().nNumber, 1);
}

TEST_F(RoomAndWorkRequestsTest, AWorkWithBothUrlsIsFetchedFromItsVideoUrlIntoTheTemporaryFolder) {
  MessageRecorder window;
  CProtocolGetOutputInfo detail;
  detail.RegNotifyWnd(window.hwnd());
  ASSERT_NE(detail.GetOutputInfo(W(kShareVideo)), 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_OUTPUT_INFO) > 0; }));
  ASSERT_EQ(window.Last(WM_PROTOCOL_OUTPUT_INFO)->Code(), 0);
  const OutputInfo info = window.Last(WM_PROTOCOL_OUTPUT_INFO)->As<OutputInfo>();
  EXPECT_EQ(info.nResult, 0);
  EXPECT_EQ(N(info.strShareId), kShareVideo);
  EXPECT_EQ(info.strUid, L"vcUser0002");
  EXPECT_EQ(info.strMid, L"000vcDemo0003C");
  EXPECT_EQ(info.strContent, L"短短的测试");
  EXPECT_FALSE(info.strName.IsEmpty());
  ASSERT_FALSE(info.strPlayUrl.IsEmpty());
  ASSERT_FALSE(info.strPlayUrlVedio.IsEmpty());
  // If the two addresses were equal, the check of the choice below would pass whichever one was
  // picked.
  ASSERT_NE(info.strPlayUrl, info.strPlayUrlVedio);

  const CStringW url = CProtocolDownloadOutput::PickOutputUrl(info.strPlayUrl, info.strPlayUrlVedio);
  EXPECT_EQ(url, info.strPlayUrlVedio);
  const CStringW path = CProtocolDownloadOutput::OutputFilePath(info.strShareId);
  // The share id is appended directly, so GetTempPath has to end with a separator. The name ends
  // in .aac even though the video address is the one fetched.
  EXPECT_EQ(path, CantixDataMgr::GetInstance()->GetTempPath() + W(kShareVideo) + L".aac");
  // An id that would lead out of the temporary folder gives an empty path.
  EXPECT_TRUE(CProtocolDownloadOutput::OutputFilePath(L"../x").IsEmpty());

  // From here on the log holds the download and not the detail request before it.
  Mark();
  CProtocolDownloadOutput download;
  download.RegNotifyWnd(window.hwnd());
  ASSERT_NE(download.DownLoadOutputFile(info.strShareId, url, path), 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_OUTPUT_DOWNLOAD) > 0; }));
  const Posted* end = window.Last(WM_PROTOCOL_OUTPUT_DOWNLOAD);
  EXPECT_EQ(end->Code(), 0);
  const OutputDownloadInfo& done = end->As<OutputDownloadInfo>();
  EXPECT_EQ(done.nResult, 0);
  EXPECT_EQ(N(done.strShareId), kShareVideo);
  EXPECT_EQ(done.strLocalFile, path);
  const std::string fetched = ReadFile(N(path));
  EXPECT_FALSE(fetched.empty());
  EXPECT_EQ(done.nFileSize, fetched.size());
  // The video address was the one fetched.
  const std::string videoPath = N(url).substr(service().Url("dl").size());
  // Taken without a path, since other requests may be logged in the same span; one matching entry
  // is enough.
  Json::Value log = Requests();
  bool videoFetched = false;
  for (const Json::Value& entry : log)
    videoFetched |= entry["listener"].asString() == "dl" && entry["raw_path"].asString() == videoPath;
  EXPECT_TRUE(videoFetched) << log.toStyledString();
  // Starts below 0 so that a first report of 0 percent passes. After that each percentage must be
  // higher than the one before; a repeated value fails.
  int last = -1;
  for (const Posted& p : window.Of(WM_PROTOCOL_DOWNLOAD_PROGRESS)) {
    EXPECT_GT(p.As<DownloadProgressInfo>().m_nPercent, last);
    last = p.As<DownloadProgressInfo>().m_nPercent;
  }
}

// ---- when the service misbehaves ------------------------------------------------------------------------------

// The requests that post a result, each with its message and how to read the result from what it posted.
struct ResultCase {
  // One row for the fault test. Unlike the table above, the task number is returned and the
  // request object goes into the caller's list, which must hold it until its message has come.
  const char* name;
  UINT message;
  std::function<int(HWND, std::vector<std::shared_ptr<void>>&)> send;
  // Needed because the result does not travel the same way everywhere: most messages give it
  // through Code(), the current song in lParam.
  std::function<int(const Posted&)> result;
  int unreadable;  // the result for a reply that is not JSON
};

// The folder is copied into the pre-upload row, so the table does not depend on the caller's
// string.
std::vector<ResultCase> ResultCases(const std::string& folder) {
  auto code = [](const Posted& p) { return p.Code(); };
  return {
      {"work detail", WM_PROTOCOL_OUTPUT_INFO,
       [](HWND w, auto& keep) {
         auto r = Make<CProtocolGetOutputInfo>(w);
         keep.push_back(r);
         return r->GetOutputInfo(W(kShareAudio));
       },
       code, kResultOutputInfoUnreadable},
      {"room information", WM_PROTOCOL_GET_ROOMINFO,
       [](HWND w, auto& keep) {
         auto r = Make<CProtocolGetRoomInfo>(w);
         keep.push_back(r);
         return r->GetRoomInfo(L"R100");
       },
       code, kResultRoomUnreadable},
      {"current song", WM_PROTOCOL_ROOM_SONG,
       [](HWND w, auto& keep) {
         auto r = Make<CProtocolLiveShowRoomSong>(w);
         keep.push_back(r);
         return r->GetCurSong(L"SH1", L"R100");
       },
       [](const Posted& p) { return int(p.lParam); }, kResultRoomUnreadable},
      {"heartbeat", WM_PROTOCOL_HEARTBEAT,
       [](HWND w, auto& keep) {
         auto r = Make<CProtocolHeartBeat>(w);
         keep.push_back(r);
         return r->SendHeartBeat(L"R100");
       },
       code, kResultRoomUnreadable},
      {"device switch", WM_PROTOCOL_DEVICE_SWITCH,
       [](HWND w, auto& keep) {
         auto r = Make<CProtocolLiveRoomDeviceSwitch>(w);
         keep.push_back(r);
         return r->GetUserFinance(L"R100", L"A7");
       },
       code, kResultRoomUnreadable},
      {"push address", WM_PROTOCOL_OBS_URL,
       [](HWND w, auto& keep) {
         auto r = Make<CProtocolGetOBSUrl>(w);
         keep.push_back(r);
         return r->GetUserFinance(L"R100");
       },
       code, kResultRoomUnreadable},
      {"picture pre-upload", WM_PROTOCOL_IMAGE,
       [folder](HWND w, auto& keep) {
         auto r = Make<CProtocolPreUploadImage>(w);
         keep.push_back(r);
         return r->GetSongInfo(W(WriteFile(folder + "/p.jpg", "xyz")));
       },
       code, kResultImageUnreadable},
  };
}

TEST_F(RoomAndWorkRequestsTest, AMisbehavingServiceGivesEachRequestItsCode) {
  const struct {
    const char* rule;
    const char* name;
  } faults[] = {
      {R"({"listener": "api", "mode": "bad_json"})", "not JSON"},
      {R"({"listener": "api", "mode": "reply", "code": 1, "subcode": -321})", "error code"},
      {R"({"listener": "api", "mode": "reset"})", "connection reset"},
  };
  for (const auto& fault : faults) {
    // One fault at a time: a rule left from the previous round could answer in place of the new
    // one.
    service().ClearFaults();
    ASSERT_NE(service().AddFault(fault.rule), 0);
    for (const ResultCase& c : ResultCases(folder_)) {
      SCOPED_TRACE(std::string(c.name) + " / " + fault.name);
      // New for each request, so any message of the awaited kind belongs to this case.
      MessageRecorder window(true);
      std::vector<std::shared_ptr<void>> keep;
      ASSERT_NE(c.send(window.hwnd(), keep), 0);
      ASSERT_TRUE(PumpUntil([&] { return window.Count(c.message) > 0; }));
      // For the error code reply the numbers differ by request: room information takes the code,
      // 1, as text, and the others post the subcode, -321.
      const int result = c.result(*window.Last(c.message));
      if (std::string(fault.name) == "not JSON") {
        EXPECT_EQ(result, c.unreadable);
      } else if (std::string(fault.name) == "error code") {
        // Room codes travel as text; the rest give the subcode.
        if (c.message == WM_PROTOCOL_GET_ROOMINFO)
          EXPECT_EQ(window.Last(c.message)->As<RoomCodeInfo>().strCode, L"1");
        else
          EXPECT_EQ(result, -321);
      } else {
        // The network library's own code for a cut connection.
        EXPECT_GT(result, 0);
        // The exact number is left open; the range 1 to 999 keeps it apart from the negative
        // service codes and from 1000404, which the failed download below gives.
        EXPECT_LT(result, 1000);
      }
    }
  }
  // A failed work download and a refused share id.
  service().ClearFaults();
  MessageRecorder window;
  CProtocolDownloadOutput download;
  download.RegNotifyWnd(window.hwnd());
  ASSERT_NE(download.DownLoadOutputFile(W(kShareAudio), W(service().Url("dl") + "/works/none.aac"),
                                        W(folder_ + "/none.aac")),
            0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_OUTPUT_DOWNLOAD) > 0; }));
  EXPECT_EQ(window.Last(WM_PROTOCOL_OUTPUT_DOWNLOAD)->Code(), 1000404);
  CProtocolGetOutputInfo detail;
  // Both ids are refused before anything is sent. A share id with separators is not encoded and
  // passed on, as the room id in the first table is.
  EXPECT_EQ(detail.GetOutputInfo(L""), 0);
  EXPECT_EQ(detail.GetOutputInfo(L"a&b=c"), 0);
  CProtocolDownloadAudioCover cover;
  // An address that names a local file is refused as a cover source.
  EXPECT_EQ(cover.DownloadAudioCover(L"file:///etc/passwd", W(folder_ + "/c.jpg")), 0);
}

// ---- the local DNS helper (no service request) ------------------------------------------------------------------

TEST(LocalDns, TheFirstNumericNameServerOfTheResolverFileIsTaken) {
  const std::string folder = vocora::testing::MakeTempDir("dns");
  // First row: of two numeric servers the first wins. Second: a host name is passed over, and
  // leading blanks, extra blanks and the trailing comment do not disturb the address after it.
  // Third: text stuck to an address makes it no address, and a line without a value counts for
  // nothing. Without a usable line the answer is empty.
  const struct {
    const char* file;
    const char* want;
  } cases[] = {
      {"# comment\nsearch example\nnameserver 192.0.2.53\nnameserver 192.0.2.54\n", "192.0.2.53"},
      {"nameserver dns.example\n  nameserver   2001:db8::1  # v6\n", "2001:db8::1"},
      {"nameserver 1.2.3.4;rm -rf /\nnameserver\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The same file is rewritten for every row.
    EXPECT_EQ(N(CGetLocalDns::ReadNameServer(W(WriteFile(folder + "/resolv.conf", c.file)))), c.want);
  }
  // A file that cannot be opened gives the same empty answer as one without a server.
  EXPECT_TRUE(CGetLocalDns::ReadNameServer(W(folder + "/missing.conf")).IsEmpty());

  // The lookup of this machine's resolver lands where the download reports read it.
  CGetLocalDns* dns = CGetLocalDns::GetInstance();
  EXPECT_NE(dns->Create(HWND_MESSAGE), nullptr);
  // A second Create returns the window that already exists.
  EXPECT_EQ(dns->Create(HWND_MESSAGE), dns->m_hWnd);
  // The outcome depends on the machine, so the expected value is read from its real resolver file
  // by the function checked above. Without a numeric server there, GetLocalDns has to report FALSE
  // and nothing stored is checked.
  const CStringW system = CGetLocalDns::ReadNameServer(CGetLocalDns::kResolverFile);
  EXPECT_EQ(dns->GetLocalDns(), system.IsEmpty() ? FALSE : TRUE);
  if (!system.IsEmpty()) {
    CString ip, stored;
    // The second value is the name server that the lookup stored; the first is not checked here.
    ReadClientIpConfig(ip, stored);
    EXPECT_EQ(stored, system);
  }
}

}  // namespace
}  // namespace songroad_test
