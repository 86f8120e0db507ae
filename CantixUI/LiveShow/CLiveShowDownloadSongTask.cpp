/*
 * Refuses to fetch a live song's accompaniment again unless its file mid is a valid id, and
 * deciphers note bytes in place into plain text.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/StrConv.h>
#include <HBHost/CantixHelpers.h>
#include <LiveShow/CLiveShowDownloadSongTask.h>
#include <protocol/ProtocolCommon.h>

HRESULT CLiveShowDownloadSongTask::ReDownloadCompete(int& handle) {
  if (!IsServiceId(m_strAccompanyFileMid)) {
    melodex::WriteLog(melodex::kLogError,
                      L"CLiveShowDownloadSongTask::ReDownloadCompete(), m_strAccompanyFileMid is not a file id");
    return E_FAIL;
  }
  return CDownloadSongTask::ReDownloadCompete(handle);
}

bool CLiveShowDownloadSongTask::NoteText(std::string& bytes) {
  CString text;
  // Empty text after deciphering counts as a failure too, and the caller's bytes are then left as
  // they were.
  if (!DecryptZrcText(text, reinterpret_cast<const BYTE*>(bytes.data()), int(bytes.size())) || text.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadSongTask::HandleNoteZrc(), the note does not decipher");
    return false;
  }
  bytes = ZL::t2a(text);
  return !bytes.empty();
}
