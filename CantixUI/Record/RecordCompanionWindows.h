#pragma once
// Whether the client's own companion windows are part of the build (their headers beside the dialog's): then
// MakeRecordCompanions gives them (RecordCompanionsClient.cpp), else the stand-ins (RecordCompanionsDefault.cpp).
#if __has_include("CLyricRenderWnd.h") && __has_include("CScoreWnd.h") && __has_include("CScoreToolBarWnd.h") && \
    __has_include("CAudioCaptureFilterSettingWnd.h") && __has_include("CAudioTuningWnd.h") &&                    \
    __has_include("CRecMinimizeMsgWnd.h") && __has_include("CScoreRankWnd.h") &&                                \
    __has_include("CPublishSettingWnd.h") && __has_include("COutputProgressWnd.h") &&                           \
    __has_include("CPreparePreviewThread.h")
#define VOCORA_RECORD_COMPANION_WINDOWS 1
#endif
