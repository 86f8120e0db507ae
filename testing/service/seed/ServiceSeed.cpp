#include "testing/service/ServiceSeed.h"

#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <win/text.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Markup.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/SharedInstance.h>
#include <LiveAideCamera/Registration.h>
#include <LiveSignal/LiveSettings.h>

namespace vocora::testing::service {
namespace {

using Clock = std::chrono::steady_clock;
// 256 MiB (268435456 bytes), head included. Reaching it ends the reading, and what has arrived by
// then is still returned.
constexpr size_t kReplyLimit = 256u << 20;

// On failure the parser's own message goes to *error; ReadServicePorts() passes it on, while
// SeedClientConfig() reports a text of its own instead.
bool ParseJson(const std::string& text, Json::Value* value, std::string* error) {
  Json::CharReaderBuilder builder;
  std::istringstream stream(text);
  return Json::parseFromStream(builder, stream, value, error);
}

std::wstring Wide(const std::string& text) {
  return win::Utf8ToWide(text);
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
// SOCK_CLOEXEC keeps the descriptor out of programs started meanwhile.
int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits until the socket is ready or the deadline passes.
bool Ready(int fd, short events, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0)
    return false;
  // poll() also returns 1 when the peer has hung up or the socket has an error, so true does not
  // promise data: the send() or recv() that follows finds out.
  pollfd p{fd, events, 0};
  return poll(&p, 1, int(left)) == 1;
}

}  // namespace

// 0 can mean "no such listener" because ReadServicePorts() refuses a port of 0.
uint16_t ServicePorts::Port(const std::string& listener) const {
  auto it = ports.find(listener);
  return it == ports.end() ? 0 : it->second;
}

std::string ServicePorts::Url(const std::string& listener) const {
  uint16_t port = Port(listener);
  return port ? "http://127.0.0.1:" + std::to_string(port) : std::string();
}

HttpReply LoopbackHttp(uint16_t port,
                       const std::string& method,
                       const std::string& target,
                       const std::string& body,
                       const std::string& headers,
                       int timeoutMs) {
  HttpReply reply;
  // One deadline for sending and receiving together: a peer that trickles its reply does not get
  // timeoutMs anew for each piece.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int fd = Connect(port);
  if (fd < 0)
    return reply;
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n" + headers;
  // A POST states its length even when the body is empty (Content-Length: 0); other methods leave
  // the line out when there is no body.
  if (!body.empty() || method == "POST")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  size_t sent = 0;
  while (sent < request.size()) {
    if (!Ready(fd, POLLOUT, deadline)) {
      close(fd);
      return reply;
    }
    // send() may take only part of the request, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the peer into an error return, where SIGPIPE would by default end the whole
    // process.
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      close(fd);
      return reply;
    }
    sent += size_t(n);
  }
  std::string data;
  char buffer[65536];
  size_t headEnd = std::string::npos;
  // Size that data must reach for the reply to be complete, counted from the first byte of the
  // head. While it is npos the length is unknown and reading goes on until the peer closes.
  size_t wanted = std::string::npos;
  while (data.size() < kReplyLimit && Ready(fd, POLLIN, deadline)) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    data.append(buffer, size_t(n));
    // The head is parsed once, when its blank line first appears. The search covers all data so
    // far, since the four bytes may be split between two recv() calls.
    if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
      std::istringstream lines(data.substr(0, headEnd));
      std::string line;
      std::getline(lines, line);
      // In "HTTP/1.1 200" the code starts at offset 9 and ends at 12, the shortest line accepted;
      // atoi() stops at the space before the reason text.
      if (line.compare(0, 5, "HTTP/") == 0 && line.size() >= 12)
        reply.status = std::atoi(line.c_str() + 9);
      while (std::getline(lines, line)) {
        // getline() cuts at the line feed and leaves the carriage return. The last header line has
        // none, because the text was cut just before it.
        if (!line.empty() && line.back() == '\r')
          line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos)
          continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        size_t start = line.find_first_not_of(' ', colon + 1);
        // A header that occurs twice keeps its last value.
        reply.headers[name] = start == std::string::npos ? std::string() : line.substr(start);
      }
      auto length = reply.headers.find("content-length");
      // With the blank line found at 100 and a Content-Length of 20, wanted is 124, and the body
      // is later cut out as 20 bytes from offset 104.
      if (length != reply.headers.end())
        wanted = headEnd + 4 + std::stoull(length->second);
      // A reply to HEAD may state a length but carries no body, so this has to override the value
      // set from Content-Length.
      if (method == "HEAD")
        wanted = headEnd + 4;
    }
    if (wanted != std::string::npos && data.size() >= wanted)
      break;
  }
  close(fd);
  if (headEnd == std::string::npos) {
    reply.status = 0;
    return reply;
  }
  reply.body = data.substr(headEnd + 4, wanted == std::string::npos ? std::string::npos : wanted - headEnd - 4);
  return reply;
}

bool ReadServicePorts(const std::string& path, ServicePorts* ports, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  Json::Value doc;
  std::string why;
  // When the file cannot be opened the parser is not run, so why stays empty and the message falls
  // back to "cannot be read"; the same happens for valid JSON that is not an object.
  if (!in || !ParseJson(text.str(), &doc, &why) || !doc.isObject()) {
    *error = path + ": " + (why.empty() ? "cannot be read" : why);
    return false;
  }
  // Filled apart and moved to *ports at the end, so a failure leaves the caller's object as it
  // was.
  ServicePorts out;
  out.host = doc["host"].asString();
  out.vkey = doc["vkey"].asString();
  out.strict = doc["strict"].asBool();
  const Json::Value& listeners = doc["listeners"];
  for (const std::string& name : listeners.getMemberNames()) {
    const Json::Value& listener = listeners[name];
    int port = listener["port"].asInt();
    // The range is checked while the port is still an int: cast to uint16_t first, 65537 would
    // pass as port 1.
    if (listener["host"].asString() != "127.0.0.1" || port <= 0 || port > 65535) {
      *error = path + ": listener " + name + " is not on 127.0.0.1";
      return false;
    }
    out.ports[name] = uint16_t(port);
  }
  if (out.host != "127.0.0.1" || out.ports.empty()) {
    *error = path + ": no listeners on 127.0.0.1";
    return false;
  }
  *ports = std::move(out);
  return true;
}

bool SeedClientConfig(const ServicePorts& ports, const SeedOptions& options, std::string* error) {
  using namespace vocora::service;
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  if (!store) {
    *error = "no configuration store";
    return false;
  }
  // Checked before the first SetString(), so an incomplete ports.json changes nothing in the
  // store.
  for (const char* name : {"api", "img", "dl", "cdn1", "upload1", "upload2"}) {
    if (!ports.Port(name)) {
      *error = std::string("ports.json names no listener ") + name;
      return false;
    }
  }
  const std::wstring api = Wide(ports.Url("api"));
  const std::pair<const ServerSetting*, std::wstring> values[] = {
      {&kCgiBase, api},
      {&kWebBase, api},
      {&kReportBase, api},
      {&kStatBase, api},
      {&kTalloBase, api},
      {&kDownloadBase, Wide(ports.Url("dl") + "/")},
      {&kImageBase, Wide(ports.Url("img"))},
      {&kUploadHost, L"127.0.0.1"},
      {&kUploadPort, std::to_wstring(ports.Port("upload1"))},
      // The pages come from the stand-in's api listener: its port, no other on the machine.
      {&kPageHosts, std::wstring(kPageHosts.builtIn) + L";127.0.0.1:" + std::to_wstring(ports.Port("api"))},
  };
  for (const auto& [setting, value] : values)
    store->SetString(kServerDomain, setting->key, value.c_str());
  store->SetInt(kServerDomain, kUploadConnectTimeOut, options.uploadConnectTimeOutSeconds);
  store->SetInt(kServerDomain, kUploadTimeOut, options.uploadTimeOutSeconds);
  // An empty uid leaves any login already stored as it is.
  if (!options.lastLoginUid.empty())
    store->SetString(L"LastLogin_", L"LastLoginUid", options.lastLoginUid.c_str());

  if (options.cdnInfo) {
    CMarkup cdn;
    cdn.SetDoc(L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<CdnInfo/>\r\n");
    cdn.FindElem(L"CdnInfo");
    cdn.IntoElem();
    cdn.AddElem(L"FinalHost", Wide(ports.Url("cdn1") + "/").c_str());
    for (const char* name : {"cdn1", "cdn2", "cdn3"}) {
      cdn.AddElem(L"VctServer");
      cdn.AddChildElem(L"HostUrl", Wide(ports.Url(name) + "/").c_str());
    }
    // A failure here returns before Save(), with the server settings above already set in the
    // store.
    HttpReply info = LoopbackHttp(ports.Port("api"), "GET", "/fcgi-bin/fcg_cdn_info?iNetType=2&strOpenUDID=seed");
    Json::Value reply;
    std::string why;
    if (info.status != 200 || !ParseJson(info.body, &reply, &why)) {
      *error = "the stand-in did not give its CDN information";
      return false;
    }
    // Fields missing from the data become empty text, or 0 for FromTag, without an error.
    const Json::Value& data = reply["data"];
    cdn.AddElem(L"TestFile", Wide(data["strTestFileWifi"].asString()).c_str());
    cdn.AddElem(L"VKey", Wide(data["vkey"].asString()).c_str());
    cdn.AddElem(L"FromTag", std::to_wstring(data["iFromTag"].asInt()).c_str());
    cdn.AddElem(L"CantixPrefix", Wide(data["strCantixPrefix"].asString()).c_str());
    cdn.AddElem(L"CantixSuffix", Wide(data["strCantixSuffix"].asString()).c_str());
    cdn.AddElem(L"NotePrefix", Wide(data["strNotePrefix"].asString()).c_str());
    cdn.AddElem(L"NoteSuffix", Wide(data["strNoteSuffix"].asString()).c_str());
    store->SetString(L"CDN_", L"CdnInfo", cdn.GetDoc().c_str());
  }
  // Saved before the files below are written, so a later failure still leaves the new store
  // settings in place.
  if (!store->Save()) {
    *error = "the configuration store could not be saved";
    return false;
  }

  // The server configuration file, from the stand-in's own reply.
  HttpReply conf = LoopbackHttp(ports.Port("api"), "GET", "/fcgi-bin/fcg_server_conf?outCharset=utf-8&format=json");
  Json::Value reply;
  std::string why;
  if (conf.status != 200 || !ParseJson(conf.body, &reply, &why) || !reply["data"].isObject()) {
    *error = "the stand-in did not give its server configuration";
    return false;
  }
  CMarkup nimbo;
  nimbo.SetDoc(L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<NimboConfigInfo/>\r\n");
  nimbo.FindElem(L"NimboConfigInfo");
  nimbo.IntoElem();
  nimbo.AddElem(L"NimboConfigInfoDomain");
  nimbo.SetAttrib(L"nimboDomainName", L"VocoraVersion");
  // The entries of a domain go inside its element. OutOfElem() then steps back to the domain, so
  // that the next AddElem() places a sibling and not a nested domain.
  nimbo.IntoElem();
  nimbo.AddElem(L"NimboConfigData");
  nimbo.SetAttrib(L"nimboKey", L"Version");
  // The program's version information has to be set up by now; seed_client_config calls
  // InitVersionInfo() before seeding for this.
  nimbo.SetAttrib(L"nimboValue", melodex::GetVersionValue().c_str());
  nimbo.OutOfElem();
  const Json::Value& domains = reply["data"];
  for (const std::string& domain : domains.getMemberNames()) {  // sorted
    nimbo.AddElem(L"NimboConfigInfoDomain");
    nimbo.SetAttrib(L"nimboDomainName", Wide(domain).c_str());
    nimbo.IntoElem();
    for (const std::string& key : domains[domain].getMemberNames()) {
      nimbo.AddElem(L"NimboConfigData");
      nimbo.SetAttrib(L"nimboKey", Wide(key).c_str());
      nimbo.SetAttrib(L"nimboValue", Wide(domains[domain][key].asString()).c_str());
    }
    nimbo.OutOfElem();
  }
  const std::wstring folder = melodex::GetAppUserDataFolder().GetString();
  // An empty folder is refused, since the bare file name would land in the working directory. The
  // name is appended without a separator, so the folder must end in one.
  if (folder.empty() || !nimbo.Save((folder + L"CantixNimboDataInfo.xml").c_str())) {
    *error = "CantixNimboDataInfo.xml could not be written";
    return false;
  }
  // The live-room SDK stand-ins' own settings: the signalling, and their logs where the log upload looks.
  if (ports.Port("live")) {
    livesig::LiveSettings live;
    live.host = "127.0.0.1";
    live.port = ports.Port("live");
    live.logDir = win::WideToUtf8(CCachePathMgr::Instance().GetCachePath() + L"Log/Vocora/");
    if (!livesig::WriteLiveSettings(live, error))
      return false;
  }
  // The companion camera service, registered as an install registers it.
  if (!liveaide::RegisterCameraService()) {
    *error = "the camera service could not be registered";
    return false;
  }
  return true;
}

}  // namespace vocora::testing::service
