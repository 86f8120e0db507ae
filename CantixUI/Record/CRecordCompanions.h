#pragma once
// The client's set of the record-song dialog's companion windows (the dialog's IRecordCompanions, from the
// dialog's own header): the lyric renderer, the score window and its bar, the reverb and tuning panels, the
// minimise prompt, the score rank, the publish settings, the output progress window and the preview preparation,
// each created on first use and owned here. UI thread; the score window's receiver is fed on the capture thread.
#if __has_include("Record/RecordCompanions.h")
#include "Record/RecordCompanions.h"

#include <memory>

// The client's companions (the dialog's MakeRecordCompanions returns this set).
std::unique_ptr<IRecordCompanions> MakeClientRecordCompanions();
#endif
