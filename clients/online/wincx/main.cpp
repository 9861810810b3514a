// QuendrixZorelCX23: the desktop client of one server address and user.
#include "clients/online/wincx/app/cxentry.h"
#include "plat/winmain.h"

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return static_cast<int>(CX::RunZorelProcess(instance));
}
