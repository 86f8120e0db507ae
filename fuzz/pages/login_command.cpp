// One page command (UTF-8) of the login page. Whatever the bytes, the login logic answers only the family it
// takes, and a login record leaves it only with the user, the open login and its key the command carried.
#include <windows/CantixAppScanLoginCore.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <HBHost/UserLoginInfo.h>
#include <win/text.h>

#include "CantixInterface_Common.h"

namespace {

struct Seen {
  int answers = 0;
  std::unique_ptr<UserLoginInfo> login;
};

class QuietServices : public CCantixAppScanLoginCore::Services {
 public:
  explicit QuietServices(Seen* seen) : seen_(seen) {}
  int FrameIdentifier() override { return 3; }
  void CallPageCallback(int, const CString&, const CString&) override { ++seen_->answers; }
  unsigned MessageBox(const CString&, const CString&, const CString&) override { return 1; }
  void PostToSelf(UINT msg, WPARAM, LPARAM lParam) override {
    if (msg == WM_LOGIN_POST_MAIN)
      seen_->login.reset(reinterpret_cast<UserLoginInfo*>(lParam));
  }
  void PostToOwner(UINT) override {}
  void ReportLoginStage(int) override {}

 private:
  Seen* seen_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = win::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  Seen seen;
  CCantixAppScanLoginCore core(std::make_unique<QuietServices>(&seen));
  HBHostXmlCmd command{3, CString(text.c_str())};
  const BOOL taken = core.DealWebFakeAsyncJsonInfo(&command);
  if (seen.answers > 1 || (seen.answers == 1 && !taken))
    abort();
  if (seen.login) {
    if (text.find(L"ScanLogin") == std::wstring::npos || text.find(L"1074") == std::wstring::npos)
      abort();
    for (const wchar_t* field : {L"openid", L"openkey", L"muid", L"login_uid"})
      if (text.find(field) == std::wstring::npos)
        abort();
  }
  return 0;
}
