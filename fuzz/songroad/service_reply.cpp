// One reply text (UTF-8) read by every request that reads a JSON reply. Whatever the bytes, a reply taken as good
// holds only what may travel on: the song's file ids and the CDN's servers, prefixes and test file as the URLs and
// file names built from them allow.
#include <protocol/CProtocolGetServerConf.h>
#include <protocol/CProtocolGetSongInfo.h>
#include <protocol/CProtocolSpeedCompete.h>
#include <protocol/CProtocol_Update_Cgi.h>
#include <protocol/ProtocolCommon.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <win/text.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CStringW text(win::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size)).c_str());
  ProtocolSongInfo song;
  song.m_strCantixMid = L"m1";
  if (CProtocolGetSongInfo::ReadReply(text, song) == 0) {
    for (const CStringW* id : {&song.strFileMid, &song.strAccompanyFileMid, &song.strSongFileMid})
      if (!id->IsEmpty() && !IsServiceId(*id))
        abort();
    if (song.m_strCantixMid != L"m1")
      abort();
  }
  CdnInfo cdn;
  if (CProtocolSpeedCompete::ReadReply(text, cdn) == 0) {
    if (cdn.vecVctServer.size() > CProtocolSpeedCompete::kMaxServers)
      abort();
    for (const CStringW& server : cdn.vecVctServer)
      if (!IsServerPrefix(server))
        abort();
    if (cdn.strTestFileWifi.Find(L"..") >= 0 || cdn.strCantixPrefix.Find(L'/') >= 0 ||
        cdn.strCantixSuffix.Find(L'?') >= 0)
      abort();
  }
  ServerConfInfo conf;
  CProtocolGetServerConf::ReadReply(text, conf);
  UpdateCheckRequest update;
  CProtocol_Update_Cgi::ReadReply(text, update);
  return 0;
}
