#pragma once
// One queued command of a CZLCommandQueue; the users of the queue define the concrete commands. The queue owns
// every command given to it and deletes it through the virtual destructor.
class CZLCommand {
 public:
  virtual ~CZLCommand() = default;
  virtual void Execute() = 0;
};
