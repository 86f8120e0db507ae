#pragma once
// Search suggestions: GET <CGI base>/fcgi-bin/fcg_suggest?<token>&key=<key, URL-encoded> with the login cookie
// block. A good reply (data "list", an array of texts) posts 10102 with lParam a new std::vector<CStringW>; a
// failure posts nothing (the suggestions shown stay). UI thread.
#include <protocol/CProtocolCgiBase.h>

#include <vector>

class CProtocolSmartSearch : public CProtocolCgiBase {
 public:
  static constexpr size_t kMaxReplyBytes = 256u << 10;
  static constexpr size_t kMaxSuggestions = 100;

  int Search(const CStringW& key);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
};
