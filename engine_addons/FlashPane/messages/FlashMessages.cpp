/*
 * Writes the Flash pane's messages to a render channel. Each Write sends the identifier first,
 * because the reader picks the field types by it, and then the fields in the order the header
 * gives. Nothing in the stream marks a field's type, so a change of order or type here must be
 * made on the reading side too.
 */
#include <FlashPane/FlashMessages.h>

// Senders never pass a null string; an empty one is written should one slip through.
static const wchar_t* NotNull(const wchar_t* s) {
  return s ? s : L"";
}

void CFlashMsgEmpty::Write(CRenderWriter* writer) const {
  WriteSerialize(writer, id_);
}

void CFlashMsgInt::Write(CRenderWriter* writer) const {
  WriteSerialize(writer, id_);
  WriteSerialize(writer, value_);
}

void CFlashMsgLong::Write(CRenderWriter* writer) const {
  WriteSerialize(writer, id_);
  WriteSerialize(writer, value_);
}

void CFlashMsgString::Write(CRenderWriter* writer) const {
  WriteSerialize(writer, id_);
  // The pointer is read only now, so the caller's string must still be alive.
  WriteSerialize(writer, NotNull(value_));
}

void CFlashMsgTwoStrings::Write(CRenderWriter* writer) const {
  WriteSerialize(writer, id_);
  WriteSerialize(writer, NotNull(first_));
  WriteSerialize(writer, NotNull(second_));
}

void CFlashMsgSetSize::Write(CRenderWriter* writer) const {
  // This class serves a single message, so the identifier is fixed here instead of being passed
  // in.
  WriteSerialize(writer, static_cast<unsigned int>(FLASHMSG_SETSIZE));
  WriteSerialize(writer, size_);
  WriteSerialize(writer, transparent_);
}

void CFlashMsgLoadMovie::Write(CRenderWriter* writer) const {
  WriteSerialize(writer, static_cast<unsigned int>(FLASHMSG_LOADMOVIE));
  WriteSerialize(writer, layer_);
  WriteSerialize(writer, NotNull(url_));
}

void CFlashMsgPainted::Write(CRenderWriter* writer) const {
  WriteSerialize(writer, static_cast<unsigned int>(FLASHMSG_PAINTED));
  WriteSerialize(writer, size_);
}
