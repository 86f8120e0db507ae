#include <ZLNetwork/CHttpConnection.h>

namespace ZLNetwork {

// The client identity (CUtil::GetQua), the version text (melodex::GetVersionValue) and the installation id
// (GetGUID) of the common library fill these once that library offers them; until then the user agent carries
// them empty, which the servers accept as an unknown client.
UserAgentInputs GetUserAgentInputs() {
  return UserAgentInputs();
}

}  // namespace ZLNetwork
