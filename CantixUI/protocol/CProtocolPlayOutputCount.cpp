/*
 * Sends one GET naming a shared work by its encoded id, beside fixed callback and ptime
 * parameters; an empty id returns 0 without a request.
 */
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolPlayOutputCount.h>

using namespace ProtocolBase;

int CProtocolPlayOutputCount::SendPlayOutputCount(const CStringW& shareId) {
  if (shareId.IsEmpty())
    return 0;
  CStringW url = MakeCgiUrl(vocora::service::kWorkPlayCountCgi, true);
  url += L"&callback=jsoncallback";
  url += L"&shareid=" + QueryValue(shareId);
  url += L"&ptime=10";
  return StartCgi(this, m_tasks, L"protocol\\ProtocolPlayOutputCount", 15, url);
}
