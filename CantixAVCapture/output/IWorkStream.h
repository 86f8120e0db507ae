#pragma once
// One encoded stream of a work (its sound, its picture): the output thread asks for its packets in order and
// writes them into the work's file. Next runs on one thread at a time.
struct AVCodecContext;
struct AVPacket;

class IWorkStream {
 public:
  virtual ~IWorkStream() = default;
  // The opened encoder (its parameters make the file's stream; its time base is the packets').
  virtual const AVCodecContext* Codec() const = 0;
  // 1: the next packet is in `packet`; 0: the stream has ended; -1: it failed (logged) or the run was stopped.
  virtual int Next(AVPacket* packet) = 0;
};
