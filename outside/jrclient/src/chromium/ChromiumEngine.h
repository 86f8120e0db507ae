#pragma once
// The chromium engine's class object and its table of groups: one process per (user-data folder, group id),
// shared by the pages of the group while one of them lives.
#include <jrclient/JRClient.h>

#include <memory>
#include <string>
#include <vector>

namespace jrclient {

class ChromiumProcess;

IJRClassObject* ChromiumClassObject();

// The running process of the group, or a new one (started through `helper`, or the helper beside this library
// when it is empty) with the switches; null when none could be started. UI thread.
std::shared_ptr<ChromiumProcess> AcquireGroup(const std::wstring& helper,
                                              const std::vector<std::wstring>& switches,
                                              UINT groupId);

}  // namespace jrclient
