#include <ZLNetwork/CDownloadPure.h>

namespace ZLNetwork {

CDownloadPure::CDownloadPure(ITaskCallback*) {}
CDownloadPure::~CDownloadPure() = default;

}  // namespace ZLNetwork
