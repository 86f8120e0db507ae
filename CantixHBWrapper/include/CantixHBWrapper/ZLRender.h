#pragma once
// CZLRender paints video (camera preview, decoded frames) into a frame element. A producer thread hands it one
// uncompressed frame at a time (SetRenderBuffer); the painter keeps the latest in its own buffer under its lock,
// and whenever the engine renders the frame (record 901) it copies the buffer into a texture and draws that
// stretched over the frame's client rectangle. Frames come from outside: every length is checked against the
// buffer size of the current format before anything is copied, and a format whose size cannot be held (negative
// or overflowing dimensions, a texture the kit refuses) leaves the painter without buffer.
//
// Buffer size = (biBitCount * biWidth / 8, in integers) * biHeight. Threads: SetRenderBuffer, CheckBufferInvalid,
// InitRenderBuffer, ReleaseBuffer and DrawBlankFrame from any thread; the rest on the UI thread.
#include <CantixCommon/CZLPCritSec.h>
#include <CantixHBWrapper/HBSinks.h>
#include <HB/HB.h>
#include <win/gdi.h>

class CZLRender {
 public:
  CZLRender();
  CZLRender(const CZLRender&) = delete;
  CZLRender& operator=(const CZLRender&) = delete;
  ~CZLRender();

  // Binds the frame `name` below `parent` (or `frame`) and hooks its pre-messages.
  void AttachToElementByName(IHBElement* parent, wchar_t* name);
  void AttachFrame(IHBFrame* frame);
  // Unhooks (the sink stays registered and answers E_NOTIMPL) and lets the frame go.
  void Detach();
  BOOL IsFrameVisible();

  // A new format: a zeroed buffer and a texture of its size (smooth: per-pixel alpha filter).
  void InitRenderBuffer(BITMAPINFOHEADER& header, BOOL smooth);
  // Copies a frame of exactly the buffer size; any other length is dropped. Asks for no repaint.
  void SetRenderBuffer(BYTE* data, int length);
  // True when `length` is not the buffer size of the current format.
  bool CheckBufferInvalid(unsigned length);
  void InvalidateRect(RECT* rect);
  // A black frame: the buffer zeroed and the frame repainted.
  void DrawBlankFrame();
  void ReleaseBuffer();
  BITMAPINFOHEADER& GetBMPHeader() { return header_; }
  int IsInited() const { return inited_; }

  // The pre-message hook: paints at 901.
  HRESULT HBRenderMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);

  // The buffer size of `header` (0 when it has none or cannot be held).
  static size_t BufferSize(const BITMAPINFOHEADER& header);

 private:
  void Hook();

  IHBFrame* frame_ = nullptr;
  HPKTEXTURE texture_ = 0;
  BYTE* buffer_ = nullptr;
  size_t size_ = 0;
  CZLPCritSec lock_;
  BITMAPINFOHEADER header_{};
  CHBMessageListenerPtr<CZLRender> sink_;
  int inited_ = 0;
  bool hooked_ = false;
};
