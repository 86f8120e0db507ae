/*
 * Runs ServiceStandIn, a helper service with its own process, and checks it from outside: its
 * listeners over loopback HTTP, its control port, the settings seeded into the client's ConfigInfo
 * store, and the songs and reports it generates or decodes. Tests that need the network call Start
 * first, send requests through Http and compare the log that Requests returns. The lyric and note
 * tests never call Start; they feed the catalogue through the client's own decoding steps. The
 * settings store is one shared instance for the whole process, so values written by one test can
 * be seen by the next.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <win/text.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include <BemoAudioBase/NoteFile.h>
#include <CXProtocol/CProtocolCgiBase.h>

#include <CantixCommon/Base64.h>
#include <CantixCommon/Compression.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Markup.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>
#include <CantixCommon/ZrcParser.h>

#include "testing/TestHome.h"
#include "testing/service/ServiceStandIn.h"

namespace vocora::testing::service {
namespace {

using namespace vocora::service;

std::string Narrow(const wchar_t* text) {
  return win::WideToUtf8(text);
}

// Reads the state letter of /proc/<pid>/stat. The program name stands in parentheses and may hold
// a ')' itself, so the last one is searched and two characters are skipped: "42 (python3) Z 1"
// gives "Z". A file that cannot be opened leaves the text empty, and that case is decided before
// any position is computed.
bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Gone, or a zombie its reaper has not collected yet.
  return text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z";
}

TEST(ServiceStandIn, StartsAndStopsWithinTwoSecondsAndLeavesNoProcess) {
  // The clock starts before the constructor, so the two seconds cover setup, start, the checks in
  // between and the stop.
  const auto start = std::chrono::steady_clock::now();
  ServiceStandIn service;
  ASSERT_TRUE(service.Start());
  Json::Value ports;
  std::ifstream in(service.dir() + "/ports.json");
  in >> ports;
  const pid_t pid = ports["pid"].asInt();
  // A missing "pid" member reads as 0, and 0 or a negative number would not name a single process.
  ASSERT_GT(pid, 0);
  // Seen alive first, so that the same check after Stop proves a change and not merely a wrong
  // pid.
  EXPECT_FALSE(ProcessGone(pid));
  for (const char* name : {"api", "img", "dl", "cdn1", "cdn2", "cdn3", "upload1", "upload2", "control"})
    EXPECT_NE(service.Port(name), 0) << name;
  service.Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_TRUE(ProcessGone(pid));
  // Status 0 stands for no HTTP reply. The port number is still known after Stop, but nothing may
  // answer there.
  EXPECT_EQ(LoopbackHttp(service.ports().Port("api"), "GET", "/").status, 0);
}

// Compares both ways: each entry of kServiceRequests must be answered, and the list the service
// reports must hold exactly the same names, so an extra one fails as well as a missing one.
TEST(ServiceStandIn, ServesEveryRequestOfTheNamesHeaderAndNoOther) {
  ServiceStandIn service;
  ASSERT_TRUE(service.Start());
  // A set, so two entries with the same method and path count once here, while each still makes
  // its own line in the request log.
  std::set<std::string> named;
  for (const ServiceRequest& request : kServiceRequests) {
    const std::string method = request.post ? "POST" : "GET";
    const std::string path = Narrow(request.path);
    named.insert(method + " " + path);
    // Every base of a request is a host of the api listener once seeded.
    EXPECT_TRUE(request.base == &kCgiBase || request.base == &kReportBase || request.base == &kStatBase ||
                request.base == &kTalloBase)
        << path;
    HttpReply reply =
        service.Http("api", method, path + "?g_tk_openkey=1&outCharset=utf-8&format=json", request.post ? "a=1" : "");
    EXPECT_EQ(reply.status, 200) << method << " " << path;
  }
  Json::Value log = service.Requests();
  ASSERT_EQ(log.size(), std::size(kServiceRequests));
  // A 200 alone is not enough: the log entry must also be free of the "unknown" mark.
  for (const Json::Value& entry : log)
    EXPECT_FALSE(entry.isMember("unknown")) << entry["path"].asString();

  HttpReply cgis = service.Http("control", "GET", "/_control/cgis");
  Json::Value served;
  std::istringstream(cgis.body) >> served;
  // Names have the form of the set above, method, space, path, such as "GET /x", which lets the
  // two sets be compared directly.
  std::set<std::string> listed;
  for (const Json::Value& name : served["cgis"])
    listed.insert(name.asString());
  EXPECT_EQ(listed, named);
}

// Compares with the built-in values, so it needs a store in which none of these settings has been
// set.
TEST(ServiceStandIn, BuiltInHostsStayOnTheMachineUntilSet) {
  for (const ServerSetting& setting : kServerSettings) {
    const std::wstring value = GetServerSetting(setting);
    EXPECT_EQ(value, setting.builtIn);
    const std::string host = Narrow(setting.builtIn);
    // The two port settings hold no host name, so only their built-in value is checked. Making one
    // side a std::wstring compares the text of the keys, not pointers.
    if (setting.key != std::wstring(kUploadPort.key) && setting.key != std::wstring(kMailPort.key)) {
      EXPECT_NE(host.find(".vocora.invalid"), std::string::npos) << host;
    }
  }
  EXPECT_EQ(GetServerSettingPort(kUploadPort), 80);
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  ASSERT_NE(store, nullptr);
  // Text that is no number falls back to the built-in port 80, while "8081" is taken as it stands.
  store->SetString(kServerDomain, kUploadPort.key, L"not a port");
  EXPECT_EQ(GetServerSettingPort(kUploadPort), 80);
  store->SetString(kServerDomain, kUploadPort.key, L"8081");
  EXPECT_EQ(GetServerSettingPort(kUploadPort), 8081);
  // An empty value counts as not set and gives the built-in one again.
  store->SetString(kServerDomain, kImageBase.key, L"");
  EXPECT_EQ(GetServerSetting(kImageBase), kImageBase.builtIn);
  // The store outlives this test, so both keys are removed to bring the built-in values back for
  // whatever runs later in the process.
  store->DeleteKey(kServerDomain, kUploadPort.key);
  store->DeleteKey(kServerDomain, kImageBase.key);
}

TEST(ServiceStandIn, SeedPointsTheClientAtTheStandIn) {
  ServiceStandIn service;
  ASSERT_TRUE(service.Start());
  std::string error;
  SeedOptions options;
  options.lastLoginUid = L"vcUser0001";
  options.cdnInfo = true;
  ASSERT_TRUE(SeedClientConfig(service.ports(), options, &error)) << error;

  const std::wstring api = win::Utf8ToWide(service.Url("api"));
  EXPECT_EQ(GetServerSetting(kCgiBase), api);
  EXPECT_EQ(GetServerSetting(kReportBase), api);
  // The download base is seeded with a slash at its end, the image and cgi bases without one.
  EXPECT_EQ(GetServerSetting(kDownloadBase), win::Utf8ToWide(service.Url("dl") + "/"));
  EXPECT_EQ(GetServerSetting(kImageBase), win::Utf8ToWide(service.Url("img")));
  EXPECT_EQ(GetServerSetting(kUploadHost), L"127.0.0.1");
  EXPECT_EQ(GetServerSettingPort(kUploadPort), service.Port("upload1"));
  // The mail host is not seeded and keeps its built-in value.
  EXPECT_EQ(GetServerSetting(kMailHost), kMailHost.builtIn);
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  int seconds = 0;
  ASSERT_TRUE(store->GetInt(kServerDomain, kUploadConnectTimeOut, &seconds));
  EXPECT_EQ(seconds, 3);
  // GetString hands out a string that goes back through FreeString, so the pointer is reused for
  // the next value only after the first was released.
  wchar_t* text = nullptr;
  ASSERT_TRUE(store->GetString(L"LastLogin_", L"LastLoginUid", &text));
  EXPECT_STREQ(text, L"vcUser0001");
  store->FreeString(text);

  // The CDN record as the CDN keeper reads it.
  ASSERT_TRUE(store->GetString(L"CDN_", L"CdnInfo", &text));
  CMarkup cdn;
  ASSERT_TRUE(cdn.SetDoc(text));
  store->FreeString(text);
  ASSERT_TRUE(cdn.FindElem(L"CdnInfo"));
  cdn.IntoElem();
  // FindElem searches on from the current element, so these reads also fix the order of the
  // record: the final host, the three servers, then the key.
  ASSERT_TRUE(cdn.FindElem(L"FinalHost"));
  EXPECT_EQ(cdn.GetData(), win::Utf8ToWide(service.Url("cdn1") + "/"));
  int servers = 0;
  while (cdn.FindElem(L"VctServer"))
    ++servers;
  EXPECT_EQ(servers, 3);
  ASSERT_TRUE(cdn.FindElem(L"VKey"));
  EXPECT_EQ(cdn.GetData(), win::Utf8ToWide(service.vkey()));

  // The server configuration file: the version first, then the service's domains.
  CMarkup nimbo;
  ASSERT_TRUE(
      nimbo.Load((std::wstring(melodex::GetAppUserDataFolder().GetString()) + L"CantixNimboDataInfo.xml").c_str()));
  ASSERT_TRUE(nimbo.FindElem(L"NimboConfigInfo"));
  nimbo.IntoElem();
  // This takes the first domain, which must be the version; the loop below goes on from the one
  // after it.
  ASSERT_TRUE(nimbo.FindElem(L"NimboConfigInfoDomain"));
  EXPECT_EQ(nimbo.GetAttrib(L"nimboDomainName"), L"VocoraVersion");
  std::wstring backup;
  while (nimbo.FindElem(L"NimboConfigInfoDomain")) {
    if (nimbo.GetAttrib(L"nimboDomainName") != L"Upload")
      continue;
    // Each step into a domain is paired with a step out. Without it the outer loop would go on
    // searching among the domain's own entries.
    nimbo.IntoElem();
    while (nimbo.FindElem(L"NimboConfigData"))
      if (nimbo.GetAttrib(L"nimboKey") == L"BackupIp0")
        backup = nimbo.GetAttrib(L"nimboValue");
    nimbo.OutOfElem();
  }
  // If there is no Upload domain or no BackupIp0 in it, backup stays empty and this fails.
  EXPECT_EQ(backup, L"127.0.0.1:" + std::to_wstring(service.Port("upload2")));
}

// What the song download does with a lyric content: Base64, up to the first zero, hexadecimal to bytes, then the
// 11 bytes "[offset:0]\n" in front.
std::string LyricFileOf(const std::string& content) {
  std::vector<char> decoded(size_t(melodex::DecodeBase64_len(content)) + 1, 0);
  const int length = melodex::DecodeBase64(content, decoded.data());
  // A failed decode may give a negative length, which becomes an empty text here instead of a huge
  // size.
  std::string text(decoded.data(), size_t(std::max(length, 0)));
  // Without a zero byte find gives npos and the whole text is kept. The cut comes before the
  // hexadecimal step, as a zero byte is no hexadecimal digit.
  text = text.substr(0, text.find('\0'));
  ZL::Decode16(text);
  return "[offset:0]\n" + text;
}

TEST(ServiceStandIn, EveryGeneratedLyricReadsBackThroughTheLyricCodec) {
  Json::Value catalogue = ServiceStandIn().Catalogue();
  ASSERT_EQ(catalogue["songs"].size(), 3u);
  int read = 0;
  for (const Json::Value& song : catalogue["songs"]) {
    for (const auto& [key, textKey] :
         {std::pair{"CONTENT_ZRC", "lyric_text"}, std::pair{"CONTENT_ROMA", "roma_text"}}) {
      const std::string content = song["content"][key].asString();
      // A song without one of the two lyrics has an empty or missing entry, which reads as an
      // empty string and is skipped.
      if (content.empty())
        continue;
      // A new directory for each content, so a song's lyric and its romanised form, which share
      // the file name, do not overwrite each other.
      const std::string path = MakeTempDir("zrc") + "/" + song["mid"].asString() + ".zrc";
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // the parser opens it.
      std::ofstream(path, std::ios::binary) << LyricFileOf(content);
      CZrcParser parser;
      ASSERT_EQ(parser.LoadZrc(win::Utf8ToWide(path)), 1) << song["name"].asString() << " " << key;
      ASSERT_EQ(parser.GetEntries().size(), 1u);
      EXPECT_EQ(parser.GetLyricContent(1), L"[offset:0]\n" + win::Utf8ToWide(song[textKey].asString()));
      ++read;
    }
  }
  // Three songs with two kinds each make six chances, of which two are skipped. The count catches
  // contents that went missing and would otherwise pass unread.
  EXPECT_EQ(read, 4);  // three lyrics and one romanised lyric
}

// What the song download does with the note content: Base64, then inflated into 100 times the decoded size.
TEST(ServiceStandIn, EveryGeneratedNoteContentReadsBackThroughTheScorersReader) {
  Json::Value catalogue = ServiceStandIn().Catalogue();
  ASSERT_EQ(catalogue["songs"].size(), 3u);
  for (const Json::Value& song : catalogue["songs"]) {
    const std::string content = song["content"]["CONTENT_NOTE"].asString();
    std::vector<char> decoded(size_t(melodex::DecodeBase64_len(content)) + 1, 0);
    const int length = melodex::DecodeBase64(content, decoded.data());
    ASSERT_GT(length, 1) << song["name"].asString();
    std::vector<Bytef> inflated(size_t(length) * 100);
    // Goes in as the room in the buffer and comes back as the inflated length: 300 decoded bytes
    // get room for 30000, and only the bytes really written are parsed.
    uLongf size = uLongf(inflated.size());
    ASSERT_EQ(melodex::UncompressCommon(inflated.data(), &size, reinterpret_cast<const Bytef*>(decoded.data()),
                                        uLong(length)),
              Z_OK);
    std::vector<BemoNote> notes;
    ASSERT_EQ(ParseNoteFile(std::string(reinterpret_cast<const char*>(inflated.data()), size), &notes), kNoteFileOk);
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(notes.size(), song["notes"].size()) << song["name"].asString();
    for (size_t i = 0; i < notes.size(); ++i) {
      // A catalogue note is an array of start, duration and pitch, in this order.
      const Json::Value& note = song["notes"][Json::ArrayIndex(i)];
      EXPECT_EQ(notes[i].nStart, note[0].asInt());
      EXPECT_EQ(notes[i].nDuration, note[1].asInt());
      EXPECT_EQ(notes[i].nPitch, note[2].asInt());
    }
  }
}

// The report library's encoder against the stand-in's own decoder of the report format.
TEST(ServiceStandIn, ReportsOfTheReportLibraryDecodeToTheirItems) {
  ServiceStandIn service;
  ASSERT_TRUE(service.Start());
  // Three different shapes: a value of several UTF-8 bytes, an item without any pair, and a value
  // of 300 bytes, too long for a one-byte length.
  const std::list<ReportMap> items = {
      {{"platform", "21"}, {"app_version", "5.12.38.0"}, {"qua", "V1"}, {"key", "\xe5\x80\xbc"}},
      {},
      {{"data1", "3"}, {"data9", std::string(300, 'x')}}};
  std::vector<char> buffer(CProtocolCgiBase::kPayloadCapacity);
  // Holds the capacity on the way in and the encoded length on the way out, which is what Base64
  // is then given.
  uint32_t length = CProtocolCgiBase::kPayloadCapacity;
  ASSERT_EQ(CProtocolCgiBase::EncodeReportList(items, buffer.data(), length), CProtocolCgiBase::kEncodeOk);
  CStringW payload =
      win::Utf8ToWide(melodex::EncodeBase64A(reinterpret_cast<unsigned char*>(buffer.data()), length)).c_str();
  // Base64 may contain '+', '/' and '=', and in a form body '+' would be read as a space, so the
  // payload is escaped before it is joined to the other field.
  melodex::URLEncode(payload);
  const std::string body = "data=" + win::WideToUtf8(payload.GetString()) + "&g_tk_openkey=5381";
  ASSERT_EQ(service.Http("api", "POST", Narrow(kTechReportCgi) + "?", body).status, 200);
  Json::Value log = service.Requests();
  ASSERT_EQ(log.size(), 1u);
  const Json::Value& decoded = log[0]["items"];
  ASSERT_EQ(decoded.size(), items.size()) << log[0].toStyledString();
  size_t i = 0;
  for (const ReportMap& item : items) {
    const Json::Value& got = decoded[Json::ArrayIndex(i++)];
    // The loop below only looks up keys that were sent; the size check catches extra ones.
    EXPECT_EQ(got.size(), item.size());
    for (const auto& [key, value] : item)
      EXPECT_EQ(got[key].asString(), value) << key;
  }
}

TEST(ServiceStandIn, FaultsAndTheRequestLogThroughTheControlPort) {
  ServiceStandIn service;
  ASSERT_TRUE(service.Start());
  // An accepted fault gives a positive number, a refused one 0.
  EXPECT_GT(service.AddFault(R"({"listener": "cdn1", "mode": "refuse"})"), 0);
  EXPECT_EQ(service.AddFault(R"({"mode": "no such mode"})"), 0);
  EXPECT_EQ(service.Http("cdn1", "GET", "/vocora_cdn_test.dat").status, 0);
  // Both ends of a range count, so 0-1 asks for two bytes out of 65536.
  HttpReply reply = service.Http("cdn2", "GET", "/vocora_cdn_test.dat", "", "Range: bytes=0-1\r\n");
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.headers["content-range"], "bytes 0-1/65536");
  EXPECT_EQ(reply.body.size(), 2u);
  ASSERT_TRUE(service.ClearFaults());
  EXPECT_EQ(service.Http("cdn1", "GET", "/vocora_cdn_test.dat").status, 200);
  Json::Value log = service.Requests();
  // Four requests are not expected here: the refused one to cdn1 leaves no entry, so the log holds
  // the ranged one to cdn2 and the one to cdn1 after the faults were cleared.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["listener"].asString(), "cdn2");
  EXPECT_EQ(log[0]["headers"]["Range"].asString(), "bytes=0-1");
  // With a sequence number, Requests gives only later entries: one of the two is left after the
  // first.
  EXPECT_EQ(service.Requests(log[0]["seq"].asInt()).size(), 1u);
  EXPECT_TRUE(service.SetConfig(R"({"heartbeat_interval": 7})"));
  EXPECT_FALSE(service.SetConfig(R"({"nonsense": 7})"));
  EXPECT_TRUE(service.Reset());
  EXPECT_EQ(service.Requests().size(), 0u);
  EXPECT_TRUE(service.Uploads().isArray());
  EXPECT_TRUE(service.Shutdown());
}

}  // namespace
}  // namespace vocora::testing::service
