// The mail client's own codec and reply reader: RFC vectors, the decoder's stops, MD5 misuse, reply framing and
// bounds, keyword offers, and the message header.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "smtp/CSmtp.h"
#include "smtp/MD5.h"
#include "smtp/SmtpReply.h"
#include "smtp/SmtpText.h"

namespace {

// The cast matters for values above 0x7f, such as the 0xaa keys and 0xdd data below, because char
// may be signed.
std::string Bytes(size_t n, unsigned char value) {
  return std::string(n, static_cast<char>(value));
}

TEST(SmtpBase64, Rfc4648VectorsBothWays) {
  // The lengths run from 0 to 6 so that each remainder modulo 3 occurs: "f" leaves one byte and
  // takes two pads, "fo" leaves two and takes one, "foo" fills its group of four characters and
  // takes none.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(EncodeBase64Text(plain), text);
    EXPECT_EQ(DecodeBase64Text(text), plain) << text;
  }
  // All 256 byte values, including NUL and those with the high bit set, which the printable
  // vectors above do not reach. 256 is 85 groups of three and one byte more, so the text also ends
  // in two pads.
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i)
      s += static_cast<char>(i);
    return s;
  }();
  EXPECT_EQ(DecodeBase64Text(EncodeBase64Text(all)), all);
}

TEST(SmtpBase64, DecodingStopsAtPadsAndForeignCharacters) {
  // The decoder reports no error: it returns the whole bytes it had when it stopped. Two leftover
  // characters carry 12 bits and so give one byte, three carry 18 and give two, while a single one
  // has only 6 bits and is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\r\nYmFy", "foo"},  // a CR LF ends the text
      {"Zg==Zm8=", "f"},        // the first pad ends it
      {"Zm8", "fo"},            // no pads: as with them
      {"Zg", "f"},
      {"Zm9vY", "foo"},         // a single leftover character gives nothing
      {"Zm9v*YmFy", "foo"},
      {"=Zm9v", ""},
  };
  for (const auto& [text, plain] : cases)
    EXPECT_EQ(DecodeBase64Text(text), plain) << text;
}

std::string Hex(const std::string& message) {
  return Md5Hex(message);
}

TEST(SmtpMd5, Rfc1321Suite) {
  // The longer messages matter for the padding. The 62-byte one has no room left in its 64-byte
  // block for the 0x80 mark and the 8-byte length, so a second block follows; the 80-byte one
  // fills a block and goes on into the next.
  const std::pair<std::string, std::string> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [message, digest] : suite)
    EXPECT_EQ(Hex(message), digest) << message;
}

TEST(SmtpMd5, PiecesAndEmptyUpdatesGiveTheWholeDigest) {
  std::string message;
  // 200 bytes make three full blocks of 64 and a rest of 8, and as 7 is odd no two of them are
  // equal, so a block taken from the wrong place or order changes the digest.
  for (int i = 0; i < 200; ++i)
    message += static_cast<char>(i * 7 + 3);
  const std::string whole = Hex(message);
  // The cuts run 0, 13, 26 up to 195, so the second piece starts at many different fill levels of
  // the 64-byte block. At cut 0 the first update is empty as well.
  for (size_t cut = 0; cut <= message.size(); cut += 13) {
    // Each cut needs a new object, since a finalized one takes no further data.
    MD5 md5;
    md5.update(message.data(), cut);
    // An empty update between the pieces must leave the bytes already buffered, and the length
    // counted so far, as they are.
    md5.update(message.data(), 0);
    md5.update(message.data() + cut, message.size() - cut);
    md5.finalize();
    // The caller owns the array hex_digest returns, hence the array form of unique_ptr, which
    // frees it with delete[].
    std::unique_ptr<char[]> hex(md5.hex_digest());
    EXPECT_EQ(std::string(hex.get()), whole) << cut;
  }
}

TEST(SmtpMd5, MisuseIsReportedAndChangesNothing) {
  MD5 md5;
  // Misuse is reported on stderr only, with no exception or return code, so the capture has to
  // begin before the first wrong call.
  testing::internal::CaptureStderr();
  std::unique_ptr<unsigned char[]> early(md5.raw_digest());
  std::unique_ptr<char[]> earlyHex(md5.hex_digest());
  md5.update("abc", 3);
  md5.finalize();
  // This update and the finalize after it come too late. Both are refused, and the digest checked
  // below is still that of "abc" alone.
  md5.update("more", 4);
  md5.finalize();
  const std::string errors = testing::internal::GetCapturedStderr();
  // The two early calls fail differently: the raw digest is a null pointer, the hex digest an
  // empty string that is still an array to be freed.
  EXPECT_EQ(early, nullptr);
  EXPECT_STREQ(earlyHex.get(), "");
  std::unique_ptr<char[]> hex(md5.hex_digest());
  EXPECT_STREQ(hex.get(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(errors,
            "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n"
            "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"
            "MD5::update:  Can't update a finalized digest!\n"
            "MD5::finalize:  Already finalized this digest!\n");
}

TEST(SmtpMd5, HmacRfc2202AndCramMd5Rfc2195) {
  // The bytes 0x01 to 0x19, a key of 25 bytes that is neither of digest length nor of block
  // length.
  std::string key4;
  for (int i = 1; i <= 25; ++i)
    key4 += static_cast<char>(i);
  // Keys of up to 64 bytes are padded with zeros to the block; the 80-byte ones are longer and are
  // first replaced by their own 16-byte MD5. The last vector is a CRAM-MD5 exchange: the shared
  // secret is the key and the server's challenge, angle brackets included, is the data.
  const struct {
    std::string key, data, digest;
  } vectors[] = {
      {Bytes(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
      {key4, Bytes(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79"},
      {Bytes(16, 0x0c), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {Bytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {Bytes(80, 0xaa), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
      {"tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>", "b913a602c7eda7a495b4e6e7334d3890"},
  };
  for (const auto& v : vectors)
    EXPECT_EQ(HmacMd5Hex(v.key, v.data), v.digest) << v.data;
}

TEST(SmtpText, CopyToNewBufferKeepsTheTerminator) {
  std::unique_ptr<char[]> copy(CopyToNewBuffer("334 PDE4OTYu"));
  ASSERT_NE(copy, nullptr);
  // The comparison reads up to the first NUL, so it holds only if the terminator was copied along
  // with the 12 characters.
  EXPECT_STREQ(copy.get(), "334 PDE4OTYu");
}

TEST(SmtpReply, FinalLineDecidesTheReply) {
  // A reply ends with a line of exactly three digits followed by a space or directly by CR LF; a
  // hyphen there announces more lines. A bare LF ends no line, and "garbage" is passed over until
  // a proper final line comes. As long as the reply is incomplete the code stays 0.
  const struct {
    std::string text;
    SmtpReplyState state;
    int code;
  } cases[] = {
      {"220 ready\r\n", SmtpReplyState::kComplete, 220},
      {"250-peer\r\n250-AUTH LOGIN\r\n250 HELP\r\n", SmtpReplyState::kComplete, 250},
      {"250\r\n", SmtpReplyState::kComplete, 250},
      {"250-peer\r\n", SmtpReplyState::kIncomplete, 0},
      {"250 ok", SmtpReplyState::kIncomplete, 0},
      {"250 ok\n", SmtpReplyState::kIncomplete, 0},
      {"25 x\r\n", SmtpReplyState::kIncomplete, 0},
      {"2500 x\r\n", SmtpReplyState::kIncomplete, 0},
      {"garbage\r\n354 go on\r\n", SmtpReplyState::kComplete, 354},
      {"", SmtpReplyState::kIncomplete, 0},
  };
  for (const auto& c : cases) {
    const SmtpReplyScan scan = ScanSmtpReply(c.text);
    EXPECT_EQ(scan.state, c.state) << c.text;
    EXPECT_EQ(scan.code, c.code) << c.text;
  }
}

// A socket may deliver a reply in pieces of any size, so no prefix may pass for a whole reply, not
// even the one that lacks just the last LF.
TEST(SmtpReply, MultiLineReplySplitAtEveryByte) {
  const std::string reply = "250-peer.vocora.test\r\n250-SIZE 33554432\r\n250-AUTH CRAM-MD5 LOGIN\r\n250 HELP\r\n";
  std::string gathered;
  for (size_t i = 0; i < reply.size(); ++i) {
    gathered += reply[i];
    // Each scan starts again from the beginning of the gathered text; nothing is carried over from
    // the scan before.
    const SmtpReplyScan scan = ScanSmtpReply(gathered);
    if (i + 1 < reply.size()) {
      ASSERT_EQ(scan.state, SmtpReplyState::kIncomplete) << i;
    } else {
      EXPECT_EQ(scan.state, SmtpReplyState::kComplete);
      EXPECT_EQ(scan.code, 250);
      // The length covers all four lines, not just the final one that decided the code.
      EXPECT_EQ(scan.length, reply.size());
    }
  }
}

TEST(SmtpReply, BoundsRefuseEndlessReplies) {
  // The line bound includes the CR LF: with two characters less than the bound the line just fits,
  // and with one less it is a byte over.
  EXPECT_EQ(ScanSmtpReply(std::string(kSmtpMaxReplyLine - 2, 'x') + "\r\n250 ok\r\n").state, SmtpReplyState::kComplete);
  EXPECT_EQ(ScanSmtpReply(std::string(kSmtpMaxReplyLine - 1, 'x') + "\r\n").state, SmtpReplyState::kTooLong);
  // No line end is needed for the refusal, otherwise a peer that never sends one could make the
  // buffer grow without end.
  EXPECT_EQ(ScanSmtpReply(std::string(kSmtpMaxReplyLine, 'x')).state, SmtpReplyState::kTooLong);
  std::string many;
  // Makes one line less than the bound, so that a final line still fits and one more continuation
  // line before it is too much.
  for (size_t i = 0; i + 1 < kSmtpMaxReplyLines; ++i)
    many += "250-x\r\n";
  EXPECT_EQ(ScanSmtpReply(many + "250 x\r\n").state, SmtpReplyState::kComplete);
  EXPECT_EQ(ScanSmtpReply(many + "250-x\r\n250 x\r\n").state, SmtpReplyState::kTooLong);
  std::string big;
  while (big.size() < kSmtpMaxReplyText)
    big += "250-" + std::string(90, 'y') + "\r\n";
  // Each line has 4 + 90 + 2 = 96 bytes, so the cut at 50 * 96 falls between two lines. The result
  // is a reply of 51 lines and 4808 bytes, which is still accepted.
  EXPECT_EQ(ScanSmtpReply(big.substr(0, 50 * 96) + "250 ok\r\n").state, SmtpReplyState::kComplete);
}

TEST(SmtpKeyword, OffersAsTheReplyLinesSayThem) {
  // A keyword counts only as a whole word, in either case: a hyphen, space or "=" stands before it
  // and a space, "=" or the CR after it. That is why LOGIN is not found in XLOGIN or LOGINX, and
  // why text without a line end offers nothing for its last word.
  const struct {
    const char* text;
    const char* keyword;
    bool offered;
  } cases[] = {
      {"250-AUTH LOGIN PLAIN\r\n", "AUTH", true},
      {"250-AUTH LOGIN PLAIN\r\n", "LOGIN", true},
      {"250-AUTH LOGIN PLAIN\r\n", "PLAIN", true},
      {"250 STARTTLS\r\n", "STARTTLS", true},
      {"250-auth=login cram-md5\r\n", "CRAM-MD5", true},
      {"250-AUTH=LOGIN\r\n", "LOGIN", true},
      {"250-AUTH LOGIN PLAIN", "PLAIN", false},  // at the very end, no CR LF
      {"250-AUTH XLOGIN\r\n", "LOGIN", false},
      {"250-AUTH LOGINX\r\n", "LOGIN", false},
      {"AUTH LOGIN\r\n", "AUTH", false},  // never at the first position
      {"250 OK\r\n", "AUTH", false},
      {"", "AUTH", false},
      {nullptr, "AUTH", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HasSmtpKeyword(c.text, c.keyword), c.offered) << (c.text ? c.text : "(null)") << " / " << c.keyword;
}

// Gives the line without its CR LF, or an empty string when there is none. The search includes the
// CR LF before the name, so "To:" does not match inside "Reply-To:".
std::string HeaderLine(const std::string& header, const std::string& name) {
  const size_t at = header.find("\r\n" + name);
  // The first line of a header has no CR LF before it and needs a check of its own.
  if (at == std::string::npos)
    return header.rfind(name, 0) == 0 ? header.substr(0, header.find("\r\n")) : "";
  // In "Date: x\r\nTo: y\r\n" the match is at 7, the line starts at 9 and its CR LF is at 14,
  // which gives 14 - 7 - 2 = 5 characters, "To: y".
  return header.substr(at + 2, header.find("\r\n", at + 2) - at - 2);
}

TEST(SmtpMessage, HeaderLinesFollowTheSettings) {
  CSmtp smtp;
  smtp.m_strSenderAddr = "a@b.test";
  smtp.m_strSenderName = "Sender";
  smtp.AppendRecipient("one@b.test");
  std::string header = smtp.BuildHeader();
  EXPECT_EQ(HeaderLine(header, "From:"), "From: Sender <a@b.test>");
  EXPECT_EQ(HeaderLine(header, "To:"), "To: <one@b.test>");
  // An empty subject is sent as one space, after the space that follows the colon.
  EXPECT_EQ(HeaderLine(header, "Subject:"), "Subject:  ");
  EXPECT_EQ(HeaderLine(header, "X-Priority:"), "X-Priority: 3 (Normal)");
  // Unlike the subject, an empty mailer or reply address leaves its whole line out.
  EXPECT_EQ(HeaderLine(header, "X-Mailer:"), "");
  EXPECT_EQ(HeaderLine(header, "Reply-To:"), "");
  EXPECT_NE(header.find("MIME-Version: 1.0\r\nContent-type: text/plain; charset=\"US-ASCII\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n\r\n"),
            std::string::npos);
  EXPECT_TRUE(header.rfind("Date: ", 0) == 0);
  // The empty line that separates the header from the body belongs to the header text.
  EXPECT_EQ(header.substr(header.size() - 4), "\r\n\r\n");

  // The recipient appended above would otherwise stay at the head of the list.
  smtp.m_vecTo.clear();
  smtp.m_vecTo.push_back({"Name1", "a1@b.test"});
  smtp.m_vecTo.push_back({"Name2", "a2@b.test"});
  smtp.m_vecCc.push_back({"", "cc@b.test"});
  smtp.m_strMailer = "VocoraMail";
  smtp.m_strReplyTo = "support@b.test";
  // The receipt is asked for at the reply address, as the Disposition-Notification-To line below
  // shows.
  smtp.m_bReceiptWanted = true;
  smtp.m_strSubject = "title";
  smtp.m_vecAttachments.push_back("/tmp/x/log.zip");
  header = smtp.BuildHeader();
  EXPECT_EQ(HeaderLine(header, "To:"), "To: Name1<a1@b.test>,Name2<a2@b.test>");
  EXPECT_EQ(HeaderLine(header, "Cc:"), "Cc: <cc@b.test>");
  EXPECT_EQ(HeaderLine(header, "X-Mailer:"), "X-Mailer: VocoraMail");
  EXPECT_EQ(HeaderLine(header, "Disposition-Notification-To:"), "Disposition-Notification-To: support@b.test");
  EXPECT_EQ(HeaderLine(header, "Subject:"), "Subject: title");
  // One attachment is enough to turn the mail into a multipart one. The header then also opens the
  // first part, so the body lines can follow it directly as in a plain mail.
  EXPECT_NE(header.find("Content-Type: multipart/mixed; boundary=\"__MESSAGE__ID__54yg6f6h6y456345\"\r\n\r\n"
                        "--__MESSAGE__ID__54yg6f6h6y456345\r\nContent-type: text/plain; charset=US-ASCII\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n\r\n"),
            std::string::npos);

  // Only 2 and 4 have a line of their own here; 1 and 5 fall back to normal instead of moving to
  // the nearest level.
  for (const auto& [priority, line] : {std::pair<int, std::string>{1, "X-Priority: 3 (Normal)"},
                                       {2, "X-Priority: 2 (High)"},
                                       {4, "X-Priority: 4 (Low)"},
                                       {5, "X-Priority: 3 (Normal)"}}) {
    smtp.m_nPriority = priority;
    EXPECT_EQ(HeaderLine(smtp.BuildHeader(), "X-Priority:"), line);
  }
  // Only the name after the last separator goes into the mail, so the sender's folders are not
  // disclosed. A backslash counts as a separator on this platform too.
  const std::string part = CSmtp::AttachmentHeader("C:\\logs\\a.zip");
  EXPECT_NE(part.find("; name=\"a.zip\"\r\n"), std::string::npos);
  EXPECT_EQ(part.find("logs"), std::string::npos);
  EXPECT_NE(CSmtp::AttachmentHeader("plain.zip").find("filename=\"plain.zip\""), std::string::npos);
}

TEST(SmtpMessage, HeaderErrorsComeBeforeAnyText) {
  // With both missing the recipient is reported, so that check comes before the one for the
  // sender.
  const struct {
    bool sender, recipient;
    int error;
  } cases[] = {{true, false, SMTP_E_NO_RECIPIENT}, {false, true, SMTP_E_NO_SENDER}, {false, false, SMTP_E_NO_RECIPIENT}};
  for (const auto& c : cases) {
    CSmtp smtp;
    if (c.sender)
      smtp.m_strSenderAddr = "a@b.test";
    if (c.recipient)
      smtp.AppendRecipient("one@b.test");
    // Stays 0 when nothing is thrown, and the comparison below then fails.
    int error = 0;
    try {
      smtp.BuildHeader();
    } catch (const ECSmtp& e) {
      error = e.GetErrorNum();
    }
    EXPECT_EQ(error, c.error);
  }
  CSmtp smtp;
  int error = 0;
  try {
    // No body line was added, so even index 0 is out of range and is refused with an error instead
    // of giving an empty line.
    smtp.MessageLine(0);
  } catch (const ECSmtp& e) {
    error = e.GetErrorNum();
  }
  EXPECT_EQ(error, SMTP_E_LINE_RANGE);
}

}  // namespace
