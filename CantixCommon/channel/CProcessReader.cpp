/*
 * Owns one channel descriptor, kept as a handle value, and reads one whole frame from it per call.
 */
#include "channel/CProcessReader.h"

#include <unistd.h>

#include "channel/ChannelFrame.h"
#include "config/ModuleObjects.h"

using melodex::channel::FdOf;

CProcessReader::~CProcessReader() {
  Attach(nullptr);
}

long CProcessReader::Release() {
  const long count = melodex::factory::ReleaseModuleObject();
  delete this;
  return count;
}

HMODULE CProcessReader::GetModuleInstance() {
  return melodex::factory::ThisModule();
}

void CProcessReader::Attach(HANDLE handle) {
  // Attaching the same handle again must not close it, or the stored value would name a closed
  // descriptor; null just closes.
  if (m_handle && m_handle != handle)
    close(FdOf(m_handle));
  m_handle = handle;
}

bool CProcessReader::Read(char** text) {
  if (text)
    *text = nullptr;
  if (!m_handle) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return melodex::channel::ReadFrame(FdOf(m_handle), text);
}
