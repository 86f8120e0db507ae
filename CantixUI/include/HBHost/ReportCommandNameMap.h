#pragma once
// The statistics command names by id (1 to 36), which the statistics reporter accepts and sends. Made on first
// use and never changed after; any thread. Id 1 names the upload service's host (the "SERVER_"/"UploadHost"
// setting, read when the map is made).
#include <map>
#include <string>

const std::map<int, std::wstring>& ReportCommandNameMap();
