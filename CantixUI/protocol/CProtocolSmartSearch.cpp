/*
 * Fetches search suggestions for a typed key. Search encodes the key and starts a GET under the
 * login cookie; OnTaskNotifyCompleted turns the JSON list into strings and posts them as
 * WM_PROTOCOL_SMART_SEARCH. Only a fully valid reply is posted, possibly with an empty list; a
 * failure leaves just a log line.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/UrlEncoding.h>
#include <protocol/CProtocolSmartSearch.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolReply.h>
#include <protocol/ProtocolText.h>

using namespace ProtocolBase;

int CProtocolSmartSearch::Search(const CStringW& key) {
  if (key.IsEmpty() || key.GetLength() > 256)
    return 0;
  ZLNetwork::IZLNetworkCgi* host = GetCgiHost(L"protocol\\ProtocolSmartSearch", 14);
  if (!host)
    return 0;
  CStringW encoded = key;
  melodex::UTF8URLEncode(encoded);
  CStringW url = MakeCgiUrl(vocora::service::kSuggestCgi, true);
  url.AppendFormat(vocora::service::kSuggestQuery, encoded.GetString());
  const int hTask = host->Get(this, url, GetLoginCookieHeader(), 0);
  m_tasks.Add(hTask);
  return hTask;
}

void CProtocolSmartSearch::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  Json::Value reply;
  ReplyEnvelope envelope;
  const Json::Value* data = nullptr;
  const std::string listKey = CStringWToUtf8(vocora::service::kSuggestListKey);
  bool ok = ret == 0 && ParseReply(strDownloadData, kMaxReplyBytes, reply) && ReadEnvelope(reply, envelope) &&
            envelope.code == 0 && ReadObjectOr(reply, "data", data);
  // The member name comes from the service settings as a string, so the lookup passes its begin
  // and end pointers.
  const Json::Value* list = ok ? data->find(listKey.data(), listKey.data() + listKey.size()) : nullptr;
  std::vector<CStringW> suggestions;
  ok = ok && list && list->isArray();
  if (ok) {
    for (const Json::Value& entry : *list) {
      // One entry of another type rejects the whole reply. Entries past the cap are still checked
      // here, they are just not stored.
      if (!entry.isString()) {
        ok = false;
        break;
      }
      if (suggestions.size() < kMaxSuggestions) {
        CStringW text;
        Utf8ToCStringW(-1, text, entry.asCString());
        suggestions.push_back(text);
      }
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolSmartSearch::OnTaskNotifyCompleted(), ret = %d, ok = %d, count = %d",
                    ret, int(ok), int(suggestions.size()));
  if (ok)
    PostNotifyRecord(WM_PROTOCOL_SMART_SEARCH, 0, suggestions);
}
