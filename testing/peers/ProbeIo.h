#pragma once
#include <string>

namespace vocora::testing::peers {

// Sends `request` and reads until `expected.size()` bytes arrived (or the socket's time-out or end); true when
// they start with `expected`.
bool SendAndExpect(int fd, const std::string& request, const std::string& expected);

}  // namespace vocora::testing::peers
