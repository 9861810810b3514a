// qivui: a stand-in for the client UI process, for the tests of the desktop client.
//
//   qivui
//
// Runs the qivapp beside it with one visible top-level window of the client UI process's window
// class ("ZORELUI" of the product scope) captioned "qivui". Everything else is qivapp's: the line
// "window HANDLE" once the window exists, "quit" on standard input ends it (the window goes with it).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "clients/kro/base/KroBase.h"

int main(int, char** argv) {
  std::string self = argv[0];
  const size_t slash = self.rfind('/');
  const std::string program = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/qivapp";
  const std::string chain = std::string(KroBase::GetUIClassName().GetStr()) + "=qivui";
  char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(chain.c_str()), nullptr};
  execv(program.c_str(), args);
  perror("qivui: qivapp");
  return 2;
}
