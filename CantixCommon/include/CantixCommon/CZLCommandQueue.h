#pragma once
// First-in, first-out list of commands that a component fills while it cannot act yet and later runs in one go.
// The queue owns the commands in it. Not locked: fill and run it on one thread (the UI thread).
#include <CantixCommon/CZLCommand.h>

#include <stddef.h>

#include <list>

class CZLCommandQueue {
 public:
  CZLCommandQueue() = default;
  // A copy holds the same pointers (nothing copies a queue that holds commands).
  CZLCommandQueue(const CZLCommandQueue&) = default;
  CZLCommandQueue& operator=(const CZLCommandQueue&) = default;
  ~CZLCommandQueue();

  // Takes ownership; a null command is refused with a guard line.
  void AddCommand(CZLCommand* cmd);
  // Runs every command from first to last, then deletes them all.
  void ExecuteQueue();
  void ClearAllCommand();
  size_t GetCount() const { return m_commands.size(); }

 private:
  std::list<CZLCommand*> m_commands;
};
