// The SMTP reply reader fed server bytes in reads whose sizes come from the input (the first byte picks the
// cut pattern), as the client gathers them: the reader must decide the same as on the whole text, a complete
// reply must stay complete as bytes follow, and its final line must end in CR LF within the bounds. The reply's
// Base64 tail (a CRAM-MD5 or DIGEST-MD5 challenge) goes through the decoder too.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "smtp/SmtpReply.h"
#include "smtp/SmtpText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const size_t step = data[0] % 17 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string gathered;
  SmtpReplyScan scan;
  for (size_t at = 0; at < input.size() && scan.state == SmtpReplyState::kIncomplete; at += step) {
    gathered.append(input.substr(at, step));
    scan = ScanSmtpReply(gathered);
  }
  if (scan.state == SmtpReplyState::kComplete) {
    if (scan.code < 0 || scan.code > 999 || scan.length > gathered.size() || scan.length < 5 ||
        gathered.compare(scan.length - 2, 2, "\r\n") != 0 || scan.length > kSmtpMaxReplyText)
      abort();
    const SmtpReplyScan whole = ScanSmtpReply(input);
    if (whole.state != SmtpReplyState::kComplete || whole.code != scan.code || whole.length != scan.length)
      abort();
    if (gathered.size() > 4) {
      const std::string decoded = DecodeBase64Text(gathered.substr(4));
      if (decoded.size() > gathered.size())
        abort();
    }
  } else if (scan.state == SmtpReplyState::kTooLong) {
    if (ScanSmtpReply(input).state != SmtpReplyState::kTooLong)
      abort();
  }
  return 0;
}
