#pragma once
// The log mail of the feedback page: exports the in-memory log, zips it in the temporary folder and mails the zip
// to the support mailbox over SMTP with TLS from the connection (port and host, the account and the mailboxes
// are "SERVER_" settings, <CantixCommon/ServiceNames.h>). Runs on the common worker thread; touches no window.
// A failure (export, zip or any SMTP error) is logged and ends the job, never the thread; the zip is removed
// after sending either way. The account's password never reaches a log line.
#include <string>

#include "smtp/CSmtp.h"

class CSendMail {
 public:
  static void SendLogMail(std::wstring title, std::wstring content);

  CSmtp m_smtp;
};
