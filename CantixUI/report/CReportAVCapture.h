#pragma once
// Kind 2: the reports of the capture side: the chosen devices, the capture graph, decoding the song's audio,
// the lyric, the start of recording, the preview graph and the rank request. Callers: the device test dialog,
// the settings dialog, the record window, the main window and the anchor window. Builders with a statistics
// record return TRUE; the technical-only ones return SendReportTechNew's result.
//
//   CReportAVCapture::GetInstance()->ReportDecodeAudio(code, mid, 0);
#include <win/cstring.h>
#include <win/types.h>

#include "report/CReportBase.h"

class CReportAVCapture : public CReportBase {
 public:
  static CReportAVCapture* GetInstance();

  // Devices: 1 the microphone, 2 the loudspeaker, 3 the camera (name, id); always.
  int ReportAVCaptureTech1(CString text1, CString text2);
  int ReportAVCaptureTech2(CString text1, CString text2);
  int ReportAVCaptureTech3(CString text1, CString text2);
  // The statistics detail is the HRESULT as "%lu", the technical value "0X%x".
  BOOL ReportBuildGraph(int code, HRESULT hr);
  // flag 0: the accompaniment ("cv.decode.aac"), otherwise the original vocal ("cv.decode.ori").
  BOOL ReportDecodeAudio(int code, CString text, int flag);
  // ok 0 counts as the error 1000104.
  BOOL ReportInitLyric(int ok, CString text);
  int ReportAVCaptureTech7(int code, CString text);
  int ReportAVCaptureTech8(int value);
  BOOL ReportCgiRank(int code);
  // A capture error of the engine: the statistics detail is the text.
  BOOL ReportCaptureError(int code, CString text);

 private:
  CReportAVCapture() : CReportBase(2) {}
};
