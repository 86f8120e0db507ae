#pragma once
// Where a task hands its notifications: the task manager implements it (its NotifyTask finds the requester's
// ITaskCallback by id and delivers the stream). Called on the threads that finish tasks.
#include <ZLNetwork/StreamParam.h>
#include <stdint.h>

namespace ZLNetwork {

class ITaskNotifier {
 public:
  virtual void NotifyTask(uint32_t requesterId, StreamParam& notification) = 0;

 protected:
  ~ITaskNotifier() = default;
};

}  // namespace ZLNetwork
