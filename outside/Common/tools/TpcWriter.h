#pragma once
// Writes UI packages: a zip with UTF-8 names, deflated entries and fixed times, so the same folder always gives
// the same bytes. Used at build time (tpcpack) and by tests that need packages of their own.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nvcommon {

// Entries are written in the order given, names as given (a name ending in "/" is a folder entry), deflated
// at `level` (zlib's 1-9, or -1 for its default). The file is written beside `outPath` and renamed into place.
// False with *error.
bool WriteTpcEntries(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries,
                     const std::string& outPath,
                     std::string* error,
                     int level = 9);

// Every regular file under `folder` (hidden names skipped), as "a/b/c" in byte order of the names.
bool WriteTpcFolder(const std::string& folder, const std::string& outPath, std::string* error);

}  // namespace nvcommon
