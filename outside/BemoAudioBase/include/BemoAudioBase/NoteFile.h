#pragma once
// The note file: the melody a song is scored against, one note a line. The service delivers it (the download
// writes it as "MID.note"), and the demo catalogue generator writes it, so this header is the format's one
// description.
//
//   VOCORA-NOTE 1                 first line, exactly (a UTF-8 byte-order mark before it is allowed)
//   # a comment                   "#" starts a comment, on its own line or after a note
//   12000 450 64                  start_ms dur_ms midi: three decimal integers separated by spaces or tabs
//
// Lines end in LF or CRLF. A note starts at start_ms after the accompaniment's first sample and lasts dur_ms;
// midi is the MIDI note number (60 = middle C, 69 = A4 = 440 Hz). The file comes from outside, so every line is
// checked and a bad one is skipped, not fatal: a line that is not exactly three integers, a start outside
// 0..kMaxNoteStartMs, a duration outside 1..kMaxNoteDurationMs, a pitch outside 0..127, or a line longer than
// kMaxNoteLineBytes. At most kMaxNotes notes are kept (later lines are ignored) and a file over kMaxNoteFileBytes
// is refused. The notes are returned sorted by start (equal starts keep their order in the file); overlaps are
// allowed.
#include <string>
#include <vector>

// One note of the melody (also what CScores::GetNotePlay hands out).
struct BemoNote {
  int nStart = 0;     // ms from the start of the accompaniment
  int nDuration = 0;  // ms, > 0
  int nPitch = 0;     // MIDI note number
};

inline constexpr char kNoteFileHeader[] = "VOCORA-NOTE 1";
inline constexpr int kMaxNotes = 100000;
inline constexpr int kMaxNoteStartMs = 4 * 3600 * 1000;
inline constexpr int kMaxNoteDurationMs = 60000;
inline constexpr int kMaxNoteLineBytes = 256;
inline constexpr long kMaxNoteFileBytes = 8L * 1024 * 1024;

// Results of ReadNoteFile (the same codes CScores::Init returns).
inline constexpr int kNoteFileOk = 0;
inline constexpr int kNoteFileMissing = -1;     // no such file, or it cannot be read
inline constexpr int kNoteFileParseError = -2;  // no "VOCORA-NOTE 1" first line, a NUL byte, or too big
inline constexpr int kNoteFileNoNotes = -3;     // a valid file without one usable note

// Reads the file at `utf8Path` into `notes` (cleared first). Returns one of the codes above.
int ReadNoteFile(const std::string& utf8Path, std::vector<BemoNote>* notes);
// The same on the file's bytes.
int ParseNoteFile(const std::string& bytes, std::vector<BemoNote>* notes);
// Writes the header and one line per note (in the given order), replacing the file atomically (temp file, fsync,
// rename). Returns false when the file cannot be written or a note is out of the bounds above.
bool WriteNoteFile(const std::string& utf8Path, const std::vector<BemoNote>& notes);
