/*
 * Turns capture-side events into reports of kind 2. The device choices and types 7 and 8 go
 * straight to SendTech, so the channel setting does not stop them; the others go through
 * ReportByRule, which applies it.
 */
#include "report/CReportAVCapture.h"

CReportAVCapture* CReportAVCapture::GetInstance() {
  static CReportAVCapture report;
  return &report;
}

int CReportAVCapture::ReportAVCaptureTech1(CString text1, CString text2) {
  return SendTech(1, {text1, text2});
}

int CReportAVCapture::ReportAVCaptureTech2(CString text1, CString text2) {
  return SendTech(2, {text1, text2});
}

int CReportAVCapture::ReportAVCaptureTech3(CString text1, CString text2) {
  return SendTech(3, {text1, text2});
}

// For 0x80004005 the detail is 2147500037 and the technical value 0X80004005.
BOOL CReportAVCapture::ReportBuildGraph(int code, HRESULT hr) {
  CString detail, value;
  detail.Format(L"%lu", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  value.Format(L"0X%x", static_cast<unsigned>(hr));
  return ReportByRule(26, code, 0, detail, 4, {I(code), value});
}

BOOL CReportAVCapture::ReportCaptureError(int code, CString text) {
  return ReportByRule(26, code, 0, text, 4, {I(code), text});
}

// flag picks the statistics command and is also sent as the third technical value.
BOOL CReportAVCapture::ReportDecodeAudio(int code, CString text, int flag) {
  return ReportByRule(flag != 0 ? 24 : 23, code, 0, text, 5, {I(code), text, I(flag)});
}

// ok 1 gives statistics result 0; the technical report carries ok itself.
BOOL CReportAVCapture::ReportInitLyric(int ok, CString text) {
  return ReportByRule(25, ok != 0 ? 0 : 1000104, 0, L"0", 6, {I(ok), text});
}

int CReportAVCapture::ReportAVCaptureTech7(int code, CString text) {
  return SendTech(7, {I(code), text});
}

int CReportAVCapture::ReportAVCaptureTech8(int value) {
  return SendTech(8, {I(value)});
}

BOOL CReportAVCapture::ReportCgiRank(int code) {
  return ReportByRule(13, code, 0, L"0", 9, {I(code)});
}
