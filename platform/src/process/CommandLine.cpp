// Windows command lines to argument vectors, by the rules CommandLineToArgvW applies.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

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

namespace win {

std::wstring ArgvToCommandLine(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (size_t a = 0; a < args.size(); ++a) {
    const std::wstring& arg = args[a];
    if (a)
      line += L' ';
    if (a == 0) {
      // A program name is split at the first blank unless quoted; it cannot carry a quote.
      const bool quote = arg.empty() || arg.find_first_of(L" \t") != std::wstring::npos;
      line += quote ? L"\"" + arg + L"\"" : arg;
      continue;
    }
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    size_t slashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
      slashes = 0;
      line += c;
    }
    line.append(slashes * 2, L'\\');  // before the closing quote
    line += L'"';
  }
  return line;
}

}  // namespace win

LPCWSTR GetCommandLineW() {
  static const std::wstring line = [] {
    std::vector<std::wstring> args;
    FILE* f = fopen("/proc/self/cmdline", "rb");
    if (f) {
      std::string all;
      char buf[4096];
      size_t got;
      while ((got = fread(buf, 1, sizeof buf, f)) > 0)
        all.append(buf, got);
      fclose(f);
      size_t start = 0;
      while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
          end = all.size();
        args.push_back(win::detail::Utf8ToWide(std::string_view(all).substr(start, end - start)));
        start = end + 1;
      }
    }
    return win::ArgvToCommandLine(args);
  }();
  return line.c_str();
}
