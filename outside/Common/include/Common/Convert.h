#pragma once
// Conversions the packaging tools use: XML files into data objects, wide text into UTF-8.
#include <Common/NVData.h>
#include <Common/NVString.h>

namespace Util::Convert {

// Fills `data` from the XML file `path` (a platform path, or a disk path): the document element's attributes
// become strings; a child element that has child elements of its own becomes a sub-object under its name (its
// attributes strings there, its children by the same rules); a child element without children is appended to
// an array under its name, as an object holding its attributes as strings and its text (when it has some) under
// "text". No DTD, entity declaration or outside resource is read. FALSE with *error (may be null) when the file
// cannot be read (or is larger than 64 MiB), is not well-formed XML, or nests deeper than 256 elements; `data`
// is then left as it was. `flags` is kept for the callers' sake.
BOOL ConvertXMLToNVData(LPCWSTR path, CNVStringW* error, INVData* data, DWORD flags);

// The UTF-8 form of `length` wide characters of `text` (-1: up to its terminator).
CNVStringA Utf8FromWS(LPCWSTR text, int length);

}  // namespace Util::Convert
