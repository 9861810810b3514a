// qivpeer: top-level windows of given classes and titles that note every coded text they receive, for
// the tests of the suite's message delivery.
//
//   qivpeer [--answer N] [--on CODE=STEP]... [--buffer CODE=TEXT]... CLASS=TITLE...
//
// Makes one top-level window per argument (class and title as UTF-8) and writes "window INDEX HANDLE"
// for each, then "ready". Every WM_COPYDATA becomes the line "copydata INDEX CODE CBDATA TEXT" (TEXT the
// bytes before the last one, which is noted as "zero" or "nonzero" after it) and is answered with N (1
// by default); a posted message of WM_USER and up becomes "posted INDEX MESSAGE LPARAM". "quit" on
// standard input ends the program once every message before it was noted. Exit status 2 for a wrong
// command line.
//
// As the desktop client and its contact worker post to the Outlook contact sync, and its move worker
// to the move box, "post CLASS MESSAGE LPARAM" on standard input posts MESSAGE (1064 to 1076 and
// 1121 only) with wParam 0 to the first top-level
// window of CLASS and notes "sent MESSAGE LPARAM", or "failed post MESSAGE" when there is no such
// window, the message is out of that range or the post failed.
//
// As the Office add-in does while it handles an action, the steps given for a code run, in order,
// before the text is noted and answered. The text is read as a row of quoted fields (double quotes,
// backslash escapes), field 0 first:
//   write:FIELD:NAME:TEXT   TEXT into the file NAME inside the folder that the field names (into the
//                           file the field names itself when NAME is empty)
//   mkdir:FIELD:NAME        the folder NAME inside the folder that the field names
// A step that cannot be done is noted as "failed STEP".
//
// As the desktop client answers a request carried in a shared buffer ("!" and the buffer file's
// path), a code given with --buffer has its request read from the buffer and noted as
// "buffer CODE REQUEST", and TEXT written into the buffer as the answer, before the message is noted
// and answered; a buffer that cannot be read or written is noted as "failed buffer CODE" and answered
// with 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/invoke/sharedbuffer.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace {

constexpr UINT kQuitMessage = WM_APP + 7;
LRESULT g_answer = 1;
std::vector<HWND> g_windows;

// What happens for a code before it is answered.
std::multimap<unsigned long, std::string> g_steps;
// The answer written into the shared buffer of a code's request.
std::map<unsigned long, std::string> g_bufferAnswers;

// The buffer round trip of a request; false when the buffer could not be read or written.
bool AnswerInBuffer(unsigned long code, const std::string& text, const std::string& answer) {
  const QivGuiBase::AnsiStr message(text.c_str());
  CX::ZorelSharedBuffer buffer(CX::SharedBufferPathOf(message));
  QivGuiBase::AnsiStr request;
  if (CX::ResolveSharedBufferArgument(request, buffer, message) < 0) return false;
  printf("buffer %lu %s\n", code, request.GetStr());
  return CX::WriteSharedBufferArgument(buffer, QivGuiBase::AnsiStr(answer.c_str())) >= 0;
}

std::vector<std::string> QuotedFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < text.size() && text[at] == '"') {
    std::string field;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      field += text[at];
    }
    fields.push_back(field);
    ++at;
  }
  return fields;
}

std::string Inside(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
  return folder + separator + name;
}

bool WriteText(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileW(QivGuiBase::WideStr(QivGuiBase::AnsiStr(path.c_str())).GetStr(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool done = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE &&
                    written == text.size();
  CloseHandle(file);
  return done;
}

// "write:FIELD:NAME:TEXT" or "mkdir:FIELD:NAME" against the fields of the text.
bool RunStep(const std::string& step, const std::vector<std::string>& fields) {
  const size_t kindEnd = step.find(':');
  const size_t fieldEnd = kindEnd == std::string::npos ? std::string::npos : step.find(':', kindEnd + 1);
  if (fieldEnd == std::string::npos) return false;
  const std::string kind = step.substr(0, kindEnd);
  const size_t field = strtoul(step.c_str() + kindEnd + 1, nullptr, 10);
  if (field >= fields.size() || fields[field].empty()) return false;
  const size_t nameEnd = step.find(':', fieldEnd + 1);
  const std::string name = step.substr(fieldEnd + 1, nameEnd == std::string::npos ? std::string::npos : nameEnd - fieldEnd - 1);
  const std::string path = Inside(fields[field], name);
  if (kind == "mkdir") return CreateDirectoryW(QivGuiBase::WideStr(QivGuiBase::AnsiStr(path.c_str())).GetStr(), nullptr) != FALSE;
  if (kind == "write" && nameEnd != std::string::npos) return WriteText(path, step.substr(nameEnd + 1));
  return false;
}

int IndexOf(HWND window) {
  for (size_t i = 0; i < g_windows.size(); ++i)
    if (g_windows[i] == window) return static_cast<int>(i);
  return -1;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data == nullptr) return 0;
    std::string text;
    const char* bytes = static_cast<const char*>(data->lpData);
    if (bytes != nullptr && data->cbData != 0) text.assign(bytes, data->cbData - 1);
    const bool zero = bytes != nullptr && data->cbData != 0 && bytes[data->cbData - 1] == 0;
    const auto steps = g_steps.equal_range(static_cast<unsigned long>(data->dwData));
    if (steps.first != steps.second) {
      const std::vector<std::string> fields = QuotedFields(text);
      for (auto step = steps.first; step != steps.second; ++step)
        if (!RunStep(step->second, fields)) printf("failed %s\n", step->second.c_str());
    }
    LRESULT answer = g_answer;
    const auto buffered = g_bufferAnswers.find(static_cast<unsigned long>(data->dwData));
    if (buffered != g_bufferAnswers.end() && !AnswerInBuffer(buffered->first, text, buffered->second)) {
      printf("failed buffer %lu\n", buffered->first);
      answer = 0;
    }
    printf("copydata %d %lu %lu %s %s\n", IndexOf(window), static_cast<unsigned long>(data->dwData),
           static_cast<unsigned long>(data->cbData), text.c_str(), zero ? "zero" : "nonzero");
    fflush(stdout);
    return answer;
  }
  if (message == kQuitMessage) {
    PostQuitMessage(0);
    return 0;
  }
  if (message >= WM_USER && message < WM_APP) {
    printf("posted %d %u %lld\n", IndexOf(window), message, static_cast<long long>(lParam));
    fflush(stdout);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// "CLASS MESSAGE LPARAM": the class is everything before the last two fields.
void PostCommand(const std::string& command) {
  const size_t last = command.rfind(' ');
  const size_t middle = last == std::string::npos || last == 0 ? std::string::npos : command.rfind(' ', last - 1);
  if (middle == std::string::npos || middle == 0) {
    printf("failed post %s\n", command.c_str());
    fflush(stdout);
    return;
  }
  char* end = nullptr;
  const unsigned long message = strtoul(command.c_str() + middle + 1, &end, 10);
  const bool messageRead = end == command.c_str() + last;
  const long long lParam = strtoll(command.c_str() + last + 1, &end, 10);
  const bool lParamRead = end != command.c_str() + last + 1 && *end == 0;
  const QivGuiBase::WideStr cls(QivGuiBase::AnsiStr(command.substr(0, middle).c_str()));
  HWND target = messageRead && lParamRead && ((message >= 1064 && message <= 1076) || message == 1121) ? FindWindowW(cls.GetStr(), nullptr) : nullptr;
  if (target != nullptr && PostMessageW(target, static_cast<UINT>(message), 0, static_cast<LPARAM>(lParam)))
    printf("sent %lu %lld\n", message, lParam);
  else
    printf("failed post %lu\n", message);
  fflush(stdout);
}

int Usage() {
  fprintf(stderr, "usage: qivpeer [--answer N] [--on CODE=STEP]... [--buffer CODE=TEXT]... CLASS=TITLE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<QivGuiBase::WideStr, QivGuiBase::WideStr>> windows;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--answer") == 0 && i + 1 < argc) {
      g_answer = static_cast<LRESULT>(strtoll(argv[++i], nullptr, 10));
      continue;
    }
    if (strcmp(argv[i], "--on") == 0 && i + 1 < argc) {
      const char* script = argv[++i];
      const char* at = strchr(script, '=');
      if (at == nullptr || at == script) return Usage();
      g_steps.emplace(strtoul(script, nullptr, 10), std::string(at + 1));
      continue;
    }
    if (strcmp(argv[i], "--buffer") == 0 && i + 1 < argc) {
      const char* script = argv[++i];
      const char* at = strchr(script, '=');
      if (at == nullptr || at == script) return Usage();
      g_bufferAnswers[strtoul(script, nullptr, 10)] = std::string(at + 1);
      continue;
    }
    const char* equals = strchr(argv[i], '=');
    if (equals == nullptr || equals == argv[i]) return Usage();
    windows.emplace_back(QivGuiBase::WideStr(QivGuiBase::AnsiStr(std::string(argv[i], static_cast<size_t>(equals - argv[i])).c_str())),
                       QivGuiBase::WideStr(QivGuiBase::AnsiStr(equals + 1)));
  }
  if (windows.empty()) return Usage();
  for (const auto& named : windows) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = named.first.GetStr();
    RegisterClassW(&wc);  // a second window of a class finds it registered
    HWND window = CreateWindowExW(0, named.first.GetStr(), named.second.GetStr(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr,
                                  nullptr, nullptr, nullptr);
    if (window == nullptr) {
      fprintf(stderr, "qivpeer: cannot make a window (error %lu)\n", static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    g_windows.push_back(window);
    printf("window %zu %p\n", g_windows.size() - 1, static_cast<void*>(window));
  }
  printf("ready\n");
  fflush(stdout);
  HWND first = g_windows.front();
  std::thread reader([first] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit") break;
      if (line.rfind("post ", 0) == 0) PostCommand(line.substr(5));
    }
    PostMessageW(first, kQuitMessage, 0, 0);
  });
  reader.detach();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  fflush(stdout);
  _exit(0);
}
