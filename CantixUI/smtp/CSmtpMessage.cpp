// The message text of CSmtp: header, attachment part headers and the closing boundary. Values are written byte
// for byte (no folding, no encoding); every line ends in CR LF.
#include <ctime>

#include "smtp/CSmtp.h"

namespace {

// The multipart Content-Type field, the line opening each part and the closing line must all carry
// this same text, or a mail reader cannot find the parts.
constexpr const char* kBoundary = "__MESSAGE__ID__54yg6f6h6y456345";
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Joins the entries with commas. A comma goes in once the text is non-empty, which holds after the
// first entry even when its name and address are empty, because the angle brackets are written
// anyway.
std::string RecipientList(const std::vector<SmtpRecipient>& recipients) {
  std::string text;
  for (const SmtpRecipient& recipient : recipients) {
    if (!text.empty())
      text += ",";
    text += recipient.name + "<" + recipient.address + ">";
  }
  return text;
}

}  // namespace

// Throws when the clock, the To list or the sender address is missing; a filled Cc or Bcc list
// does not replace To. The text returned ends with the blank line that closes the header fields,
// so the body can follow directly.
std::string CSmtp::BuildHeader() const {
  const time_t now = time(nullptr);
  if (now <= 0)
    throw ECSmtp(SMTP_E_TIME);
  if (m_vecTo.empty())
    throw ECSmtp(SMTP_E_NO_RECIPIENT);
  tm local{};
  localtime_r(&now, &local);
  char date[96];
  // tm_mon counts from 0 and tm_year from 1900: the values 2 and 120 print as Mar 2020.
  snprintf(date, sizeof(date), "Date: %d %s %d %d:%d:%d\r\n", local.tm_mday, kMonths[local.tm_mon],
           local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  if (m_strSenderAddr.empty())
    throw ECSmtp(SMTP_E_NO_SENDER);
  std::string header = date;
  header += "From: " + m_strSenderName + " <" + m_strSenderAddr + ">\r\n";
  if (!m_strMailer.empty())
    header += "X-Mailer: " + m_strMailer + "\r\n";
  if (!m_strReplyTo.empty())
    header += "Reply-To: " + m_strReplyTo + "\r\n";
  if (m_bReceiptWanted)
    header += "Disposition-Notification-To: " + (m_strReplyTo.empty() ? m_strSenderAddr : m_strReplyTo) + "\r\n";
  switch (m_nPriority) {
    case SMTP_PRIORITY_HIGH:
      header += "X-Priority: 2 (High)\r\n";
      break;
    case SMTP_PRIORITY_LOW:
      header += "X-Priority: 4 (Low)\r\n";
      break;
    // Any value other than high or low is sent as normal.
    default:
      header += "X-Priority: 3 (Normal)\r\n";
      break;
  }
  header += "To: " + RecipientList(m_vecTo) + "\r\n";
  if (!m_vecCc.empty())
    header += "Cc: " + RecipientList(m_vecCc) + "\r\n";
  if (!m_vecBcc.empty())
    header += "Bcc: " + RecipientList(m_vecBcc) + "\r\n";
  header += m_strSubject.empty() ? std::string("Subject:  \r\n") : "Subject: " + m_strSubject + "\r\n";
  header += "MIME-Version: 1.0\r\n";
  // Without attachments the body is the whole content. With them the outer header ends at its own
  // blank line, then the first part is opened here for the body, with its own type and a second
  // blank line.
  if (m_vecAttachments.empty()) {
    header += std::string(m_bHtmlBody ? "Content-Type: text/html; charset=" : "Content-type: text/plain; charset=") +
              "\"" + m_strCharset + "\"\r\n";
    header += "Content-Transfer-Encoding: 7bit\r\n";
    header += "\r\n";
  } else {
    header += std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n";
    header += "\r\n";
    header += std::string("--") + kBoundary + "\r\n";
    header += std::string(m_bHtmlBody ? "Content-type: text/html; charset=" : "Content-type: text/plain; charset=") +
              m_strCharset + "\r\n";
    header += "Content-Transfer-Encoding: 7bit\r\n";
    header += "\r\n";
  }
  return header;
}

std::string CSmtp::AttachmentHeader(const std::string& path) {
  // Paths use "/" on this system; "\" still separates where a caller wrote one.
  const size_t slash = path.find_last_of("\\/");
  // With no separator the whole path is the name; a path ending in a separator gives an empty
  // name.
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string header = std::string("--") + kBoundary + "\r\n";
  header += "Content-Type: application/x-msdownload; name=\"" + name + "\"\r\n";
  header += "Content-Transfer-Encoding: base64\r\n";
  header += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
  header += "\r\n";
  return header;
}

std::string CSmtp::ClosingBoundary() {
  // The leading CR LF ends whatever line precedes it, since a boundary counts only at the start of
  // a line. The two trailing hyphens mark the last one.
  return std::string("\r\n--") + kBoundary + "--\r\n";
}
