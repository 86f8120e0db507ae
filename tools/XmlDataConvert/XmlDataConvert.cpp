// XmlDataConvert /z|/u <xml file> <data file>: "/z" turns an XML file into the common library's serialised
// data-object file; "/u" is accepted and does nothing. Exit code 0 on success, 1 otherwise.
#include <Common/Convert.h>
#include <Common/NVData.h>
#include <stdio.h>
#include <win/text.h>

#include <string>

#include "ToolSupport.h"

namespace {


// An XML file that cannot be read or parsed writes nothing: an empty data file would hide the fault.
int Convert(const std::wstring& xml, const std::string& dataFile) {
  INVData* data = nullptr;
  Util::Data::CreateNVData(&data);
  CNVStringW error;
  int code = 1;
  INVBuffer* bytes = nullptr;
  if (!Util::Convert::ConvertXMLToNVData(xml.c_str(), &error, data, 0)) {
    fprintf(stderr, "%s\n", win::WideToUtf8(static_cast<LPCWSTR>(error)).c_str());
  } else if (FAILED(data->Serialize(&bytes))) {
    fputs("the XML nests too deep for a data file\n", stderr);
  } else if (tools::ReplaceFile(dataFile, bytes->GetData(), bytes->GetSize())) {
    code = 0;
  }
  if (bytes)
    bytes->Release();
  data->Release();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fputs("args error:参数数量错误\u3000,arg1:/z表示xml2nvdata,/u表示nvdata2xml arg2:xml,arg3:nvdata", stdout);
    return 1;
  }
  const std::wstring option = tools::LowerCase(tools::Trimmed(win::Utf8ToWide(argv[1])));
  if (option != L"/z" && option != L"/u") {
    fputs("args error:第一个参数错误\u3000,arg1:/z表示xml2nvdata,/u表示nvdata2xml", stdout);
    return 1;
  }
  if (option == L"/u")
    return 0;
  return Convert(win::Utf8ToWide(argv[2]), argv[3]);
}
