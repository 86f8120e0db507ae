#pragma once
// The records of the local catalogue: one per song (shared by all users), one per finished work, one per user (the
// songs picked and the works made). Plain values; the catalogue owns the stored ones.
#include <stdint.h>

#include <list>
#include <set>
#include <vector>

#include <win/cstring.h>

// One song ("Compete" in the file).
struct SongResourceData {
  CStringW Mid;
  CStringW Name;
  CStringW Duration;
  CStringW AlbumName;
  CStringW CreateTime;  // "%d_%d_%d_%d_%d_%d" local time, no leading zeros
  CStringW Size;        // decimal bytes of the accompaniment
  CStringW SingerName;
  CStringW SingerID;
  uint32_t SongMask = 0;
  int32_t HasCP = 0;
  CStringW HcContentPassBack;
  bool operator==(const SongResourceData&) const = default;
};

// One work ("Outputs" in the file). SingerName and SingerID are not stored in the file.
struct OutputData {
  CStringW Mid;
  CStringW Name;
  CStringW Duration;
  CStringW AlbumName;
  CStringW Des;
  CStringW SingerName;
  CStringW SingerID;
  CStringW FileSize;
  CStringW Pid;  // a GUID in registry form with braces
  CStringW CreateTime;
  CStringW Postfix;  // ".m4a" or ".mp4"
  CStringW OutputName;
  int32_t bNoteValid = 1;
  uint32_t Score = 0;
  std::vector<int32_t> AllScores;
  uint32_t ScoreRank = 0;
  CStringW ShareID;
  int32_t ProductDuration = 0;
  CStringW HcContentPassBack;
  bool operator==(const OutputData&) const = default;
};

// One user: the muid of the login record, the MIDs picked (ordered), the works (held in a list, so a record found
// stays where it is while others are added).
struct UserSongData {
  CStringW strUserID;
  std::set<CStringW> setMids;
  std::list<OutputData> listOutputs;
  bool operator==(const UserSongData&) const = default;
};
