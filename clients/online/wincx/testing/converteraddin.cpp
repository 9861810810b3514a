// A stand-in for the Office add-in's mail converter entry point, run by rundll32 as the desktop client
// runs the add-in: "ConvertMainW" splits its line into the verb, the status file and the verb's
// arguments (each unescaped from the client's backslash quoting), writes the status file and sets the
// event named after it. Its answers are scripted:
//   GetInfo MSG          0, "IPM.Note", "About <MSG's name>", a time, "first.pdf", "2"
//   SplitMail MSG MODE   0, the body "<MSG>.body.msg", then three attachments "a1.pdf" to "a3.pdf"
//   other verbs          0, "<MSG>.out"
// QIVCONVERTER_ANSWER, when set, replaces the first line; QIVCONVERTER_NO_EVENT leaves the event unset.
#include <cstdlib>
#include <string>
#include <vector>

#include "clients/online/wincx/doccalls/securetoken.h"
#include "plat/file.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/types.h"

namespace {

std::u16string AddInWide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string AddInNarrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The client's quoting: a backslash takes the character after it as it is.
std::string AddInUnescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) ++i;
    out += text[i];
  }
  return out;
}

std::string AddInBaseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void WINAPI ConvertMainW(HWND, HINSTANCE, LPWSTR line, int) {
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(line, &count);
  if (split == nullptr) return;
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) words.push_back(AddInUnescape(AddInNarrow(split[i])));
  LocalFree(split);
  if (words.size() < 2) return;
  const std::string& verb = words[0];
  const std::string& status = words[1];
  const std::string message = words.size() > 2 ? words[2] : std::string();
  std::vector<std::string> lines;
  const char* answer = std::getenv("QIVCONVERTER_ANSWER");
  lines.push_back(answer != nullptr ? answer : "0");
  if (verb == "GetInfo") {
    lines.insert(lines.end(), {"IPM.Note", "About " + AddInBaseName(message), "2024-05-06T07:08:09", "first.pdf", "2"});
  } else if (verb == "SplitMail") {
    lines.insert(lines.end(), {message + ".body.msg", "a1.pdf", "a2.pdf", "a3.pdf"});
  } else {
    lines.push_back(message + ".out");
  }
  std::string body;
  for (const std::string& text : lines) body += text + "\r\n";
  const std::u16string wideStatus = AddInWide(status);
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(wideStatus.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
  CloseHandle(file);
  if (std::getenv("QIVCONVERTER_NO_EVENT") != nullptr) return;
  std::string name = AddInBaseName(status);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  name += CX::kConverterProcessEventSuffix;
  const std::u16string wideName = AddInWide(name);
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, reinterpret_cast<LPCWSTR>(wideName.c_str()));
  if (event == nullptr) return;
  SetEvent(event);
  CloseHandle(event);
}
