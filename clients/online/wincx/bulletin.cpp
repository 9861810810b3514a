// The bulletins: see bulletin.h.
#include "clients/online/wincx/bulletin.h"

#include <mutex>

namespace CX {
namespace {

struct BulletinList {
  std::mutex lock;
  HWND window = nullptr;  // the list window, made by the bulletins themselves
};

BulletinList& TheList() {
  static BulletinList* list = new BulletinList;
  return *list;
}

void PostToList(UINT message) {
  BulletinList& list = TheList();
  std::lock_guard<std::mutex> hold(list.lock);
  if (list.window != nullptr) PostMessageA(list.window, message, 0, 0);
}

}  // namespace

void BulletinWin::Attach(const QivGuiBase::Registry&, HWND, HINSTANCE) {}
void BulletinWin::Detach() {}
void BulletinWin::PostShow() { PostToList(kBulletinShowMessage); }
void BulletinWin::PostHide() { PostToList(kBulletinHideMessage); }

}  // namespace CX
