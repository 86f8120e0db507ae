// Stand-in of the companion program that the call channel starts. It serves calls until its caller goes:
//   {"actionName": "start_vad_client" | "stop_vad_client"}   answers true, "ok" (no client component here)
//   "fail"          answers {"result": false}
//   "callback:X"    asks the caller X on the callback channel and answers true with the reply
//   "hang"          says "hanging" on the callback channel, then answers nothing until the caller hangs up
//   "exit"          ends the program in the middle of the call
//   "pid"           answers true with our process id
//   any other text  answers true with the same text
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <map>
#include <memory>
#include <string>

#include <json/json.h>

#include <CantixCommon/IProcessCallee.h>
#include <CantixCommon/IProcessReader.h>
#include <CantixCommon/IProcessWriter.h>
#include <CantixCommon/SharedInstance.h>
#include <win/com.h>

namespace {

struct Callback {
  IProcessReader* reader = nullptr;  // the caller's replies
  IProcessWriter* writer = nullptr;  // our requests
  void Drop() {
    if (reader)
      reader->Release();
    if (writer)
      writer->Release();
    reader = nullptr;
    writer = nullptr;
  }
};

std::string Text(char* block) {
  std::string text = block ? block : "";
  CoTaskMemFree(block);
  return text;
}

bool Parse(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 16;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), out, &errors) && out->isObject();
  } catch (const std::exception&) {
    return false;
  }
}

void Answer(IProcessWriter* writer, bool ok, const std::string& text) {
  Json::Value response(Json::objectValue);
  response["result"] = ok;
  writer->Write(Json::writeString(Json::StreamWriterBuilder(), response).c_str());
  if (ok)
    writer->Write(text.c_str());
}

void Serve(const std::string& data, Callback& callback, IProcessReader* request, IProcessWriter* response) {
  Json::Value action;
  if (Parse(data, &action) && action["actionName"].isString()) {
    const std::string name = action["actionName"].asString();
    Answer(response, name == "start_vad_client" || name == "stop_vad_client", "ok");
  } else if (data == "fail") {
    Answer(response, false, "");
  } else if (data.rfind("callback:", 0) == 0) {
    char* reply = nullptr;
    const bool asked = callback.writer && callback.writer->Write(data.c_str() + 9) && callback.reader->Read(&reply);
    const std::string text = Text(reply);
    Answer(response, asked && text != "quit", text);
  } else if (data == "hang") {
    if (callback.writer)
      callback.writer->Write("hanging");
    char* more = nullptr;
    while (request->Read(&more))  // returns when the caller hangs up
      CoTaskMemFree(more);
  } else if (data == "pid") {
    Answer(response, true, std::to_string(getpid()));
  } else if (data == "exit") {
    _exit(3);
  } else {
    Answer(response, true, data);
  }
}

}  // namespace

int main() {
  auto* callee = static_cast<IProcessCallee*>(melodex::CreateInstance("ProcessCallee"));
  if (!callee)
    return 2;
  std::map<std::string, Callback> served;
  IProcessReader* request = nullptr;
  IProcessWriter* response = nullptr;
  while (callee->WaitForCall(&request, &response)) {
    char* block = nullptr;
    Json::Value header;
    if (request->Read(&block) && Parse(Text(block), &header) && header["file"].isString()) {
      Callback& callback = served[header["file"].asString()];
      if (header["callback_reader"].isIntegral() && header["callback_writer"].isIntegral()) {
        callback.Drop();
        callee->OpenChannel(&callback.reader, &callback.writer,
                            reinterpret_cast<HANDLE>(intptr_t(header["callback_reader"].asInt64())),
                            reinterpret_cast<HANDLE>(intptr_t(header["callback_writer"].asInt64())));
      }
      if (header["quit"].isBool() && header["quit"].asBool()) {
        callback.Drop();
        served.erase(header["file"].asString());
      } else if (request->Read(&block)) {
        Serve(Text(block), callback, request, response);
      }
    }
    request->Release();
    response->Release();
  }
  for (auto& [file, callback] : served)
    callback.Drop();
  callee->Release();
  return 0;
}
