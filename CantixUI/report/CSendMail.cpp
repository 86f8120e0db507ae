/*
 * Sends the client's log as a mail attachment in one blocking call. The SMTP settings and texts
 * are filled in first, then the log is exported, zipped and attached, and SendMail does the
 * network work last. The steps depend on each other in that order, and a failed export or zip
 * returns before any connection is made.
 */
#include "report/CSendMail.h"

#include <CantixCommon/CUtil.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>

#include <list>

#include <openssl/crypto.h>

#include <win/file.h>
#include <win/shell.h>
#include <win/text.h>

namespace {

constexpr size_t kBodyCharacters = 20;

std::string Setting(const vocora::service::ServerSetting& setting) {
  return win::WideToUtf8(vocora::service::GetServerSetting(setting));
}

}  // namespace

void CSendMail::SendLogMail(std::wstring title, std::wstring content) {
  using namespace vocora::service;
  // Declared outside the try block so that the zip can still be deleted after an SMTP error.
  std::wstring zipPath;
  try {
    // Local to the try block, so it is destroyed before the zip is deleted and before this
    // thread's TLS state is released.
    CSmtp smtp;
    smtp.m_nPort = GetServerSettingPort(kMailPort);
    smtp.m_strServer = Setting(kMailHost);
    smtp.m_bUseAuth = true;
    smtp.m_nSecurity = SMTP_SECURITY_TLS;
    smtp.m_strCaFile = Setting(kMailCaFile);
    smtp.m_strUser = Setting(kMailUser);
    smtp.m_strPassword = Setting(kMailPassword);
    smtp.m_strSenderName = "VocoraWork001";
    smtp.m_strSenderAddr = Setting(kMailSender);
    smtp.m_strReplyTo = Setting(kMailSupport);
    // The support mailbox is both the recipient and the reply address.
    smtp.AppendRecipient(smtp.m_strReplyTo);
    smtp.m_nPriority = SMTP_PRIORITY_NORMAL;
    smtp.m_strMailer = "VocoraMail";
    smtp.m_strSubject = win::WideToMultiByte(title, 936);
    // Only the first 20 characters of the content go into the body; a shorter text goes in whole.
    // Code page 936 is GBK, as for the subject.
    smtp.m_vecBodyLines.push_back(win::WideToMultiByte(content.substr(0, kBodyCharacters), 936));

    CString logFile;
    if (!melodex::ExportMemLog(logFile)) {
      melodex::WriteLog(melodex::kLogError, L"CSendMail::SendLogMail(), the log cannot be exported");
      return;
    }
    melodex::WriteLog(melodex::kLogInfo, L"CSendMail::SendLogMail(), strLogFile = %s", logFile.GetString());
    // The zip goes to the temporary folder (not beside the logs) and is removed once the mail is out.
    zipPath = melodex::GetTempFolder().GetString();
    if (zipPath.empty()) {
      melodex::WriteLog(melodex::kLogError, L"CSendMail::SendLogMail(), no temporary folder");
      return;
    }
    if (zipPath.back() == L'/' || zipPath.back() == L'\\')
      zipPath.pop_back();
    SHCreateDirectoryExW(nullptr, zipPath.c_str(), nullptr);
    const std::list<std::wstring> files{logFile.GetString()};
    // Up to here zipPath is the folder; from here on it is used as the path of the zip itself, for
    // the attachment and the deletion.
    const int zipped = CUtil::CompressFiles(zipPath, files, FALSE);
    if (zipped != 0) {
      melodex::WriteLog(melodex::kLogError, L"CSendMail::SendLogMail(), zip failed with %d", zipped);
      DeleteFileW(zipPath.c_str());
      return;
    }
    melodex::WriteLog(melodex::kLogInfo, L"CSendMail::SendLogMail(), strZipPath = %s", zipPath.c_str());
    smtp.m_vecAttachments.push_back(win::WideToUtf8(zipPath));
    smtp.SendMail();
  } catch (const ECSmtp& error) {
    melodex::WriteLog(melodex::kLogError, L"CSendMail::SendLogMail(), the mail failed with %d", error.GetErrorNum());
  }
  // Reached after a sent mail and after an SMTP error alike.
  if (!zipPath.empty())
    DeleteFileW(zipPath.c_str());
  // The mail ran on a pooled thread that lives to the process's end: the TLS library's state of this thread
  // (its error queue, its random generators) goes now rather than never.
  OPENSSL_thread_stop();
}
