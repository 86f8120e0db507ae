#include <ZLNetwork/CHttpConnection.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <CantixCommon/CUtil.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/StrConv.h>
#include <win/clock.h>

#include "CantixInterface_Common.h"

namespace ZLNetwork {
namespace {

// While the registry value or the client library is missing, asking costs a registry read or a failed library
// load; every request would pay it. A missing one is asked for again at most this often.
const uint64_t kAskAgainMs = 1000;

// In the ANSI code page, as the header line is sent. Control characters are dropped: a line break in a value
// read from the registry would end the header line and let the value write headers of its own.
std::string HeaderValue(const std::wstring& text) {
  std::string out = ZL::t2a(CString(text.c_str()));
  std::string kept;
  kept.reserve(out.size());
  for (char c : out)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
      kept += c;
  return kept;
}

// One input whose getter keeps a non-empty answer for the process: that answer is kept here as well.
class KeptInput {
 public:
  explicit KeptInput(std::wstring (*get)()) : m_get(get) {}

  std::string Get() {
    std::unique_lock<std::mutex> hold(m_lock);
    // A caller that meets a fetch under way waits for its answer: it would otherwise send an empty value.
    m_fetched.wait(hold, [&] { return !m_fetching; });
    uint64_t now = win::NowMs();
    if (!m_value.empty() || (m_asked && now - m_askedAt < kAskAgainMs))
      return m_value;
    m_asked = true;
    m_askedAt = now;
    m_fetching = true;
    hold.unlock();
    // Asked outside the lock, so that the getter's time is not spent holding it.
    std::string value = HeaderValue(m_get());
    hold.lock();
    if (m_value.empty())
      m_value = value;
    m_fetching = false;
    m_fetched.notify_all();
    return m_value;
  }

 private:
  std::wstring (*m_get)();
  std::mutex m_lock;
  std::condition_variable m_fetched;
  std::string m_value;
  bool m_fetching = false;
  bool m_asked = false;
  uint64_t m_askedAt = 0;
};

std::wstring Qua() { return CUtil::GetQua(); }
std::wstring Udid() { return GetGUID(); }

// The version can be set again at any time: its four numbers are asked every time, and its text is made again
// only when they change.
std::string Version() {
  static std::mutex lock;
  static unsigned* kept = new unsigned[4]{};
  static std::string* converted = new std::string;
  const unsigned now[4] = {melodex::GetAppMainVersion(), melodex::GetAppSubVersion(),
                           melodex::GetAppVersionBuildNo(), melodex::GetAppVersionPrivateNo()};
  std::lock_guard<std::mutex> hold(lock);
  if (converted->empty() || !std::equal(now, now + 4, kept)) {
    *converted = HeaderValue(melodex::GetVersionValue());
    std::copy(now, now + 4, kept);
  }
  return *converted;
}

}  // namespace

UserAgentInputs GetUserAgentInputs() {
  static KeptInput* qua = new KeptInput(&Qua);
  static KeptInput* udid = new KeptInput(&Udid);
  UserAgentInputs inputs;
  inputs.qua = qua->Get();
  inputs.version = Version();
  inputs.udid = udid->Get();
  return inputs;
}

}  // namespace ZLNetwork
