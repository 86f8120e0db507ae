/*
 * Walks the gathered text line by line and stops at the first final line, a passed bound or the
 * end of the text. It keeps no state, so each call scans from the beginning.
 */
#include "smtp/SmtpReply.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

SmtpReplyScan ScanSmtpReply(std::string_view text) {
  SmtpReplyScan scan;
  size_t start = 0;
  size_t lines = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      // A line still arriving: refuse it once it cannot end within the bound.
      if (text.size() - start > kSmtpMaxReplyLine - 1 || text.size() > kSmtpMaxReplyText)
        scan.state = SmtpReplyState::kTooLong;
      return scan;
    }
    const std::string_view line = text.substr(start, end - start);
    if (line.size() + 2 > kSmtpMaxReplyLine || ++lines > kSmtpMaxReplyLines || end + 2 > kSmtpMaxReplyText) {
      scan.state = SmtpReplyState::kTooLong;
      return scan;
    }
    // Lines of any other form are skipped. A 7-byte continuation line followed by "250 ok" gives
    // code 250 and length 7 + 8 = 15.
    if (line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
        (line.size() == 3 || line[3] == ' ')) {
      scan.state = SmtpReplyState::kComplete;
      scan.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
      scan.length = end + 2;
      return scan;
    }
    start = end + 2;
  }
  return scan;
}
