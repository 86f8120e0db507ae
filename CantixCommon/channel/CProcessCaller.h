#pragma once
// The caller side of the call channel (see IProcessCaller.h for what a caller promises).
#include <CantixCommon/IProcessCaller.h>

#include <memory>
#include <string>

namespace melodex::channel {
struct CallbackLink;
struct Companion;
struct MonitorLink;
}  // namespace melodex::channel

class CProcessCaller : public IProcessCaller {
 public:
  long Release() override;
  HMODULE GetModuleInstance() override;
  void Init(const wchar_t* file, IProcessCallback* sink, int* id) override;
  void Close() override;
  bool Call(const char* data, char** result) override;

 private:
  ~CProcessCaller() override;
  bool CallOnce(const char* data, char** result);
  std::shared_ptr<melodex::channel::Companion> CompanionForCall(bool start);
  void StartMonitor(const std::shared_ptr<melodex::channel::Companion>& companion);
  bool StartCallback(int read, int write, pid_t peer);
  void Register();

  std::wstring m_file;
  IProcessCallback* m_sink = nullptr;
  int m_id = 0;
  // The callback channel's two ends live in the link the callback thread shares, so a thread that outlives its
  // bounded wait never reads a closed descriptor.
  std::shared_ptr<melodex::channel::CallbackLink> m_callback;
  HANDLE m_callbackThread = nullptr;
  std::shared_ptr<melodex::channel::MonitorLink> m_monitor;  // holds the stop event
  HANDLE m_monitorThread = nullptr;
};
