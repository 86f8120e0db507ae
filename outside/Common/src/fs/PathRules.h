#pragma once
// The rules of platform paths: storage prefixes, inner paths that never leave their storage, and the keys under
// which packages and memory storages find names without case.
#include <string>
#include <string_view>
#include <vector>

namespace nvcommon {

// A letter, then at least one letter, digit or "_", then ":".
bool IsValidPrefix(std::wstring_view prefix);
// The prefix of `path` (up to and including its first ":") when it is a valid one, else empty.
std::wstring PrefixOf(std::wstring_view path);

// Splits an inner path at "\" and "/", dropping empty and "." components. False (nothing split) for a ".."
// component, a ":" or a control character.
bool SplitInner(std::wstring_view inner, std::vector<std::wstring>* parts);
// The components joined with "/".
std::wstring JoinParts(const std::vector<std::wstring>& parts);
// The lookup key of a name: every character through the simple lower-case mapping.
std::wstring FoldKey(std::wstring_view name);

}  // namespace nvcommon
