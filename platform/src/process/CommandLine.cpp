// Windows command lines to argument vectors, by the rules CommandLineToArgvW applies.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <climits>

#include <win/process.h>

#include "kernel/KernelObject.h"
#include "kernel/Utf8.h"

namespace win {
namespace {
bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}
}  // namespace

std::vector<std::wstring> CommandLineToArgv(std::wstring_view s) {
  std::vector<std::wstring> args;
  if (s.empty())
    return args;
  size_t i = 0, n = s.size();
  // The program name: backslashes are plain, a leading quote runs to the next quote.
  std::wstring first;
  if (s[0] == L'"') {
    for (i = 1; i < n && s[i] != L'"'; ++i)
      first += s[i];
    if (i < n)
      ++i;
  } else {
    for (; i < n && !IsBlank(s[i]); ++i)
      first += s[i];
  }
  args.push_back(std::move(first));
  while (i < n && IsBlank(s[i]))
    ++i;

  while (i < n) {
    std::wstring cur;
    size_t backslashes = 0;
    int quotes = 0;  // 1 while inside a quoted part
    while (i < n && !(IsBlank(s[i]) && quotes == 0)) {
      wchar_t c = s[i];
      if (c == L'\\') {
        cur += c;
        ++backslashes;
        ++i;
        continue;
      }
      if (c != L'"') {
        cur += c;
        backslashes = 0;
        ++i;
        continue;
      }
      if (backslashes % 2 == 0) {
        cur.resize(cur.size() - backslashes / 2);
        ++quotes;
      } else {
        cur.resize(cur.size() - backslashes / 2 - 1);
        cur += L'"';
      }
      backslashes = 0;
      ++i;
      // A run of quotes: every third one is literal; two close a quoted part.
      for (; i < n && s[i] == L'"'; ++i) {
        if (++quotes == 3) {
          cur += L'"';
          quotes = 0;
        }
      }
      if (quotes == 2)
        quotes = 0;
    }
    args.push_back(std::move(cur));
    while (i < n && IsBlank(s[i]))
      ++i;
  }
  return args;
}

}  // namespace win

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
  if (!pNumArgs || !lpCmdLine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> args = win::CommandLineToArgv(lpCmdLine);
  if (args.empty()) {
    char buf[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    args.push_back(len > 0 ? win::detail::Utf8ToWide(std::string_view(buf, size_t(len))) : std::wstring());
  }
  // One block: the pointer array, then the strings, so that a single free releases everything.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (const auto& a : args)
    bytes += (a.size() + 1) * sizeof(wchar_t);
  auto* block = static_cast<LPWSTR*>(malloc(bytes));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* text = reinterpret_cast<wchar_t*>(block + args.size() + 1);
  for (size_t k = 0; k < args.size(); ++k) {
    block[k] = text;
    wmemcpy(text, args[k].c_str(), args[k].size() + 1);
    text += args[k].size() + 1;
  }
  block[args.size()] = nullptr;
  *pNumArgs = int(args.size());
  return block;
}
