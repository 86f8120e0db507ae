#pragma once
// Chromium's network error names ("net::ERR_NAME_NOT_RESOLVED") and their numbers (-105).
#include <string>

namespace jrclient {

// The number of a "net::ERR_..." text (with or without the "net::" prefix); -2 (ERR_FAILED) for a name not in
// the table, 0 for an empty text.
long NetErrorNumber(const std::string& errorText);
bool IsCertificateError(const std::string& errorText);

}  // namespace jrclient
