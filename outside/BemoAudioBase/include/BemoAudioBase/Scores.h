#pragma once
// CScores: scores a singer's voice against the song's notes (the format of <BemoAudioBase/NoteFile.h>), sentence
// by sentence, and tells the score window which pitch is being sung.
//
// Pitch: the voice is mixed down to mono and tracked every 10 ms (aubio "yinfft", window of about 46 ms,
// tolerance 0.85, silence below -50 dB). A frame's time is the centre of its window on the timeline that
// Process's end positions give.
// Sentence score (0-100): every note belongs to the sentence that holds its middle. Each frame inside a note
// earns full credit when the sung pitch, folded to the note's octave, is within 0.5 semitone of the note, and
// linearly less down to nothing at 1.5 semitones; an unvoiced frame earns nothing. A note's hit rate is its
// credit over kScoreHitShare of its frames (so a note sung through its onset and breath still counts full),
// capped at 1; the sentence score is the hit rates weighted by note duration, times 100. A sentence is scored
// once the audio has passed the end of its last note; a sentence without notes never gets a score.
//
// One object per score window; it owns its pitch tracker. Every operation takes the object's lock, because
// Process runs on the capture thread while the window's timer calls the getters on the UI thread.
#include <memory>
#include <vector>

#include <BemoAudioBase/NoteFile.h>

inline constexpr double kScoreHitShare = 0.8;
// Sentences made from the notes alone (no lyric lines) split where two notes are further apart than this.
inline constexpr int kSentenceGapMs = 1500;
inline constexpr int kMaxSentences = 20000;

class IBemoScore {
 public:
  virtual ~IBemoScore() = default;
  virtual int Init(const char* notePath, std::vector<int> sentences) = 0;
  virtual int SetChannels(int channels) = 0;
  virtual int SetSamplerate(int rate) = 0;
  virtual int GetNotePlay(std::vector<BemoNote>* notes) = 0;
  virtual int GetNoteRange(int* high, int* low) = 0;
  virtual int Process(const void* data, int bytes, int endMs) = 0;
  virtual int GetNoteSing(int* pitch, int* flag) = 0;
  virtual int GetLastScore() = 0;
  virtual int GetTotalScore() = 0;
  virtual int GetAllScores(std::vector<int>* scores) = 0;
  virtual int Reseek(int ms) = 0;
  virtual void Uninit() = 0;
};

class CScores : public IBemoScore {
 public:
  CScores();
  ~CScores() override;
  CScores(const CScores&) = delete;
  CScores& operator=(const CScores&) = delete;

  // Reads the notes (`notePath` in the ANSI code page, 936) and sets up the sentences: `sentences` holds
  // [start, end] ms pairs (one per lyric line; an end at or before its start reaches to the next line's start,
  // or the last note's end); when it is empty, sentences are made from the notes, split at gaps over
  // kSentenceGapMs. Returns 0, or kNoteFileMissing (-1), kNoteFileParseError (-2), kNoteFileNoNotes (-3).
  // Channels and rate fall back to 2 and 44100.
  int Init(const char* notePath, std::vector<int> sentences) override;
  // 1 to 8 channels, 8000 to 192000 Hz: 0, or -1 (the value is kept). Takes effect for the next block.
  int SetChannels(int channels) override;
  int SetSamplerate(int rate) override;
  // The notes, sorted by start. Returns their count, -1 before Init.
  int GetNotePlay(std::vector<BemoNote>* notes) override;
  // The pitch scale of the score window, high first: highest note + 3 and lowest note - 3. 0, or -1 before Init.
  int GetNoteRange(int* high, int* low) override;
  // Interleaved 16-bit PCM; `endMs` is the timeline position of the block's end. A block that ends before the
  // previous one reseeks there first. Returns 0, or -1 before Init or for a bad block.
  int Process(const void* data, int bytes, int endMs) override;
  // The pitch of the latest frame: the current note's pitch when within 1 semitone of it (octave folded), else
  // the sung pitch folded to the octave nearest the current note (or the middle of the scale between notes).
  // *flag is 1 when a pitch is sung, and *pitch is -1 when it is not. Returns 0, or -1 before Init.
  int GetNoteSing(int* pitch, int* flag) override;
  // The score of a newly scored sentence once, then 0 until the next one.
  int GetLastScore() override;
  // The sum of the scores of the sentences scored so far.
  int GetTotalScore() override;
  // One entry per sentence, -1 for a sentence without a score yet. Returns the count (0 before Init).
  int GetAllScores(std::vector<int>* scores) override;
  // Scoring continues from `ms`: what was sung from there on and the scores of sentences that end after it are
  // dropped. Returns 0, or -1 before Init.
  int Reseek(int ms) override;
  void Uninit() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
