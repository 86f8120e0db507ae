// catalogue_codec: the part of the demo catalogue that goes through the project's own codecs (the lyric codec,
// compression and the accompaniment scrambler of CantixCommon, the scorer's note file writer), so that no cipher,
// key, table or file format lives a second time in the Python generator.
//
//   catalogue_codec contents <songs.json> <out.json> <work folder>
//       per song: the song-information contents (Zrc and romanised Zrc: enciphered body as hexadecimal text, then
//       Base64; note: zlib, then Base64; plain lyric: Base64) and the texts they carry, as one JSON object by MID
//   catalogue_codec scramble <plain.aac> <out.aac>      the accompaniment scrambling of every served ".aac"
//   catalogue_codec descramble <served.aac> <plain.aac> its reverse, as the client does it
//
// Output is a function of the input alone (no time, no randomness), so two runs give the same bytes.
#include <json/json.h>
#include <stdio.h>
#include <win/text.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <BemoAudioBase/NoteFile.h>

#include <CantixCommon/AccompanyScrambler.h>
#include <CantixCommon/Base64.h>
#include <CantixCommon/Compression.h>
#include <CantixCommon/Markup.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/ZrcParser.h>

namespace {

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

std::string Base64(const std::string& bytes) {
  return melodex::EncodeBase64A(reinterpret_cast<const unsigned char*>(bytes.data()), unsigned(bytes.size()));
}

// "[start,duration]word(start,duration)word(start,duration)..." lines after the title tags: the word-timed form
// of the lyric text.
std::wstring WordTimedText(const Json::Value& song, const Json::Value& lines) {
  std::string text = "[ti:" + song["name"].asString() + "]\n[ar:" + song["singer"].asString() +
                     "]\n[al:" + song["album"].asString() + "]\n[by:Vocora demo]\n";
  for (const Json::Value& line : lines) {
    if (line.empty())
      continue;
    const Json::Value& last = line[line.size() - 1];
    const int start = line[0][1].asInt();
    const int end = last[1].asInt() + last[2].asInt();
    text += "[" + std::to_string(start) + "," + std::to_string(end - start) + "]";
    for (const Json::Value& word : line)
      text += word[0].asString() + "(" + std::to_string(word[1].asInt()) + "," + std::to_string(word[2].asInt()) + ")";
    text += "\n";
  }
  return win::Utf8ToWide(text);
}

// "[mm:ss.xx]line" lines: the plain lyric.
std::string PlainLyric(const Json::Value& lines) {
  std::string text;
  for (const Json::Value& line : lines) {
    if (line.empty())
      continue;
    const int ms = line[0][1].asInt();
    char stamp[32];
    snprintf(stamp, sizeof stamp, "[%02d:%02d.%02d]", ms / 60000, ms / 1000 % 60, ms % 1000 / 10);
    text += stamp;
    for (const Json::Value& word : line)
      text += word[0].asString();
    text += "\n";
  }
  return text;
}

// The CONTENT_ZRC form of a lyric: the Zrc document holding the text as its one entry, enciphered by the lyric
// codec, without the plain offset line the codec writes before the body, as hexadecimal text, then Base64.
bool ZrcContent(const std::wstring& lyric, const std::string& work, std::string& content) {
  CZrcParser parser;
  parser.AddNewLyricContent(1, lyric);
  const std::wstring plain = win::Utf8ToWide(work + "/plain.zrc");
  const std::wstring ciphered = win::Utf8ToWide(work + "/ciphered.zrc");
  if (!parser.SaveZrc(plain, false))
    return false;
  // The document carries the time it was saved at: fix it, so the catalogue is the same on every run.
  CMarkup xml;
  if (!xml.Load(plain.c_str()) || !xml.FindElem(L"ZrcInfos") || !xml.IntoElem() || !xml.FindElem(L"ZrcHeadInfo"))
    return false;
  xml.SetAttrib(L"SaveTime", 0);
  if (!parser.SaveZrcStringToFile(xml.GetDoc(), ciphered))
    return false;
  std::string bytes;
  if (!ReadFile(work + "/ciphered.zrc", bytes))
    return false;
  const size_t body = bytes.find('\n');
  if (body == std::string::npos)
    return false;
  bytes.erase(0, body + 1);
  ZL::Encode16(bytes);
  content = Base64(bytes);
  return true;
}

// The note file of the song's notes ([start ms, duration ms, MIDI pitch] each), written by the scorer's own
// writer.
bool NoteFileText(const Json::Value& notes, const std::string& path, std::string& text) {
  std::vector<BemoNote> list;
  for (const Json::Value& note : notes)
    list.push_back({note[0].asInt(), note[1].asInt(), note[2].asInt()});
  return WriteNoteFile(path, list) && ReadFile(path, text);
}

// CONTENT_NOTE: the note file's bytes, zlib-compressed, then Base64.
bool NoteContent(const std::string& note, std::string& content) {
  uLongf packed = compressBound(uLong(note.size()));
  std::vector<Bytef> out(packed);
  if (melodex::CompressCommon(out.data(), &packed, reinterpret_cast<const Bytef*>(note.data()), uLong(note.size())) !=
      Z_OK)
    return false;
  content = Base64(std::string(reinterpret_cast<const char*>(out.data()), packed));
  return true;
}

int Contents(const std::string& songsPath, const std::string& outPath, const std::string& work) {
  std::string text;
  Json::Value input;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(ReadFile(songsPath, text) ? text : std::string());
  if (!Json::parseFromStream(builder, stream, &input, &errors)) {
    fprintf(stderr, "catalogue_codec: %s: %s\n", songsPath.c_str(), errors.c_str());
    return 1;
  }
  Json::Value out(Json::objectValue);
  for (const Json::Value& song : input["songs"]) {
    const std::string mid = song["mid"].asString();
    Json::Value entry(Json::objectValue);
    const std::wstring lyric = WordTimedText(song, song["lyric"]);
    std::string zrc, roma, note;
    if (!ZrcContent(lyric, work, zrc)) {
      fprintf(stderr, "catalogue_codec: the lyric of %s could not be written\n", mid.c_str());
      return 1;
    }
    std::wstring romaText;
    if (song.isMember("roma")) {
      romaText = WordTimedText(song, song["roma"]);
      if (!ZrcContent(romaText, work, roma)) {
        fprintf(stderr, "catalogue_codec: the romanised lyric of %s could not be written\n", mid.c_str());
        return 1;
      }
    }
    std::string noteText;
    if (!NoteFileText(song["notes"], work + "/" + mid + ".note", noteText) || !NoteContent(noteText, note)) {
      fprintf(stderr, "catalogue_codec: the notes of %s could not be written\n", mid.c_str());
      return 1;
    }
    Json::Value content(Json::objectValue);
    content["CONTENT_LRC"] = Base64(PlainLyric(song["lyric"]));
    content["CONTENT_ZRC"] = zrc;
    content["CONTENT_ROMA"] = roma;
    content["CONTENT_NOTE"] = note;
    entry["content"] = content;
    entry["lyric_text"] = win::WideToUtf8(lyric);
    entry["roma_text"] = win::WideToUtf8(romaText);
    entry["note_text"] = noteText;
    out[mid] = entry;
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = " ";
  writer["emitUTF8"] = true;
  if (!WriteFile(outPath, Json::writeString(writer, out) + "\n")) {
    fprintf(stderr, "catalogue_codec: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}

int Transform(const std::string& from, const std::string& to, bool scramble) {
  std::string bytes;
  if (!ReadFile(from, bytes)) {
    fprintf(stderr, "catalogue_codec: cannot read %s\n", from.c_str());
    return 1;
  }
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  if (scramble)
    melodex::ScrambleAccompanyBuffer(data, bytes.size());
  else
    melodex::DescrambleAccompanyBuffer(data, bytes.size());
  if (!WriteFile(to, bytes)) {
    fprintf(stderr, "catalogue_codec: cannot write %s\n", to.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "contents" && argc == 5)
    return Contents(argv[2], argv[3], argv[4]);
  if ((command == "scramble" || command == "descramble") && argc == 4)
    return Transform(argv[2], argv[3], command == "scramble");
  fprintf(stderr,
          "usage: catalogue_codec contents <songs.json> <out.json> <work folder>\n"
          "       catalogue_codec scramble|descramble <in> <out>\n");
  return 2;
}
