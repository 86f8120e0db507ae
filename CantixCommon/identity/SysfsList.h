#pragma once
#include <string>
#include <vector>

namespace melodex {

// Names in a folder, without "." entries, sorted.
std::vector<std::string> ListSysfsDir(const std::string& path);

}  // namespace melodex
