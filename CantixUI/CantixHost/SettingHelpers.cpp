// The client IP settings and the lyric texts that come inside song information.
#include <CantixCommon/Compression.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/LyricKeys.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/ZrcParser.h>
#include <HBHost/CantixHelpers.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Lyric texts are small; the room of 100 times the input is cut here so that a hostile text cannot ask for more.
constexpr size_t kMaxInflated = 64u << 20;

CString StoreText(IConfigInfo* store, const wchar_t* key) {
  wchar_t* value = nullptr;
  CString text;
  if (store && store->GetString(L"ServerReport_", key, &value) && value) {
    text = value;
    store->FreeString(value);
  }
  return text;
}

}  // namespace

void ReadClientIpConfig(CString& clientIp, CString& localDns) {
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  clientIp = StoreText(store, L"ClientIP");
  if (clientIp.IsEmpty())
    clientIp = StoreText(store, L"userip");
  localDns = StoreText(store, L"localdns");
}

BOOL DecryptZrcText(CString& text, const BYTE* bytes, int length) {
  text.Empty();
  if (!bytes || length <= 0)
    return FALSE;
  std::string body(reinterpret_cast<const char*>(bytes), size_t(length));
  ZL::Decode16(body);
  if (body.empty())
    return FALSE;
  melodex::DecipherLyricBytes(reinterpret_cast<unsigned char*>(body.data()), int(body.size()));
  std::vector<Bytef> out(std::min(size_t(length) * 100, kMaxInflated), 0);
  uLongf produced = uLongf(out.size());
  if (melodex::UncompressCommon(out.data(), &produced, reinterpret_cast<const Bytef*>(body.data()),
                                uLong(body.size())) != Z_OK)
    return FALSE;
  text = CZrcParser::ConverString(std::string(reinterpret_cast<const char*>(out.data()), produced)).c_str();
  return TRUE;
}
