/*
 * Turns queued reports into form posts. PushItem collects items; PostData converts them to UTF-8
 * maps, logs them, empties the queue and splits them into batches that pass a trial encoding.
 * SendBatch encodes each batch again, wraps it as text and passes it to SendPost with the address
 * from GetUrl. The strings kept by StoreStrings are shared by every batch of one flush, so they
 * must be set before the push that may trigger it.
 */
#include <CantixCommon/Bce.h>
#include <CXProtocol/CProtocolCgiBase.h>

#include <CantixCommon/Base64.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/Md5.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/UrlEncoding.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include <win/text.h>

namespace {

// Set by SetServiceRoot; while empty, the "SERVER_"/"ReportBase" setting holds the host.
CStringW& ServiceRoot() {
  static CStringW root;
  return root;
}

std::string ToUtf8(const CStringW& text) {
  return win::WideToMultiByte(std::wstring(text.GetString(), text.GetLength()), CP_UTF8);
}

// Field names whose values are secrets: the log shows their length and the start of their digest only.
bool IsSecretKey(const CStringW& key) {
  // Matching ignores case and finds the listed words anywhere, so "MyCookie2" counts. A bare "key"
  // must match whole, and the suffix needs something before it: "g_tk_key" has 8 characters and
  // matches from position 4, while "keyword" and "_key" alone do not.
  std::wstring lower(key.GetString(), key.GetLength());
  std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
  for (const wchar_t* word : {L"cookie", L"skey", L"password", L"token", L"session", L"ticket", L"openkey"})
    if (lower.find(word) != std::wstring::npos)
      return true;
  // The login key of the product events ("g_tk_key") and keys like it.
  return lower == L"key" || (lower.size() > 4 && lower.compare(lower.size() - 4, 4, L"_key") == 0);
}

std::wstring LogValue(const CStringW& key, const CStringW& value) {
  if (!IsSecretKey(key))
    return std::wstring(value.GetString(), value.GetLength());
  std::wstring digest = melodex::MD5Hash(std::wstring(value.GetString(), value.GetLength()));
  return win::FormatW(L"<%d chars, md5 %s>", value.GetLength(), digest.substr(0, 4).c_str());
}

}  // namespace

CProtocolCgiBase::CProtocolCgiBase(const wchar_t* path, const wchar_t* className, const wchar_t* assertSource,
                                   int assertLine)
    : m_path(path), m_className(className), m_assertSource(assertSource), m_assertLine(assertLine) {}

void CProtocolCgiBase::SetServiceRoot(const CStringW& root) {
  ServiceRoot() = root;
}

void CProtocolCgiBase::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  // Done whatever ret says, so a failed post balances the increment in SendPost too.
  InterlockedDecrement(&m_inFlight);
}

void CProtocolCgiBase::StoreStrings(const CStringW& extraHeaders, const CStringW& extraQuery) {
  m_extraHeaders = extraHeaders;
  m_extraQuery = extraQuery;
}

void CProtocolCgiBase::PushItem(const ReportItem& item) {
  m_items.push_back(item);
  if (m_items.size() >= 2)
    PostData();
}

const CStringW& CProtocolCgiBase::GetUrl() {
  // Built once and kept: a root set after this object's first post no longer changes its address.
  if (m_url.IsEmpty()) {
    m_url = ServiceRoot();
    if (m_url.IsEmpty())
      m_url = vocora::service::GetServerSetting(vocora::service::kReportBase).c_str();
    m_url += m_path;
    m_url += L"?";
  }
  return m_url;
}

int CProtocolCgiBase::SendPost(const CStringW& url, const CStringW& body) {
  ZLNetwork::IZLNetworkPost* host = nullptr;
  if (!CreateZLNetworkPostHost(&host) || !host) {
    melodex::WriteLog(4, L"Assert failed!! File:%s, line:%d, operation:pZLNetworkCgi", m_assertSource,
                      m_assertLine);
    return 0;
  }
  // Counted before the hand-over: the completion may arrive on the notification thread before Post returns.
  InterlockedIncrement(&m_inFlight);
  host->Post(static_cast<ZLNetwork::CZLNetworkPostCallback*>(this), url, body, m_extraHeaders, 0);
  return 1;
}

int CProtocolCgiBase::EncodeReportList(const std::list<ReportMap>& items, char* buffer, uint32_t& length) {
  try {
    // On entry length is the buffer's capacity. One item with "a" = "b" gives 14 bytes: 09 00 01
    // for the list and its count, 0A 08 00 01 for the structure, the map and its count, 06 01 61
    // and 16 01 62 for the strings, 0B for the end.
    tarn::BceWriter w(buffer, length);
    w.WriteHead(0, tarn::kBceList);
    w.WriteInt(static_cast<int32_t>(items.size()), 0);
    for (const ReportMap& item : items) {
      w.WriteHead(0, tarn::kBceStructBegin);
      w.WriteHead(0, tarn::kBceMap);
      w.WriteInt(static_cast<int32_t>(item.size()), 0);
      for (const auto& [key, value] : item) {
        w.WriteString(key, 0);
        w.WriteString(value, 1);
      }
      w.WriteHead(0, tarn::kBceStructEnd);
    }
    length = static_cast<uint32_t>(w.position());
    return kEncodeOk;
  } catch (const tarn::BceException& e) {
    return e.code();
  } catch (...) {
    return kEncodeFailed;
  }
}

void CProtocolCgiBase::PostData() {
  if (m_items.empty())
    return;
  std::list<ReportMap> maps;
  for (const ReportItem& item : m_items) {
    ReportMap map;
    std::wstring logText;
    for (const auto& [key, value] : item) {
      // The first value of a key wins.
      map.emplace(ToUtf8(key), ToUtf8(value));
      logText += win::FormatW(L"%s = %s,", key.GetString(), LogValue(key, value).c_str());
    }
    std::wstring format = m_className;
    format += L"::PostData(), info is: %s";
    melodex::WriteLog(2, format.c_str(), logText.c_str());
    maps.push_back(std::move(map));
  }
  // The maps hold the converted data by now, so the queue is emptied before any post and a later
  // flush cannot send these items twice.
  m_items.clear();

  std::vector<char> buffer(kPayloadCapacity);
  uint32_t length = kPayloadCapacity;
  if (EncodeReportList(maps, buffer.data(), length) == kEncodeOk) {
    SendBatch(maps);
    return;
  }
  // Too big for one buffer: as many items per post as fit, in queue order; an item that cannot go alone is
  // dropped. A cut payload is never sent.
  std::list<ReportMap> batch;
  for (ReportMap& item : maps) {
    batch.push_back(item);
    // A successful encode shrinks length to the bytes written, so the full capacity is restored
    // before each try.
    length = kPayloadCapacity;
    if (EncodeReportList(batch, buffer.data(), length) == kEncodeOk)
      continue;
    // The item that broke the batch is taken off, what fitted is sent, and the item starts the
    // next batch. With three items of about 15000 bytes each, two fit in 32768; the third forces a
    // post and goes out after the loop.
    batch.pop_back();
    if (!batch.empty()) {
      SendBatch(batch);
      batch.clear();
    }
    batch.push_back(item);
    length = kPayloadCapacity;
    int result = EncodeReportList(batch, buffer.data(), length);
    if (result != kEncodeOk) {
      std::wstring format = m_className;
      format += L"::PostData(), item of %u fields dropped, encoding failed with %d";
      melodex::WriteLog(4, format.c_str(), static_cast<unsigned>(item.size()), result);
      batch.clear();
    }
  }
  if (!batch.empty())
    SendBatch(batch);
}

void CProtocolCgiBase::SendBatch(const std::list<ReportMap>& batch) {
  std::vector<char> buffer(kPayloadCapacity);
  uint32_t length = kPayloadCapacity;
  if (EncodeReportList(batch, buffer.data(), length) != kEncodeOk)
    return;
  std::vector<char> text(Base64encode_len(static_cast<int>(length)));
  Base64encode(text.data(), buffer.data(), static_cast<int>(length));
  CStringW encoded = win::MultiByteToWide(text.data(), CP_ACP).c_str();
  // Base64 uses "+", "/" and "=", which have their own meaning in a form body, so the text is
  // escaped before it joins "data=".
  melodex::URLEncode(encoded);
  CStringW body = L"data=";
  body += encoded;
  body += L"&";
  body += m_extraQuery;
  SendPost(GetUrl(), body);
}
