/*
 * Sends and receives live FLV streams with FFmpeg, each publisher and receiver running its own
 * worker thread between Start and Stop. On the sending side, pushed pictures go through a locked
 * queue and pushed sound through a SampleRing; Run encodes both as H.264 and AAC and writes them
 * to the URL. On the receiving side, Run reads and decodes packets, hands pictures straight to the
 * sink on its own thread and puts sound into a SampleRing that ReadAudio empties. The ring works
 * without a lock, so it allows one writing and one reading thread at a time. The atomic stop flag
 * ends the loops and also breaks off blocking network calls.
 */
#include "Media.h"

#include <string.h>

#include <algorithm>
#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace norvane::av::inner {
namespace {

constexpr int kFps = 25;
constexpr int kVideoBitrate = 800000;
constexpr int kAudioBitrate = 128000;
// When this many pictures are waiting, PushVideo throws out the oldest to take the new one, so a
// slow connection costs pictures instead of growing delay.
constexpr size_t kMaxPending = 10;

// Uses the steady clock, so setting the system time cannot make stream times jump or run
// backwards.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// FFmpeg calls this while it blocks in network I/O, and a nonzero result aborts the operation.
// Without it, Stop would have to wait in join until the I/O finished or timed out. The pointer
// must be to a std::atomic<bool>, as the cast is unchecked.
int Interrupted(void* flag) {
  return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// Turns an I420 picture a quarter clockwise (w x h -> h x w).
void RotateI420(const uint8_t* src, int w, int h, uint8_t* dst) {
  // Each source row becomes a destination column, counted from the right, and the destination rows
  // are sh wide. With sw = 2 and sh = 4, the top left sample goes to d[3], the top right corner,
  // and the bottom left one (x = 0, y = 3) goes to d[0].
  auto plane = [](const uint8_t* s, int sw, int sh, uint8_t* d) {
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x)
        d[x * sh + (sh - 1 - y)] = s[y * sw + x];
  };
  plane(src, w, h, dst);
  // The chroma planes are a quarter of the luma size each, so they begin at w * h and w * h * 5 /
  // 4 both before and after the turn.
  plane(src + w * h, w / 2, h / 2, dst + w * h);
  plane(src + w * h * 5 / 4, w / 2, h / 2, dst + w * h * 5 / 4);
}

}  // namespace

// Head and tail count values since the start and are reduced only when indexing, so head - tail is
// the fill level and full differs from empty. With 8 slots, head 10 and tail 6, 4 values are held,
// 4 more fit, and the next goes to slot 2. What does not fit is left out; the return value tells
// how much was taken.
size_t SampleRing::Write(const int16_t* samples, size_t count) {
  size_t head = head_.load(std::memory_order_relaxed);
  size_t tail = tail_.load(std::memory_order_acquire);
  size_t room = data_.size() - (head - tail);
  count = std::min(count, room);
  for (size_t i = 0; i < count; ++i)
    data_[(head + i) % data_.size()] = samples[i];
  // The release store comes after the copy, so a reader that sees the new head also sees the
  // samples below it.
  head_.store(head + count, std::memory_order_release);
  return count;
}

// All or nothing: with fewer than count values stored it returns false and leaves both the ring
// and the output untouched.
bool SampleRing::Read(int16_t* samples, size_t count) {
  size_t tail = tail_.load(std::memory_order_relaxed);
  size_t head = head_.load(std::memory_order_acquire);
  if (head - tail < count)
    return false;
  for (size_t i = 0; i < count; ++i)
    samples[i] = data_[(tail + i) % data_.size()];
  // Moving the tail hands the slots back to the writer, so it must follow the copy or they could
  // be overwritten while being read.
  tail_.store(tail + count, std::memory_order_release);
  return true;
}

// Moves the tail like Read does, so it belongs to the reading thread. It is limited to what is
// stored, which keeps the tail from passing the head.
void SampleRing::Skip(size_t count) {
  size_t tail = tail_.load(std::memory_order_relaxed);
  size_t head = head_.load(std::memory_order_acquire);
  tail_.store(tail + std::min(count, head - tail), std::memory_order_release);
}

// Counts single values, not left/right pairs. For the reading thread the result can only grow
// until its own next Read or Skip, because the writer moves nothing but the head.
size_t SampleRing::Available() const {
  return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
}

// Expects tightly packed planes without row padding and gives packed RGB24 with width * 3 bytes a
// row. A scaler context is made and freed on each call, so calls share no state.
bool I420ToRgb(const uint8_t* i420, int width, int height, std::vector<uint8_t>* rgb) {
  SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGB24, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  if (!sws)
    return false;
  rgb->resize(size_t(width) * height * 3);
  const uint8_t* src[3] = {i420, i420 + width * height, i420 + width * height * 5 / 4};
  int srcStride[3] = {width, width / 2, width / 2};
  uint8_t* dst[1] = {rgb->data()};
  int dstStride[1] = {width * 3};
  sws_scale(sws, src, srcStride, 0, height, dst, dstStride);
  sws_freeContext(sws);
  return true;
}

// ---- publisher -------------------------------------------------------------------------------------------------

Publisher::Publisher(std::string url, std::function<void(int)> onFailure,
                     std::function<void(VideoFrame*)> onPicture)
    : url_(std::move(url)), onFailure_(std::move(onFailure)), onPicture_(std::move(onPicture)) {}

// The worker has to be joined before any member goes away, since Run uses them through this.
Publisher::~Publisher() {
  Stop();
  sws_freeContext(convert_);
}

// Returns true before anything is connected; a failure to set up or connect is reported later
// through onFailure_.
bool Publisher::Start() {
  stop_.store(false);
  thread_ = std::thread([this] { Run(); });
  return true;
}

// May be called repeatedly, as only a joinable thread is joined. The wake-up cuts short the waits
// in Run, which are timed in any case.
void Publisher::Stop() {
  stop_.store(true);
  videoWake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

// Milliseconds since the stream header was written. A negative beganMs_ means not publishing and
// gives 0.
uint64_t Publisher::StreamTime() const {
  int64_t began = beganMs_.load();
  return began < 0 ? 0 : static_cast<uint64_t>(NowMs() - began);
}

// Bits per millisecond equal kbit/s: 1,000,000 bytes in 10,000 ms give 800. The check on ms avoids
// dividing by zero before the publish begins.
std::string Publisher::Quality() const {
  const uint64_t ms = StreamTime();
  char text[160];
  snprintf(text, sizeof(text), "sent: %llu pictures, %llu dropped, %llu kbit/s",
           static_cast<unsigned long long>(pictures_.load()), static_cast<unsigned long long>(dropped_.load()),
           static_cast<unsigned long long>(ms ? bytes_.load() * 8 / ms : 0));
  return text;
}

// Copies or converts the picture before returning, so the caller keeps its buffer. Formats other
// than I420 are read as packed RGB24. The conversion happens outside videoLock_, so the worker is
// not held up by it.
void Publisher::PushVideo(const VideoFrame& frame) {
  auto picture = std::make_unique<VideoPicture>();
  int w = static_cast<int>(frame.desc.width), h = static_cast<int>(frame.desc.height);
  std::vector<uint8_t> i420(static_cast<size_t>(w) * h * 3 / 2);
  if (frame.desc.color_format == COLOR_FORMAT_I420) {
    memcpy(i420.data(), frame.data, i420.size());
  } else {
    // The cached context is shared by all calls and may be replaced when the size changes, so both
    // the lookup and the scaling stay under the lock.
    std::lock_guard<std::mutex> hold(convertLock_);
    convert_ = sws_getCachedContext(convert_, w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                                    nullptr, nullptr);
    if (!convert_)
      return;
    const uint8_t* src[1] = {frame.data};
    int srcStride[1] = {w * 3};
    uint8_t* dst[3] = {i420.data(), i420.data() + w * h, i420.data() + w * h * 5 / 4};
    int dstStride[3] = {w, w / 2, w / 2};
    sws_scale(convert_, src, srcStride, 0, h, dst, dstStride);
  }
  // Portrait pictures go turned a quarter, with rotation code 1 in the stream.
  if (h > w) {
    picture->i420.resize(i420.size());
    RotateI420(i420.data(), w, h, picture->i420.data());
    picture->width = h;
    picture->height = w;
    picture->rotate = 1;
  } else {
    picture->i420 = std::move(i420);
    picture->width = w;
    picture->height = h;
  }
  std::lock_guard<std::mutex> hold(videoLock_);
  int64_t began = beganMs_.load();
  // Until the header is out, pictures are dropped and only the first size is kept, after turning;
  // Run waits for it to set up the encoder.
  if (began < 0) {
    if (!firstWidth_) {
      firstWidth_ = picture->width;
      firstHeight_ = picture->height;
      videoWake_.notify_all();
    }
    return;
  }
  // Taken under videoLock_, so queue order and time order agree even if several threads push.
  picture->streamTime = static_cast<uint64_t>(NowMs() - began);
  if (pendingVideo_.size() >= kMaxPending) {
    pendingVideo_.pop_front();
    dropped_.fetch_add(1);
  }
  pendingVideo_.push_back(std::move(picture));
  videoWake_.notify_all();
}

// Takes exactly kFrameValues interleaved values. Sound pushed before the publish began is dropped,
// so the first sample sent belongs near time 0.
void Publisher::PushAudio(const int16_t* samples) {
  if (beganMs_.load() >= 0)
    audio_.Write(samples, kFrameValues);
}

// Owns all FFmpeg objects of the publish, from setup to cleanup. The failure codes are 1 for
// setup, 2 for a failed packet write and 3 for opening the URL or writing the header; any of them
// skips or ends the send loop, yet the cleanup below still runs.
void Publisher::Run() {
  AVFormatContext* out = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVFrame* vframe = av_frame_alloc();
  AVFrame* aframe = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  AVStream* vstream = nullptr;
  AVStream* astream = nullptr;
  int failure = 0;
  std::vector<int16_t> pcm;
  int64_t audioSamples = 0;
  int64_t lastVideoPts = -1;
  // FLV puts its first packet at 0: the first one must be the earliest, so pictures wait for the first sound.
  bool audioWritten = false;

  // Empties the encoder after each frame sent to it. Timestamps are converted to the stream's time
  // base, which the muxer may have changed in avformat_write_header. av_write_frame does not
  // reorder between streams, so packets go out in the order of these calls.
  auto drain = [&](AVCodecContext* enc, AVStream* stream) {
    while (avcodec_receive_packet(enc, packet) == 0) {
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int size = packet->size;
      if (av_write_frame(out, packet) < 0)
        failure = 2;
      else if (enc == aenc)
        audioWritten = true;
      bytes_.fetch_add(static_cast<uint64_t>(size));
      av_packet_unref(packet);
    }
  };

  // The first picture fixes the encoder's size (a later one of another size is scaled); at most 1 s is waited.
  int width = 320, height = 240;
  {
    std::unique_lock<std::mutex> hold(videoLock_);
    // If no picture arrives in time, the default 320 x 240 stays and later pictures are scaled to
    // it.
    videoWake_.wait_for(hold, std::chrono::seconds(1), [this] { return stop_.load() || firstWidth_ != 0; });
    if (firstWidth_) {
      width = firstWidth_;
      height = firstHeight_;
    }
  }
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  // A stop during the wait also lands here as failure 1, but the check on stop_ at the end keeps
  // it from being reported.
  if (stop_.load() || !h264 || !aac || avformat_alloc_output_context2(&out, nullptr, "flv", url_.c_str()) < 0) {
    failure = 1;
  } else {
    out->interrupt_callback = {&Interrupted, &stop_};
    venc = avcodec_alloc_context3(h264);
    venc->width = width;
    venc->height = height;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one millisecond, so a picture's stream time serves directly as its pts. Pictures
    // may therefore come at uneven intervals; kFps only guides rate control and key picture
    // spacing.
    venc->time_base = {1, 1000};
    venc->framerate = {kFps, 1};
    venc->gop_size = kFps;
    // Without B-frames packets leave in display order, and no picture waits for a later one.
    venc->max_b_frames = 0;
    venc->bit_rate = kVideoBitrate;
    av_opt_set(venc->priv_data, "preset", "ultrafast", 0);
    av_opt_set(venc->priv_data, "tune", "zerolatency", 0);
    // Makes the encoder write the unregistered SEI side data attached to each frame into the
    // stream; the rotation code travels that way.
    av_opt_set_int(venc->priv_data, "udu_sei", 1, 0);
    aenc = avcodec_alloc_context3(aac);
    aenc->sample_rate = kRate;
    av_channel_layout_default(&aenc->ch_layout, kChannels);
    aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aenc->bit_rate = kAudioBitrate;
    aenc->time_base = {1, kRate};
    // FLV carries the codec setup data in its header instead of in the pictures, so the flag must
    // be set before avcodec_open2 creates that data.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) {
      venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    vstream = avformat_new_stream(out, nullptr);
    astream = avformat_new_stream(out, nullptr);
    if (avcodec_open2(venc, h264, nullptr) < 0 || avcodec_open2(aenc, aac, nullptr) < 0 || !vstream || !astream ||
        avcodec_parameters_from_context(vstream->codecpar, venc) < 0 ||
        avcodec_parameters_from_context(astream->codecpar, aenc) < 0) {
      failure = 1;
    } else {
      vstream->time_base = {1, 1000};
      astream->time_base = {1, 1000};
      AVDictionary* options = nullptr;
      // The value is in microseconds, so a stalled read or write gives up after 10 s.
      av_dict_set(&options, "rw_timeout", "10000000", 0);
      if (avio_open2(&out->pb, url_.c_str(), AVIO_FLAG_WRITE, &out->interrupt_callback, &options) < 0 ||
          avformat_write_header(out, nullptr) < 0)
        failure = 3;
      av_dict_free(&options);
    }
  }
  if (!failure) {
    {
      std::lock_guard<std::mutex> hold(videoLock_);
      // Opens the gate for PushVideo and PushAudio. It comes after the header, so connection time
      // does not count as stream time; the lock keeps it from changing in the middle of a
      // PushVideo.
      beganMs_.store(NowMs());
    }
    vframe->format = AV_PIX_FMT_YUV420P;
    vframe->width = width;
    vframe->height = height;
    av_frame_get_buffer(vframe, 0);
    aframe->format = AV_SAMPLE_FMT_FLTP;
    // frame_size is known only once the encoder is open. Each AAC frame needs exactly this many
    // samples per channel, so pcm holds one such block.
    aframe->nb_samples = aenc->frame_size;
    av_channel_layout_copy(&aframe->ch_layout, &aenc->ch_layout);
    aframe->sample_rate = kRate;
    av_frame_get_buffer(aframe, 0);
    pcm.resize(static_cast<size_t>(aenc->frame_size) * kChannels);
  }
  SwsContext* scale = nullptr;
  while (!failure && !stop_.load()) {
    std::unique_ptr<VideoPicture> picture;
    {
      std::unique_lock<std::mutex> hold(videoLock_);
      // PushAudio gives no wake-up, so the 10 ms limit also sets how often the audio ring is
      // checked.
      videoWake_.wait_for(hold, std::chrono::milliseconds(10),
                          [&] { return stop_.load() || (audioWritten && !pendingVideo_.empty()); });
      if (audioWritten && !pendingVideo_.empty()) {
        picture = std::move(pendingVideo_.front());
        pendingVideo_.pop_front();
      }
    }
    // The pts must rise strictly: two pictures stamped with the same millisecond would collide, so
    // the second is skipped. Starting from -1 lets a picture at 0 through.
    if (picture && static_cast<int64_t>(picture->streamTime) > lastVideoPts) {
      if (onPicture_) {
        VideoFrame local;
        local.desc.color_format = COLOR_FORMAT_I420;
        local.desc.width = static_cast<uint32_t>(picture->width);
        local.desc.height = static_cast<uint32_t>(picture->height);
        local.desc.rotate = picture->rotate;
        local.desc.src_type = 1;
        // Points into the queued picture, so onPicture_ may use the data only during the call,
        // which runs on this worker thread.
        local.data = picture->i420.data();
        local.data_size = static_cast<uint32_t>(picture->i420.size());
        local.room_time = picture->streamTime;
        onPicture_(&local);
      }
      // The encoder may still hold a reference to the last buffer; this makes a private copy in
      // that case before the pixels are overwritten.
      av_frame_make_writable(vframe);
      const uint8_t* src[3] = {picture->i420.data(), picture->i420.data() + picture->width * picture->height,
                               picture->i420.data() + picture->width * picture->height * 5 / 4};
      int srcStride[3] = {picture->width, picture->width / 2, picture->width / 2};
      if (picture->width == width && picture->height == height) {
        av_image_copy(vframe->data, vframe->linesize, src, srcStride, AV_PIX_FMT_YUV420P, width, height);
      } else {
        scale = sws_getCachedContext(scale, picture->width, picture->height, AV_PIX_FMT_YUV420P, width, height,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scale)
          sws_scale(scale, src, srcStride, 0, picture->height, vframe->data, vframe->linesize);
      }
      // The same frame is reused for every picture, so the old rotation message must go first or
      // they would pile up.
      av_frame_remove_side_data(vframe, AV_FRAME_DATA_SEI_UNREGISTERED);
      std::vector<uint8_t> sei = MakeRotationSei(picture->rotate);
      if (AVFrameSideData* side = av_frame_new_side_data(vframe, AV_FRAME_DATA_SEI_UNREGISTERED, sei.size()))
        memcpy(side->data, sei.data(), sei.size());
      vframe->pts = static_cast<int64_t>(picture->streamTime);
      lastVideoPts = vframe->pts;
      if (avcodec_send_frame(venc, vframe) == 0)
        drain(venc, vstream);
      pictures_.fetch_add(1);
    }
    while (!failure && audio_.Read(pcm.data(), pcm.size())) {
      av_frame_make_writable(aframe);
      float* left = reinterpret_cast<float*>(aframe->data[0]);
      float* right = reinterpret_cast<float*>(aframe->data[1]);
      for (int i = 0; i < aenc->frame_size; ++i) {
        // Splits interleaved 16-bit values into two float planes in the range -1 to just under 1:
        // 16384 becomes 0.5 and -32768 becomes -1.
        left[i] = pcm[2 * i] / 32768.0f;
        right[i] = pcm[2 * i + 1] / 32768.0f;
      }
      // The encoder's priming comes first: its first packet is at 0, not before the publish began.
      aframe->pts = audioSamples + aenc->initial_padding;
      // Audio time counts samples, not the clock, so blocks follow each other without gaps or
      // overlaps however late they are read.
      audioSamples += aenc->frame_size;
      if (avcodec_send_frame(aenc, aframe) == 0)
        drain(aenc, astream);
    }
  }
  // pb is null if the URL was never opened. The trailer is written only after a run without
  // failure, while the connection is closed either way.
  if (out && out->pb) {
    if (!failure)
      av_write_trailer(out);
    avio_closep(&out->pb);
  }
  sws_freeContext(scale);
  avcodec_free_context(&venc);
  avcodec_free_context(&aenc);
  avformat_free_context(out);
  av_frame_free(&vframe);
  av_frame_free(&aframe);
  av_packet_free(&packet);
  // Sends PushVideo and PushAudio back to dropping their input, as nothing empties the buffers any
  // more.
  beganMs_.store(-1);
  // Called on the worker thread, so the handler must not call Stop() directly: a thread cannot
  // join itself.
  if (failure && !stop_.load() && onFailure_)
    onFailure_(failure);
}

// ---- receiver --------------------------------------------------------------------------------------------------

Receiver::Receiver(std::string identifier, std::string url, FrameSink sink)
    : identifier_(std::move(identifier)), url_(std::move(url)), sink_(std::move(sink)) {}

Receiver::~Receiver() {
  Stop();
}

bool Receiver::Start() {
  stop_.store(false);
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Waits until Run has returned, so the sink gets no calls afterwards. It must not be called from
// within the sink, which runs on the joined thread.
void Receiver::Stop() {
  stop_.store(true);
  if (thread_.joinable())
    thread_.join();
}

std::string Receiver::Quality() const {
  char text[256];
  // The buffer level is turned from single values into milliseconds by dividing by the channels
  // and then by the sample rate.
  snprintf(text, sizeof(text), "%s: %llu pictures, jitter buffer %llu ms, %llu ran dry, %llu trimmed",
           identifier_.c_str(), static_cast<unsigned long long>(pictures_.load()),
           static_cast<unsigned long long>(audio_.Available() / kChannels * 1000 / kRate),
           static_cast<unsigned long long>(dry_.load()), static_cast<unsigned long long>(trimmed_.load()));
  return text;
}

// The format is stored first, so a worker that sees video switched on also sees the format meant
// for it.
void Receiver::SetVideo(bool wanted, ColorFormat format) {
  format_.store(format);
  video_.store(wanted);
}

// Always fills kFrameValues values, with silence where there is no sound to play. It is the
// reading side of the ring, so only one thread may call it at a time.
void Receiver::ReadAudio(int16_t* samples) {
  // The jitter buffer fills to 150 ms before it plays, and again after it ran dry; past 400 ms (a burst) it drops
  // the oldest sound down to 150 ms, so the delay stays small.
  if (!primed_.load() && audio_.Available() >= static_cast<size_t>(kFrameValues) * 15)
    primed_.store(true);
  // One block is 10 ms, so 41 stored blocks lead to 26 being skipped and 15 staying.
  if (audio_.Available() > static_cast<size_t>(kFrameValues) * 40) {
    audio_.Skip(audio_.Available() - static_cast<size_t>(kFrameValues) * 15);
    trimmed_.fetch_add(1);
  }
  if (!primed_.load() || !audio_.Read(samples, kFrameValues)) {
    // Counts only a buffer that was playing and ran out; the silence while it first fills or
    // refills is not counted.
    if (primed_.load())
      dry_.fetch_add(1);
    primed_.store(false);
    memset(samples, 0, kFrameValues * sizeof(int16_t));
  }
}

// Each pass of the outer loop is one connection with its own decoders and converters. When reading
// fails or the stream ends, everything is freed and the URL is opened again, until Stop.
void Receiver::Run() {
  while (!stop_.load()) {
    AVFormatContext* in = avformat_alloc_context();
    in->interrupt_callback = {&Interrupted, &stop_};
    in->flags |= AVFMT_FLAG_NOBUFFER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rw_timeout", "10000000", 0);
    int rc = avformat_open_input(&in, url_.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
      // The stream may not be there yet: again shortly, until stopped.
      for (int i = 0; i < 20 && !stop_.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Nothing needs closing here, because avformat_open_input frees the context itself when it
      // fails.
      continue;
    }
    AVCodecContext* vdec = nullptr;
    AVCodecContext* adec = nullptr;
    SwrContext* resample = nullptr;
    SwsContext* scale = nullptr;
    int vindex = -1, aindex = -1;
    // No probing (it would hold the first second back): FLV names its streams with their first packets, and a
    // decoder is opened for the first H.264 and the first AAC stream as they appear.
    auto open = [&](int index) -> AVCodecContext* {
      const AVCodec* codec = avcodec_find_decoder(in->streams[index]->codecpar->codec_id);
      AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
      if (!ctx || avcodec_parameters_to_context(ctx, in->streams[index]->codecpar) < 0 ||
          avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
      }
      ctx->pkt_timebase = in->streams[index]->time_base;
      return ctx;
    };
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> picture;
    std::vector<int16_t> pcm;
    while (!stop_.load() && av_read_frame(in, packet) >= 0) {
      AVStream* stream = in->streams[packet->stream_index];
      const AVCodecID codec = stream->codecpar->codec_id;
      // The index is set only if the decoder opened; otherwise it stays -1 and the next packet of
      // that kind tries again.
      if (codec == AV_CODEC_ID_H264 && vindex < 0 && (vdec = open(packet->stream_index)))
        vindex = packet->stream_index;
      if (codec == AV_CODEC_ID_AAC && aindex < 0 && (adec = open(packet->stream_index)))
        aindex = packet->stream_index;
      // Follows packets of any stream, so the time advances even while video is switched off.
      // Negative times become 0.
      if (packet->pts != AV_NOPTS_VALUE)
        streamTime_.store(static_cast<uint64_t>(std::max<int64_t>(
            0, av_rescale_q(packet->pts, stream->time_base, AVRational{1, 1000}))));
      if (packet->stream_index == vindex && vdec && video_.load() && avcodec_send_packet(vdec, packet) == 0) {
        while (avcodec_receive_frame(vdec, frame) == 0) {
          const int w = frame->width, h = frame->height;
          // Bounds the picture size before buffers are sized from it, which also keeps the int
          // products such as w * h * 5 / 4 well within range.
          if (w <= 0 || h <= 0 || w > 4096 || h > 4096) {
            av_frame_unref(frame);
            continue;
          }
          // The pixels are not turned back here; the sink gets them as sent, along with the
          // rotation code. It stays 0 if the picture carries no such message.
          int rotate = 0;
          for (int i = 0; i < frame->nb_side_data; ++i) {
            AVFrameSideData* side = frame->side_data[i];
            if (side->type == AV_FRAME_DATA_SEI_UNREGISTERED)
              ReadRotationSei(side->data, side->size, &rotate);
          }
          const bool i420 = format_.load() == COLOR_FORMAT_I420;
          // I420 takes 1.5 bytes a pixel and RGB24 takes 3: 640 x 480 needs 460800 or 921600
          // bytes.
          picture.resize(i420 ? size_t(w) * h * 3 / 2 : size_t(w) * h * 3);
          scale = sws_getCachedContext(scale, w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                       i420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr,
                                       nullptr);
          if (scale) {
            // For RGB24 only the first pointer and stride count, as that format has a single
            // plane.
            uint8_t* dst[3] = {picture.data(), picture.data() + w * h, picture.data() + w * h * 5 / 4};
            int dstStride[3] = {i420 ? w : w * 3, w / 2, w / 2};
            sws_scale(scale, frame->data, frame->linesize, 0, h, dst, dstStride);
            VideoFrame out;
            out.identifier = identifier_;
            out.desc.color_format = i420 ? COLOR_FORMAT_I420 : COLOR_FORMAT_RGB24;
            out.desc.width = static_cast<uint32_t>(w);
            out.desc.height = static_cast<uint32_t>(h);
            out.desc.rotate = rotate;
            out.desc.src_type = 1;
            // The buffer is reused for the next picture, so the sink must copy whatever it wants
            // to keep.
            out.data = picture.data();
            out.data_size = static_cast<uint32_t>(picture.size());
            int64_t pts = frame->best_effort_timestamp;
            out.room_time = pts == AV_NOPTS_VALUE
                                ? 0
                                : static_cast<uint64_t>(std::max<int64_t>(
                                      0, av_rescale_q(pts, stream->time_base, AVRational{1, 1000})));
            out.is_key = frame->key_frame != 0;
            pictures_.fetch_add(1);
            sink_(&out);
          }
          av_frame_unref(frame);
        }
      } else if (packet->stream_index == aindex && adec && avcodec_send_packet(adec, packet) == 0) {
        while (avcodec_receive_frame(adec, frame) == 0) {
          // Built from the first decoded frame, since only then are the real layout, rate and
          // sample format known, and kept until the connection ends.
          if (!resample) {
            AVChannelLayout stereo;
            av_channel_layout_default(&stereo, kChannels);
            swr_alloc_set_opts2(&resample, &stereo, AV_SAMPLE_FMT_S16, kRate, &frame->ch_layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            if (resample && swr_init(resample) < 0)
              swr_free(&resample);
          }
          if (resample && frame->nb_samples > 0 && frame->nb_samples <= 16384) {
            // An upper bound that includes samples the resampler still holds from earlier calls;
            // swr_convert returns the number really written.
            int room = swr_get_out_samples(resample, frame->nb_samples);
            pcm.resize(static_cast<size_t>(std::max(room, 0)) * kChannels);
            uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
            int got = swr_convert(resample, dst, room, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
            if (got > 0)
              audio_.Write(pcm.data(), static_cast<size_t>(got) * kChannels);  // a full buffer drops the rest
          }
          av_frame_unref(frame);
        }
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    swr_free(&resample);
    sws_freeContext(scale);
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    avformat_close_input(&in);
    // Pauses about 200 ms before reconnecting, in 10 ms steps so that Stop is noticed quickly.
    for (int i = 0; i < 20 && !stop_.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace norvane::av::inner
