// Note files from outside through the parser; what it keeps must be sorted and in bounds, and the scorer must
// build its sentences from it (through a file, as the score window hands it over) and take a block of audio.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <BemoAudioBase/NoteFile.h>
#include <BemoAudioBase/Scores.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<BemoNote> notes;
  int result = ParseNoteFile(bytes, &notes);
  for (size_t i = 0; i < notes.size(); ++i) {
    const BemoNote& n = notes[i];
    if (n.nStart < 0 || n.nStart > kMaxNoteStartMs || n.nDuration < 1 || n.nDuration > kMaxNoteDurationMs ||
        n.nPitch < 0 || n.nPitch > 127 || (i && notes[i - 1].nStart > n.nStart))
      abort();
  }
  if (result != kNoteFileOk)
    return 0;
  static const std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/fuzz_note_" + std::to_string(getpid()) + ".note";
  }();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f)
    return 0;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  CScores scores;
  // Lyric lines from the first notes' numbers, so that odd and empty lines are reached too.
  std::vector<int> lines;
  for (size_t i = 0; i < notes.size() && i < 8; ++i)
    lines.push_back(notes[i].nStart + (i % 2 ? notes[i].nDuration : 0));
  if (scores.Init(path.c_str(), size % 2 ? lines : std::vector<int>{}) != 0)
    abort();
  static const std::vector<int16_t> block(882, 1000);
  scores.Process(block.data(), int(block.size() * 2), notes.back().nStart + notes.back().nDuration + 10);
  std::vector<int> all;
  scores.GetAllScores(&all);
  int high = 0, low = 0;
  scores.GetNoteRange(&high, &low);
  if (high < low)
    abort();
  return 0;
}
