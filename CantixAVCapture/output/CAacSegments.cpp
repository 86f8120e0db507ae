/*
 * Encodes the sound in overlapping segments on worker threads and gives the packets back in stream
 * order. The constructor cuts the sound at the plan's joins; after Start, workers take segments in
 * order and Encode puts the packets into them, while Next empties the segments front to back and
 * waits where packets are still to come. m_lock guards this shared progress and m_changed
 * announces it. One worker's failure sets m_failed, which ends the others and makes Next return
 * -1.
 */
#include "output/CAacSegments.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <limits>

#include <CantixCommon/Log.h>

#include "media/MediaLibrary.h"
#include "output/CRunGate.h"

namespace {
constexpr int kGateEvery = 16;  // encoder frames between two passes of the gate
}  // namespace

CAacSegments::Segment::~Segment() {
  for (AVPacket* p : packets)
    av_packet_free(&p);
}

CAacSegments::CAacSegments(const AVCodecContext* codec,
                           std::function<AVCodecContext*()> open,
                           std::function<Reader()> reader,
                           int64_t frames,
                           Plan plan,
                           CRunGate* gate)
    : m_codec(codec), m_open(std::move(open)), m_reader(std::move(reader)), m_plan(std::move(plan)), m_gate(gate) {
  const size_t count = m_plan.joins.size() + 1;
  for (size_t i = 0; i < count; ++i) {
    auto s = std::make_unique<Segment>();
    const int64_t begin = i == 0 ? 0 : m_plan.joins[i - 1];
    const int64_t end = i + 1 == count ? frames : m_plan.joins[i];
    // With a join at 1024000, the segment after it is fed from 1024000 - 256 * 1024 = 761856 and
    // the one before it up to 1024000 + 2 * 1024 = 1026048. Near the start and the end both are
    // clamped to the sound.
    s->from = std::max<int64_t>(0, begin - static_cast<int64_t>(kPreroll) * kFrame);
    s->to = i + 1 == count ? frames : std::min(frames, end + static_cast<int64_t>(kOverrun) * kFrame);
    // The first keeps the encoder's delay before 0, the last the packets of its end.
    s->begin = i == 0 ? std::numeric_limits<int64_t>::min() : begin;
    s->end = i + 1 == count ? std::numeric_limits<int64_t>::max() : end;
    m_segments.push_back(std::move(s));
  }
}

// Workers look at m_quit between segments and once in kGateEvery frames, so the join waits at most
// for that stretch of work, unless the gate holds them.
CAacSegments::~CAacSegments() {
  {
    std::lock_guard lock(m_lock);
    m_quit = true;
  }
  m_changed.notify_all();
  for (std::thread& t : m_workers)
    t.join();
}

bool CAacSegments::Quitting() {
  std::lock_guard lock(m_lock);
  return m_quit || m_failed;  // going away, or another worker failed
}

void CAacSegments::Start() {
  const int threads = std::clamp<int>(m_plan.threads, 1, static_cast<int>(m_segments.size()));
  for (int i = 0; i < threads; ++i)
    m_workers.emplace_back([this] { Work(); });
}

void CAacSegments::Work() {
  // Made on the worker's own thread and kept for all segments it takes.
  const Reader reader = m_reader();
  for (;;) {
    Segment* segment = nullptr;
    {
      std::lock_guard lock(m_lock);
      if (!reader)
        m_failed = true;
      if (m_quit || m_failed || m_taken == m_segments.size())
        break;
      segment = m_segments[m_taken++].get();
    }
    const bool ok = Encode(reader, segment);
    {
      std::lock_guard lock(m_lock);
      if (ok)
        segment->encoded = true;
      else
        m_failed = true;
    }
    m_changed.notify_all();
  }
  // Wakes Next for the ways out of the loop that did not notify, such as a reader that could not
  // be made.
  m_changed.notify_all();
}

int CAacSegments::NewFrame(const AVCodecContext* codec, AVFrame** frame) {
  *frame = av_frame_alloc();
  int rc = *frame ? 0 : AVERROR(ENOMEM);
  if (rc == 0) {
    (*frame)->format = codec->sample_fmt;
    (*frame)->sample_rate = codec->sample_rate;
    (*frame)->nb_samples = codec->frame_size;
    // av_frame_get_buffer sizes the planes from format, nb_samples and layout, so these are set
    // first.
    if ((rc = av_channel_layout_copy(&(*frame)->ch_layout, &codec->ch_layout)) >= 0)
      rc = av_frame_get_buffer(*frame, 0);
  }
  if (rc < 0)
    av_frame_free(frame);
  return rc;
}

bool CAacSegments::Encode(const Reader& reader, Segment* segment) {
  AVCodecContext* codec = m_open();
  if (!codec)
    return false;  // logged
  AVFrame* frame = nullptr;
  AVPacket* packet = av_packet_alloc();
  int rc = packet ? NewFrame(codec, &frame) : AVERROR(ENOMEM);
  bool ok = true;
  int64_t at = segment->from;
  for (int count = 0; rc >= 0 && ok; ++count) {
    if (count % kGateEvery == 0 && (!m_gate->Pass() || Quitting())) {
      ok = false;
      break;
    }
    // A sound of 2500 frames in one segment is sent as 1024, 1024 and 452; then n is 0 and the
    // null frame below drains the encoder.
    const int n = static_cast<int>(std::min<int64_t>(codec->frame_size, segment->to - at));
    if (n <= 0) {
      rc = avcodec_send_frame(codec, nullptr);
    } else if ((rc = av_frame_make_writable(frame)) >= 0) {
      if (!reader(at, n, reinterpret_cast<float*>(frame->data[0]), reinterpret_cast<float*>(frame->data[1]))) {
        ok = false;
        break;
      }
      frame->nb_samples = n;
      frame->pts = at;
      rc = avcodec_send_frame(codec, frame);
      // Back to the full size, because av_frame_make_writable sizes a replacement buffer by this
      // field.
      frame->nb_samples = codec->frame_size;
      at += n;
    }
    while (rc >= 0) {
      rc = avcodec_receive_packet(codec, packet);
      if (rc < 0)
        break;
      // Half-open spans keep the joins free of gaps and doubles: with a join at 1024000, the
      // packet of that time is dropped by the earlier segment and kept by the later one.
      if (packet->pts < segment->begin || packet->pts >= segment->end) {
        av_packet_unref(packet);
        continue;
      }
      AVPacket* kept = av_packet_alloc();
      if (!kept) {
        rc = AVERROR(ENOMEM);
        break;
      }
      av_packet_move_ref(kept, packet);
      {
        std::lock_guard lock(m_lock);
        segment->packets.push_back(kept);
      }
      m_changed.notify_all();  // the reader may be at this segment
    }
    // EAGAIN asks for more sound and is no error. EOF comes only after the null frame and ends the
    // segment.
    if (rc == AVERROR(EAGAIN))
      rc = 0;
    else if (rc == AVERROR_EOF)
      break;
  }
  // A reader that failed or a closed gate leaves rc without an error, so this line speaks of the
  // encoder alone.
  if (rc < 0 && rc != AVERROR_EOF) {
    melodex::WriteLog(melodex::kLogError, L"COutputGraph: encoding the sound failed: %S", MediaErrorText(rc).c_str());
    ok = false;
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&codec);
  return ok;
}

int CAacSegments::Next(AVPacket* packet) {
  std::unique_lock lock(m_lock);
  for (;;) {
    if (m_failed)
      return -1;
    if (m_reading == m_segments.size())
      return 0;
    Segment* s = m_segments[m_reading].get();
    if (s->read < s->packets.size()) {
      av_packet_move_ref(packet, s->packets[s->read++]);
      return 1;
    }
    if (s->encoded) {
      // `encoded` is set under the lock after the last packet and the worker no longer touches the
      // segment, so it can be freed here. Its memory goes as soon as it is read.
      m_segments[m_reading++].reset();
      continue;
    }
    // A stop may come while the workers hold at the gate: look again now and then.
    m_changed.wait_for(lock, std::chrono::milliseconds(20));
    if (m_gate->Stopped())
      return -1;
  }
}
