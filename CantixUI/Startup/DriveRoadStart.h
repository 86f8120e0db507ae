#pragma once
// The drive road of a running client (HB/DriveRoad.h): started when VOCORA_DRIVE names a socket path, for the
// journey harness and tests; nothing of it runs without the variable. UI thread, after the engine has booted.
void StartDriveRoad();
// Before the engine shuts down.
void StopDriveRoad();
