/*
 * Converts between the note file's text and a list of notes. ReadNoteFile loads the bytes under a
 * size cap and passes them to ParseNoteFile, which checks the header, takes the rest line by line,
 * keeps the lines that parse and sorts them at the end. WriteNoteFile applies the same bounds
 * before it writes, so the reader accepts each note it puts out.
 */
#include <BemoAudioBase/NoteFile.h>

#include <win/file.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace {

// Three integers and nothing else; false for anything else.
bool ParseNoteLine(std::string_view line, BemoNote* note) {
  long long values[3];
  size_t at = 0;
  for (long long& v : values) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
      ++at;
    if (at == line.size())
      return false;
    auto [end, ec] = std::from_chars(line.data() + at, line.data() + line.size(), v);
    // A number must end at a blank or at the line's end, so "450ms" and "1.5" fail here, as does a
    // value too large for long long. A minus sign parses and is left to the range check below.
    if (ec != std::errc() || (end != line.data() + line.size() && *end != ' ' && *end != '\t'))
      return false;
    at = size_t(end - line.data());
  }
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
    ++at;
  if (at != line.size())
    return false;
  if (values[0] < 0 || values[0] > kMaxNoteStartMs || values[1] < 1 || values[1] > kMaxNoteDurationMs ||
      values[2] < 0 || values[2] > 127)
    return false;
  // `note` is only written once the whole line has passed.
  note->nStart = int(values[0]);
  note->nDuration = int(values[1]);
  note->nPitch = int(values[2]);
  return true;
}

// Returns the line at *at without its ending and moves *at past it. A last line without LF moves
// *at to the end of the text, which stops the caller's loop.
std::string_view NextLine(std::string_view text, size_t* at) {
  size_t end = text.find('\n', *at);
  if (end == std::string_view::npos)
    end = text.size();
  std::string_view line = text.substr(*at, end - *at);
  *at = end < text.size() ? end + 1 : end;
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return line;
}

}  // namespace

int ParseNoteFile(const std::string& bytes, std::vector<BemoNote>* notes) {
  notes->clear();
  // The size is checked here too, because callers can pass bytes that did not come through
  // ReadNoteFile.
  if (long(bytes.size()) > kMaxNoteFileBytes || bytes.find('\0') != std::string::npos)
    return kNoteFileParseError;
  std::string_view text(bytes);
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);
  size_t at = 0;
  std::string_view header = NextLine(text, &at);
  while (!header.empty() && (header.back() == ' ' || header.back() == '\t'))
    header.remove_suffix(1);
  if (header != kNoteFileHeader)
    return kNoteFileParseError;
  // The limit counts accepted notes in file order, before the sort, so the notes dropped are the
  // last in the file and not the latest in time.
  while (at < text.size() && int(notes->size()) < kMaxNotes) {
    std::string_view line = NextLine(text, &at);
    // Measured before the comment is cut off, so a valid note with a very long comment is skipped
    // as well.
    if (int(line.size()) > kMaxNoteLineBytes)
      continue;
    // "12000 450 64 # intro" keeps a trailing blank, which ParseNoteLine allows; a line that is
    // all comment becomes empty and fails there.
    if (size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    BemoNote note;
    if (ParseNoteLine(line, &note))
      notes->push_back(note);
  }
  std::stable_sort(notes->begin(), notes->end(),
                   [](const BemoNote& a, const BemoNote& b) { return a.nStart < b.nStart; });
  return notes->empty() ? kNoteFileNoNotes : kNoteFileOk;
}

int ReadNoteFile(const std::string& utf8Path, std::vector<BemoNote>* notes) {
  notes->clear();
  FILE* f = fopen(utf8Path.c_str(), "rb");
  if (!f)
    return kNoteFileMissing;
  std::string bytes;
  char buffer[65536];
  size_t n = 0;
  bool tooBig = false;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
    bytes.append(buffer, n);
    // Checking after each chunk stops a huge file at most 64 KB past the limit.
    if (long(bytes.size()) > kMaxNoteFileBytes) {
      tooBig = true;
      break;
    }
  }
  // A read error discards what was read, so a cut-off melody is not taken for a whole one.
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed)
    return kNoteFileMissing;
  if (tooBig)
    return kNoteFileParseError;
  return ParseNoteFile(bytes, notes);
}

bool WriteNoteFile(const std::string& utf8Path, const std::vector<BemoNote>& notes) {
  if (int(notes.size()) > kMaxNotes)
    return false;
  std::string text = std::string(kNoteFileHeader) + "\n";
  for (const BemoNote& n : notes) {
    if (n.nStart < 0 || n.nStart > kMaxNoteStartMs || n.nDuration < 1 || n.nDuration > kMaxNoteDurationMs ||
        n.nPitch < 0 || n.nPitch > 127)
      return false;
    // The longest line within the bounds, "14400000 60000 127" and its LF, takes 19 characters.
    char line[64];
    snprintf(line, sizeof(line), "%d %d %d\n", n.nStart, n.nDuration, n.nPitch);
    text += line;
  }
  // Reached only when every note has passed, so a bad note leaves an existing file as it was.
  return win::WriteFileAtomically(utf8Path, text.data(), text.size());
}
