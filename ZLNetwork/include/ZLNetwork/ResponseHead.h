#pragma once
// One parsed HTTP response head, carried by every HTTP event and kept by the CGI task.
#include <stdint.h>

#include <map>
#include <string>

struct ResponseHead {
  bool complete = false;
  int32_t status = 0;
  // "x-dfolder-message-status", 0 when absent.
  int32_t messageStatus = 0;
  // "content-length", -1 when absent or invalid (0 in a fresh head). 64-bit: replies over 2 GiB are read whole.
  int64_t contentLength = 0;
  // "content-length" is present but is not one length: not digits (a sign, say), or lines that disagree.
  bool lengthInvalid = false;
  // Every line from the status line to the last header, each followed by "\r\n".
  std::string raw;
  // Lower-case names; values without leading blanks and tabs; a later header replaces an earlier one, except
  // "content-length", whose lines are joined into one list ("10, 10") so that lines that disagree are seen.
  std::map<std::string, std::string> headers;

  // The value of a header (name in lower case), empty when absent.
  const std::string* Find(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  }
};
