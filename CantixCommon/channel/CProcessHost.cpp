/*
 * Sends named actions to an outside component by posting jobs to a shared background worker, which
 * makes each call through one process caller. Init has to succeed first, because a job that finds
 * no caller ends without doing anything. StartClient and StopClient return before the call is
 * made, so its outcome shows up only later, in GetLastResult. The caller, its lock and the last
 * result sit in one shared state that the queued jobs hold too, so a job can still run after
 * Release.
 */
#include "channel/CProcessHost.h"

#include <atomic>
#include <mutex>
#include <string>

#include <json/json.h>

#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/IProcessCaller.h>
#include <CantixCommon/SharedInstance.h>

#include "config/ModuleObjects.h"

namespace melodex::channel {

struct HostState {
  std::mutex lock;
  IProcessCaller* caller = nullptr;
  // Holds the largest unsigned value until a call has finished, then 1 for success or 0 for
  // failure.
  std::atomic<unsigned> lastResult{unsigned(-1)};
  ~HostState() {
    if (caller)
      caller->Release();
  }
};

}  // namespace melodex::channel

namespace {

using melodex::channel::HostState;

constexpr int kHostChannel = 1;

void RunAction(const std::shared_ptr<HostState>& state, const std::string& action) {
  std::lock_guard<std::mutex> hold(state->lock);  // one job at a time uses the caller, and Init waits for it
  if (!state->caller)
    return;
  Json::Value request(Json::objectValue);
  request["actionName"] = action;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  const std::string text = Json::writeString(builder, request) + "\n";
  // With a null result pointer, CProcessCaller returns once the request is written, so 1 does not
  // mean the companion acted on it.
  state->lastResult = state->caller->Call(text.c_str(), nullptr) ? 1u : 0u;
}

}  // namespace

CProcessHost::CProcessHost() : m_state(std::make_shared<HostState>()) {}

CProcessHost::~CProcessHost() = default;

long CProcessHost::Release() {
  m_state.reset();  // the caller goes with the last queued job that still holds the state
  const long count = melodex::factory::ReleaseModuleObject();
  delete this;
  return count;
}

HMODULE CProcessHost::GetModuleInstance() {
  return melodex::factory::ThisModule();
}

bool CProcessHost::Init(const wchar_t* file) {
  std::lock_guard<std::mutex> hold(m_state->lock);
  if (m_state->caller)
    return false;
  auto* caller = static_cast<IProcessCaller*>(melodex::CreateInstance("ProcessCaller"));
  if (!caller)
    return false;
  // A nonzero id makes the caller join this channel instead of being given a new number.
  int id = kHostChannel;
  caller->Init(file, nullptr, &id);
  m_state->caller = caller;
  return true;
}

bool CProcessHost::PostAction(const char* action) {
  std::shared_ptr<HostState> state = m_state;
  std::string name = action;
  BoostAsyncThread::GetInstance()->Post([state, name] { RunAction(state, name); });
  return true;
}

bool CProcessHost::StartClient() {
  return PostAction("start_vad_client");
}
bool CProcessHost::StopClient() {
  return PostAction("stop_vad_client");
}
unsigned CProcessHost::GetLastResult() {
  return m_state->lastResult;
}
