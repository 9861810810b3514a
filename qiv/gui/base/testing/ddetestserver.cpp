// Test peer of the DDE tests: a server in a process of its own.
//   ddetestserver server SERVICE DELAY_MS TOPIC...  a DdeServer with the topics; registers after the
//                                                   delay (real time). Execute: "quit" ends the
//                                                   program, "refuse" is refused, others accepted.
// With DDETESTSERVER_LOG set, the server appends each execute command and a line end to that file.
//   ddetestserver busy SERVICE TOPIC                a server on DDEML alone whose executes are answered
//                                                   busy, except "quit".
// It writes "ready" and a line end to standard output once it serves.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plat/ddeml.h"
#include "plat/desktop.h"
#include "plat/msgqueue.h"
#include "qiv/gui/gui/dde/ddesrv.h"

namespace {

class TestServer final : public QivGuiGui::DdeServer {
 public:
  explicit TestServer(const char* service) : DdeServer(service) {}
  ~TestServer() override = default;

 protected:
  unsigned Execute(HCONV, const QivGuiBase::ID&, QivGuiBase::AnsiStr& command) override {
    if (const char* log = getenv("DDETESTSERVER_LOG"); log != nullptr && *log != 0) {
      if (FILE* f = fopen(log, "a")) {
        fprintf(f, "%s\n", command.GetStr());
        fclose(f);
      }
    }
    if (strcmp(command.GetStr(), "quit") == 0) {
      PostQuitMessage(0);
      return 0;
    }
    return strcmp(command.GetStr(), "refuse") == 0 ? 1 : 0;
  }
};

DWORD g_instance = 0;

HDDEDATA CALLBACK BusyCallback(UINT type, UINT, HCONV, HSZ, HSZ, HDDEDATA data, ULONG_PTR, ULONG_PTR) {
  if (type == XTYP_CONNECT) return reinterpret_cast<HDDEDATA>(1);
  if (type != XTYP_EXECUTE) return nullptr;
  char16_t command[16] = {};
  DdeGetData(data, reinterpret_cast<LPBYTE>(command), sizeof command - 2, 0);
  if (std::u16string(command) == u"quit") {
    PostQuitMessage(0);
    return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
  }
  return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FBUSY));
}

void Loop() {
  fputs("ready\n", stdout);
  fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QivPlat::DesktopState state;
  state.interactive = true;
  state.visible = true;
  QivPlat::SetDesktopState(state);
  if (argc >= 4 && strcmp(argv[1], "server") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(argv[3])));
    TestServer server(argv[2]);
    for (int i = 4; i < argc; ++i) server.AddTopic(server.GetNextID(), argv[i]);
    Loop();
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "busy") == 0) {
    if (DdeInitializeW(&g_instance, BusyCallback, APPCMD_FILTERINITS, 0) != DMLERR_NO_ERROR) return 2;
    HSZ service = DdeCreateStringHandleA(g_instance, argv[2], CP_WINANSI);
    if (!DdeNameService(g_instance, service, nullptr, DNS_REGISTER)) return 3;
    Loop();
    DdeUninitialize(g_instance);
    return 0;
  }
  return 1;
}
