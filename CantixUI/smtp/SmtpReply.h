#pragma once
// The SMTP reply reader: decides from the text gathered so far whether a whole reply has arrived and what its
// code is. A reply is lines ending in CR LF; the final line starts with three digits followed by a space or by
// nothing (continuation lines have a hyphen after the code). The reply is outside input, so it is bounded: a line
// (with its CR LF) of at most kSmtpMaxReplyLine bytes, at most kSmtpMaxReplyLines lines, at most
// kSmtpMaxReplyText bytes in all (what the receive buffer holds); past a bound the reply is refused. Pure
// function; any thread.
#include <cstddef>
#include <string_view>

inline constexpr size_t kSmtpMaxReplyLine = 1000;
inline constexpr size_t kSmtpMaxReplyLines = 100;
inline constexpr size_t kSmtpMaxReplyText = 10240 - 1;

enum class SmtpReplyState {
  kIncomplete,  // no final line yet: read more
  kComplete,    // `code` holds the final line's code; `length` the bytes up to and with its CR LF
  kTooLong,     // a bound was passed
};

struct SmtpReplyScan {
  SmtpReplyState state = SmtpReplyState::kIncomplete;
  int code = 0;
  size_t length = 0;
};

SmtpReplyScan ScanSmtpReply(std::string_view text);
