/*
 * Scores singing against a note file. Init loads the notes, groups them into sentences and sorts
 * those by the end of their last note. Process mixes 16-bit audio to mono, feeds the pitch
 * tracker, stores timed pitch frames and scores the sentences whose last note the block's end time
 * has passed; the getters read the results. Going back in time drops later frames and reopens
 * later sentences. The calls share one state under one mutex, and Init must succeed before
 * Process, Reseek or the note getters work.
 */
#include <BemoAudioBase/Scores.h>

#include <win/text.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

#include "PitchTracker.h"

namespace {

struct Frame {
  int ms;      // centre of the frame's window on the timeline
  float midi;  // 0: unvoiced
};

struct Sentence {
  int start = 0;
  int end = 0;
  int scoreAt = 0;  // end of its last note: scored once the audio passes it
  std::vector<int> notes;
  // -1 until scored; a sentence without notes keeps it.
  int score = -1;
};

// Distance in semitones from `midi` to `note` after folding to the note's octave.
double FoldedError(double midi, double note) {
  double d = midi - note;
  // The result lies within 6 semitones either way: 74.3 against note 60 is 14.3 off, less one
  // octave, so 2.3. Singing in another octave costs nothing.
  return d - 12.0 * std::round(d / 12.0);
}

// Full credit within half a semitone, none from 1.5 on, and a straight line between: 0.8 off earns
// 0.7.
double Credit(float midi, int note) {
  if (midi <= 0)
    return 0;
  double e = std::fabs(FoldedError(midi, note));
  if (e <= 0.5)
    return 1;
  if (e >= 1.5)
    return 0;
  return 1.5 - e;
}

}  // namespace

struct CScores::Impl {
  std::mutex mu;
  bool inited = false;
  int channels = 2;
  int rate = 44100;
  std::vector<BemoNote> notes;
  int high = 0;
  int low = 0;
  std::vector<Sentence> sentences;
  std::vector<int> order;  // sentence indices by scoreAt
  size_t cursor = 0;       // order[cursor...] are still waiting for the voice
  // Kept in ascending ms order, which the binary searches in ScoreSentence and Seek rely on.
  std::vector<Frame> frames;
  int pendingLast = 0;
  int pendingSentence = -1;
  std::unique_ptr<PitchTracker> tracker;
  std::vector<uint8_t> carry;  // a partial sample frame left over from the last block
  std::vector<float> mono;
  int lastEndMs = std::numeric_limits<int>::min();

  // Channels and rate are left alone, so they may be set before Init and survive Uninit.
  void Clear() {
    inited = false;
    notes.clear();
    sentences.clear();
    order.clear();
    cursor = 0;
    frames.clear();
    pendingLast = 0;
    pendingSentence = -1;
    tracker.reset();
    carry.clear();
    lastEndMs = std::numeric_limits<int>::min();
  }

  void BuildSentences(const std::vector<int>& pairs) {
    // Pairs are start and end in ms; an odd value at the end is ignored, as are pairs beyond
    // kMaxSentences.
    for (size_t i = 0; i + 1 < pairs.size() && int(sentences.size()) < kMaxSentences; i += 2) {
      Sentence s;
      s.start = std::max(0, pairs[i]);
      s.end = pairs[i + 1];
      sentences.push_back(s);
    }
    std::stable_sort(sentences.begin(), sentences.end(),
                     [](const Sentence& a, const Sentence& b) { return a.start < b.start; });
    int lastNoteEnd = 0;
    for (const BemoNote& n : notes)
      lastNoteEnd = std::max(lastNoteEnd, n.nStart + n.nDuration);
    for (size_t i = 0; i < sentences.size(); ++i) {
      if (sentences[i].end > sentences[i].start)
        continue;
      // A line without a length (the last line of a line-timed lyric) lasts until the next one.
      sentences[i].end = i + 1 < sentences.size() ? std::max(sentences[i + 1].start, sentences[i].start + 1)
                                                  : std::max(lastNoteEnd, sentences[i].start + 1);
    }
    if (pairs.empty()) {
      int groupEnd = std::numeric_limits<int>::min();
      for (const BemoNote& n : notes) {
        // The empty test must come first: groupEnd still holds the smallest int then, and the
        // subtraction would overflow. Notes are expected in order of start.
        if (sentences.empty() || n.nStart - groupEnd > kSentenceGapMs) {
          if (int(sentences.size()) == kMaxSentences)
            break;
          sentences.push_back(Sentence{n.nStart, n.nStart + 1});
        }
        groupEnd = std::max(groupEnd, n.nStart + n.nDuration);
        sentences.back().end = groupEnd;
      }
    }
    for (int i = 0; i < int(notes.size()); ++i) {
      // The middle decides, so a note may stick out of its line: one from 1000 to 1600 belongs to
      // a line from 900 to 1400, whose scoreAt then becomes 1600.
      int middle = notes[i].nStart + notes[i].nDuration / 2;
      auto after = std::upper_bound(sentences.begin(), sentences.end(), middle,
                                    [](int t, const Sentence& s) { return t < s.start; });
      if (after == sentences.begin())
        continue;
      // Lines may overlap: the earliest one that still holds the middle takes the note.
      auto holder = sentences.end();
      // Looks back over at most eight lines and does not stop at a match, so an earlier line
      // replaces a later one.
      for (auto s = after; s != sentences.begin() && std::distance(s, after) < 8;) {
        --s;
        if (middle < s->end)
          holder = s;
      }
      if (holder != sentences.end()) {
        holder->notes.push_back(i);
        holder->scoreAt = std::max(holder->scoreAt, notes[i].nStart + notes[i].nDuration);
      }
    }
    for (int i = 0; i < int(sentences.size()); ++i)
      if (!sentences[i].notes.empty())
        order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return sentences[a].scoreAt < sentences[b].scoreAt; });
  }

  double HopMs() const { return tracker ? tracker->hop() * 1000.0 / tracker->rate() : 10.0; }

  int ScoreSentence(const Sentence& s) const {
    double weighted = 0;
    double total = 0;
    double hopMs = HopMs();
    for (int i : s.notes) {
      const BemoNote& n = notes[i];
      auto first = std::lower_bound(frames.begin(), frames.end(), n.nStart,
                                    [](const Frame& f, int t) { return f.ms < t; });
      double credit = 0;
      for (auto f = first; f != frames.end() && f->ms < n.nStart + n.nDuration; ++f)
        credit += Credit(f->midi, n.nPitch);
      // The frames a note should yield: 60 for 600 ms at 10 ms hops. Credit worth kScoreHitShare
      // of them already earns full marks, and the floor of 1 avoids dividing by zero on very short
      // notes.
      double expected = std::max(1.0, std::round(n.nDuration / hopMs));
      weighted += n.nDuration * std::min(1.0, credit / (kScoreHitShare * expected));
      total += n.nDuration;
    }
    // Notes count by length: 600 ms fully hit and 200 ms half hit give 700 / 800, which rounds to
    // 88. Notes with no length at all give -1.
    return total > 0 ? int(std::lround(100.0 * weighted / total)) : -1;
  }

  // Sentences whose last note the audio has passed. The frames that end it trail by half a window; the hit
  // share covers them, so that a note ending with the take still counts.
  void ScoreReady() {
    const int heard = lastEndMs;
    // If one block completes several sentences, each gets its score but pendingLast keeps the last
    // one.
    while (cursor < order.size() && sentences[order[cursor]].scoreAt <= heard) {
      Sentence& s = sentences[order[cursor]];
      s.score = ScoreSentence(s);
      pendingLast = s.score;
      pendingSentence = order[cursor];
      ++cursor;
    }
  }

  void Seek(int ms) {
    frames.erase(std::lower_bound(frames.begin(), frames.end(), ms, [](const Frame& f, int t) { return f.ms < t; }),
                 frames.end());
    // A score depends on the frames up to its sentence's last note, so the sentences scored again are a tail of
    // `order`.
    cursor = size_t(std::partition_point(order.begin(), order.end(),
                                         [&](int i) { return sentences[size_t(i)].scoreAt <= ms; }) -
                    order.begin());
    for (size_t i = cursor; i < order.size(); ++i)
      sentences[size_t(order[i])].score = -1;
    // A score not yet fetched is withdrawn if its sentence has just been reopened.
    if (pendingSentence >= 0 && sentences[size_t(pendingSentence)].score < 0) {
      pendingLast = 0;
      pendingSentence = -1;
    }
    if (tracker)
      tracker->Reset();
    carry.clear();
    lastEndMs = ms;
  }

  // Index of the note sounding at `t`, or -1. Unlike the sentence search it stops at the first
  // match going back, so of overlapping notes the latest start wins; it tries at most eight.
  int NoteAt(int t) const {
    auto after = std::upper_bound(notes.begin(), notes.end(), t, [](int v, const BemoNote& n) { return v < n.nStart; });
    int found = -1;
    for (auto n = after; n != notes.begin() && std::distance(n, after) < 8;) {
      --n;
      if (t < n->nStart + n->nDuration) {
        found = int(n - notes.begin());
        break;
      }
    }
    return found;
  }
};

CScores::CScores() : impl_(std::make_unique<Impl>()) {}

CScores::~CScores() = default;

int CScores::Init(const char* notePath, std::vector<int> sentences) {
  std::lock_guard lock(impl_->mu);
  // Clearing first means that a failed Init leaves nothing of the previous song.
  impl_->Clear();
  if (!notePath)
    return kNoteFileMissing;
  std::string path = win::WideToUtf8(win::MultiByteToWide(notePath, CP_ACP));
  int result = ReadNoteFile(path, &impl_->notes);
  if (result != kNoteFileOk) {
    impl_->notes.clear();
    return result;
  }
  impl_->high = std::numeric_limits<int>::min();
  impl_->low = std::numeric_limits<int>::max();
  for (const BemoNote& n : impl_->notes) {
    // Three semitones of margin on either side of the song's highest and lowest note.
    impl_->high = std::max(impl_->high, n.nPitch + 3);
    impl_->low = std::min(impl_->low, n.nPitch - 3);
  }
  impl_->BuildSentences(sentences);
  impl_->inited = true;
  return 0;
}

int CScores::SetChannels(int channels) {
  std::lock_guard lock(impl_->mu);
  if (channels < 1 || channels > 8)
    return -1;
  // Leftover bytes were cut for the old frame size and would shift the channels of the next block.
  if (channels != impl_->channels)
    impl_->carry.clear();
  impl_->channels = channels;
  return 0;
}

int CScores::SetSamplerate(int rate) {
  std::lock_guard lock(impl_->mu);
  if (rate < 8000 || rate > 192000)
    return -1;
  // Takes effect at the next Process, which builds a new tracker when the rates differ.
  impl_->rate = rate;
  return 0;
}

int CScores::GetNotePlay(std::vector<BemoNote>* notes) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->inited || !notes)
    return -1;
  *notes = impl_->notes;
  return int(notes->size());
}

int CScores::GetNoteRange(int* high, int* low) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->inited || !high || !low)
    return -1;
  *high = impl_->high;
  *low = impl_->low;
  return 0;
}

int CScores::Process(const void* data, int bytes, int endMs) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  if (!m.inited || (!data && bytes) || bytes < 0)
    return -1;
  if (!m.tracker || m.tracker->rate() != m.rate) {
    m.tracker = std::make_unique<PitchTracker>(m.rate);
    m.carry.clear();
  }
  if (!m.tracker->ok())
    return -1;
  const int frameBytes = 2 * m.channels;
  // A block ending earlier than the last one means playback went back, so seek to the block's
  // start: 10 ms ending at 5000 seeks to 4990. This has to precede the byte count below, because
  // Seek empties the carry.
  if (endMs < m.lastEndMs)
    m.Seek(std::max(0, int(std::floor(endMs - (bytes / frameBytes) * 1000.0 / m.rate))));
  m.lastEndMs = endMs;
  const size_t total = m.carry.size() + size_t(bytes);
  const int count = int(total / size_t(frameBytes));
  // Counted back from the end time over whole frames, including the one completed from the carry.
  const double blockStartMs = endMs - count * 1000.0 / m.rate;
  // Mix down, taking the partial frame of the last block first.
  m.mono.resize(size_t(count));
  // A separate copy, so that `in` does not point into carry when carry is reassigned below.
  std::vector<uint8_t> joined;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  if (!m.carry.empty()) {
    joined = m.carry;
    joined.insert(joined.end(), in, in + bytes);
    in = joined.data();
  }
  for (int i = 0; i < count; ++i) {
    int sum = 0;
    for (int c = 0; c < m.channels; ++c) {
      int16_t v;
      // The bytes may start at an odd address, so the sample is copied out, not read through a
      // cast pointer.
      memcpy(&v, in + size_t(i) * frameBytes + size_t(c) * 2, 2);
      sum += v;
    }
    m.mono[size_t(i)] = float(sum) / (32768.0f * m.channels);
  }
  m.carry.assign(in + size_t(count) * frameBytes, in + total);
  // A pitch describes its whole window, so its frame is dated to the centre, about 23 ms before
  // the hop's end.
  const double halfWindowMs = m.tracker->window() * 500.0 / m.rate;
  m.tracker->Push(m.mono.data(), count, [&](int fed, float midi) {
    int ms = int(std::lround(blockStartMs + fed * 1000.0 / m.rate - halfWindowMs));
    // A block whose times overlap the last one's could step back; dropping such frames keeps the
    // order.
    if (!m.frames.empty() && ms < m.frames.back().ms)
      return;
    m.frames.push_back(Frame{ms, midi});
  });
  m.ScoreReady();
  return 0;
}

int CScores::GetNoteSing(int* pitch, int* flag) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  if (!m.inited || !pitch || !flag)
    return -1;
  *pitch = -1;
  *flag = 0;
  if (m.frames.empty() || m.frames.back().midi <= 0)
    return 0;
  const Frame& f = m.frames.back();
  int note = m.NoteAt(f.ms);
  // Between notes the pitch is folded around the middle of the song's range.
  double centre = note >= 0 ? m.notes[size_t(note)].nPitch : (m.high + m.low) / 2.0;
  double folded = centre + FoldedError(f.midi, centre);
  // Within a semitone the note itself is shown: 72.8 against note 60 folds to 60.8 and gives 60,
  // while 73.2 folds to 61.2 and gives 61.
  if (note >= 0 && std::fabs(folded - centre) <= 1.0)
    *pitch = m.notes[size_t(note)].nPitch;
  else
    *pitch = int(std::lround(folded));
  *flag = 1;
  return 0;
}

int CScores::GetLastScore() {
  std::lock_guard lock(impl_->mu);
  int last = impl_->pendingLast;
  // Each score is handed out once; until another sentence is scored the answer is 0, which can
  // also be a real score.
  impl_->pendingLast = 0;
  impl_->pendingSentence = -1;
  return last;
}

int CScores::GetTotalScore() {
  std::lock_guard lock(impl_->mu);
  int total = 0;
  // Unscored sentences hold -1 and must not lower the sum.
  for (const Sentence& s : impl_->sentences)
    if (s.score > 0)
      total += s.score;
  return total;
}

int CScores::GetAllScores(std::vector<int>* scores) {
  std::lock_guard lock(impl_->mu);
  if (!scores)
    return -1;
  scores->clear();
  // In order of sentence start, with -1 for those not scored.
  for (const Sentence& s : impl_->sentences)
    scores->push_back(s.score);
  return int(scores->size());
}

int CScores::Reseek(int ms) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->inited)
    return -1;
  impl_->Seek(std::max(0, ms));
  return 0;
}

void CScores::Uninit() {
  std::lock_guard lock(impl_->mu);
  impl_->Clear();
}
