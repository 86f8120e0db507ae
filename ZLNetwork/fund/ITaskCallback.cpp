#include <ZLNetwork/ITaskCallback.h>

namespace ZLNetwork {

void ITaskCallback::OnTaskNotify2(char*, int) {}

}  // namespace ZLNetwork
