#include <CantixCommon/CZLCommandQueue.h>

#include "util/GuardLog.h"

CZLCommandQueue::~CZLCommandQueue() {
  ClearAllCommand();
}

void CZLCommandQueue::AddCommand(CZLCommand* cmd) {
  if (cmd == nullptr) {
    VOCORA_GUARD_FAILED(L"NULL != cmd");
    return;
  }
  m_commands.push_back(cmd);
}

void CZLCommandQueue::ExecuteQueue() {
  for (CZLCommand* cmd : m_commands) {
    if (cmd == nullptr) {
      VOCORA_GUARD_FAILED(L"NULL != cmd");
      continue;
    }
    cmd->Execute();
  }
  ClearAllCommand();
}

void CZLCommandQueue::ClearAllCommand() {
  // Take the list first so a command whose destructor touches the queue sees it empty.
  std::list<CZLCommand*> commands;
  commands.swap(m_commands);
  for (CZLCommand* cmd : commands)
    delete cmd;
}
