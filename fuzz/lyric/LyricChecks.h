#pragma once
// What every lyric record must be, whatever the input: checked by both lyric fuzz targets (abort on a breach).
struct LyricInfo;

// The record's promises (caps, order, no negative times), then a copy into the line model, measured with made-up
// boxes and walked: the current line in range and a finite progress at every start and end.
void CheckLyric(const LyricInfo& lyric);
