/*
 * Owns one channel descriptor, kept as a handle value, and writes each text to it as one frame.
 */
#include "channel/CProcessWriter.h"

#include <string.h>
#include <unistd.h>

#include "channel/ChannelFrame.h"
#include "config/ModuleObjects.h"

using melodex::channel::FdOf;

CProcessWriter::~CProcessWriter() {
  Attach(nullptr);
}

long CProcessWriter::Release() {
  const long count = melodex::factory::ReleaseModuleObject();
  delete this;
  return count;
}

HMODULE CProcessWriter::GetModuleInstance() {
  return melodex::factory::ThisModule();
}

void CProcessWriter::Attach(HANDLE handle) {
  // Replacing the handle closes the old descriptor, but attaching the same one again keeps it
  // open.
  if (m_handle && m_handle != handle)
    close(FdOf(m_handle));
  m_handle = handle;
}

bool CProcessWriter::Write(const char* text) {
  // An empty text is valid and goes out with length 1; a null one is refused.
  if (!m_handle || !text) {
    ::SetLastError(m_handle ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return false;
  }
  return melodex::channel::WriteFrame(FdOf(m_handle), text, strlen(text));
}
