/*
 * Shows raw pictures from a producer inside an HB frame. InitRenderBuffer allocates a buffer and a
 * texture for one format, SetRenderBuffer copies a picture in, and HBRenderMessage, called through
 * sink_ when the frame renders, moves it to the texture and draws it. Storing a picture requests
 * no repaint, so the producer follows it with InvalidateRect. lock_ guards buffer, texture, size
 * and header between the two sides; frame_ and hooked_ are not covered by it.
 */
#include <CantixCommon/Log.h>
#include <CantixHBWrapper/UtilHB.h>
#include <CantixHBWrapper/ZLRender.h>
#include <PaintKit32/PaintKit.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Anything larger is no video frame of this client (a 16384 x 16384 32-bit picture is 1 GiB).
constexpr uint64_t kMaxBuffer = uint64_t(1) << 30;

// Holds the lock for a scope, so early returns release it too. Copying is forbidden because a copy
// would unlock a second time.
class Hold {
 public:
  explicit Hold(CZLPCritSec& lock) : lock_(lock) { lock_.Lock(); }
  ~Hold() { lock_.Unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CZLPCritSec& lock_;
};
}  // namespace

CZLRender::CZLRender() {
  sink_.Create(this);
}

CZLRender::~CZLRender() {
  {
    Hold hold(lock_);
    if (texture_)
      DeleteTexture(texture_);
    texture_ = 0;
    free(buffer_);
    buffer_ = nullptr;
    size_ = 0;
  }
  if (frame_ && hooked_)
    if (CComQIPtr<IHBMessageSupporter> supporter{frame_})
      supporter->RemoveMessageListener(sink_.get());
  sink_.Release();
  if (frame_)
    frame_->Release();
  frame_ = nullptr;
}

// Bytes for one picture with rows packed without padding: 1920 x 1080 at 32 bits gives 7680 x 1080
// = 8294400. Returns 0, meaning no buffer, for a zero bit count, a width or height that is not
// positive (so also for top-down bitmaps), and sizes above kMaxBuffer; exactly 1 GiB still passes.
size_t CZLRender::BufferSize(const BITMAPINFOHEADER& h) {
  if (h.biWidth <= 0 || h.biHeight <= 0 || h.biBitCount == 0)
    return 0;
  const uint64_t row = uint64_t(h.biBitCount) * uint64_t(h.biWidth) / 8;
  const uint64_t size = row * uint64_t(h.biHeight);
  return size > kMaxBuffer ? 0 : static_cast<size_t>(size);
}

void CZLRender::Hook() {
  // Set on each attach, since Detach clears it. The listener is added once per frame, and hooked_
  // turns true on success alone, so attaching the same frame again retries a failed hook.
  sink_.SetPreMessage(this, &CZLRender::HBRenderMessage);
  if (hooked_)
    return;
  CComQIPtr<IHBMessageSupporter> supporter{frame_};
  if (supporter && SUCCEEDED(supporter->AddMessageListener(sink_.get())))
    hooked_ = true;
}

void CZLRender::AttachToElementByName(IHBElement* parent, wchar_t* name) {
  if (!parent) {
    hbwrapper::Assert(L"pParent", L"ZLRender", __LINE__);
    return;
  }
  IHBFrame* found = nullptr;
  if (!Util::HB::GetElementByName<IHBFrame>(parent, name, &found) || !found) {
    hbwrapper::Assert(L"m_pFrame", L"ZLRender", __LINE__);
    return;
  }
  AttachFrame(found);
  // AttachFrame took its own reference, so the one from the lookup is given back.
  found->Release();
}

void CZLRender::AttachFrame(IHBFrame* frame) {
  if (frame != frame_) {
    if (frame_ && hooked_)
      if (CComQIPtr<IHBMessageSupporter> supporter{frame_})
        supporter->RemoveMessageListener(sink_.get());
    hooked_ = false;
    // The new frame is referenced before the old one is let go. A null frame still unhooks and
    // releases the old one, then ends in the assert below.
    if (frame)
      frame->AddRef();
    if (frame_)
      frame_->Release();
    frame_ = frame;
  }
  if (!frame_) {
    hbwrapper::Assert(L"m_pFrame", L"ZLRender", __LINE__);
    return;
  }
  Hook();
}

void CZLRender::Detach() {
  sink_.ClearPreMessage();
  if (frame_)
    frame_->Release();
  frame_ = nullptr;
  hooked_ = false;
}

BOOL CZLRender::IsFrameVisible() {
  BOOL visible = FALSE;
  if (frame_)
    frame_->get_Visible(&visible);
  return visible;
}

void CZLRender::InitRenderBuffer(BITMAPINFOHEADER& header, BOOL smooth) {
  Hold hold(lock_);
  free(buffer_);
  buffer_ = nullptr;
  header_ = header;
  size_ = BufferSize(header_);
  // calloc gives a zeroed picture, so a render before the first SetRenderBuffer does not show
  // stale memory.
  if (size_)
    buffer_ = static_cast<BYTE*>(calloc(size_, 1));
  // Keeps the pair consistent: size_ is nonzero exactly when buffer_ is set, and SetRenderBuffer
  // and the texture creation below depend on that.
  if (!buffer_)
    size_ = 0;
  if (texture_)
    DeleteTexture(texture_);
  texture_ = size_ ? CreateTextureEx(header_.biWidth, header_.biHeight, header_.biBitCount, LOWORD(header_.biClrUsed))
                   : 0;
  if (texture_ && smooth)
    SetTextureFilter(texture_, 0x1000000);
  if (!size_ || !texture_)
    melodex::WriteLog(melodex::kLogError, L"CZLRender::InitRenderBuffer no buffer for %dx%d, %u bits",
                      static_cast<int>(header_.biWidth), static_cast<int>(header_.biHeight),
                      static_cast<unsigned>(header_.biBitCount));
  inited_ = 1;
}

void CZLRender::SetRenderBuffer(BYTE* data, int length) {
  Hold hold(lock_);
  // Just an exact match is copied. A picture still in the previous format, arriving after the
  // buffer was resized, is dropped without notice.
  if (buffer_ && data && length >= 0 && static_cast<size_t>(length) == size_)
    memcpy(buffer_, data, size_);
}

bool CZLRender::CheckBufferInvalid(unsigned length) {
  Hold hold(lock_);
  // Measured against the header, not size_. ReleaseBuffer leaves the header alone, so afterwards
  // this still answers for the last format.
  return length != BufferSize(header_);
}

void CZLRender::InvalidateRect(RECT* rect) {
  if (!frame_) {
    hbwrapper::LogAssert(L"ZLRender.cpp", __LINE__, L"m_pFrame");
    return;
  }
  frame_->Invalidate(rect);
}

void CZLRender::DrawBlankFrame() {
  Hold hold(lock_);
  // Clears the picture but keeps the format; the zeros reach the texture at the next render.
  if (buffer_)
    memset(buffer_, 0, size_);
  if (frame_)
    frame_->Invalidate(nullptr);
}

void CZLRender::ReleaseBuffer() {
  Hold hold(lock_);
  free(buffer_);
  buffer_ = nullptr;
  size_ = 0;
  if (texture_)
    DeleteTexture(texture_);
  // With buffer and texture gone, HBRenderMessage draws nothing until InitRenderBuffer runs again.
  texture_ = 0;
  inited_ = 0;
}

HRESULT CZLRender::HBRenderMessage(IHBFrame*, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg) {
    hbwrapper::LogAssert(L"ZLRender.cpp", __LINE__, L"NULL != pArg");
    return E_FAIL;
  }
  if (arg->uMsg != HBMSG_RENDER)
    return 0;
  const HPKCANVAS canvas = static_cast<HPKCANVAS>(arg->wParam);
  RECT client{};
  if (frame_)
    frame_->get_ClientRect(&client);
  // The producer may replace the buffer and the texture at any time (a new format): both are used under the
  // lock from the copy to the draw.
  Hold hold(lock_);
  if (!buffer_ || !texture_)
    return 0;
  PKLOCKEDBITS bits{};
  if (LockTextureBits(texture_, &bits, 0)) {
    // The texture was made for this format, but its rows are the kit's: never write past what it gave.
    const uint64_t room = bits.nPitch > 0 && bits.nHeight > 0 ? uint64_t(bits.nPitch) * uint64_t(bits.nHeight) : 0;
    const size_t n = static_cast<size_t>(size_ < room ? size_ : room);
    if (n)
      memcpy(bits.pBits, buffer_, n);
    UnlockTextureBits(texture_, 0);
  }
  // Also runs when the texture could not be locked; it then draws what was copied before.
  if (canvas)
    DrawTexture(canvas, &client, texture_, 2);
  return 0;
}
