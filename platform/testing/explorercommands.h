// A file manager asking a command object of its context menu as the newer file managers do: the
// selection handed over first (IObjectWithSelection) with the verb name (IInitializeCommand), then
// the parent's flags and state, its title, and, when it has sub-commands, each sub-command's flags,
// state and title in the order the enumeration gives them, one at a time. Hidden commands are left
// out of the menu; a separator flag makes a separator entry. A menu entry is run with Invoke on the
// selection, as a click does. Given a site (the window's), the file manager sites the command and
// each sub-command there before it asks them; the selection may then be null, as for a command of
// the folder shown, which the command learns from the site.
#pragma once

#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/shlobj.h"

namespace plattest {

struct ShownCommand {
  std::u16string title;  // "-" for a separator
  EXPCMDFLAGS flags = 0;
  IExplorerCommand* command = nullptr;  // held by the menu
};

class FakeCommandMenu {
 public:
  // Builds the menu of the command for the items (the menu keeps a reference on each).
  FakeCommandMenu(IExplorerCommand* root, IShellItemArray* items, const char16_t* verb, IUnknown* site = nullptr)
      : items_(items) {
    if (items_ != nullptr) items_->AddRef();
    SiteOf(root, site);
    IObjectWithSelection* selection = nullptr;
    if (SUCCEEDED(root->QueryInterface(IID_IObjectWithSelection, reinterpret_cast<void**>(&selection)))) {
      selection->SetSelection(items);
      selection->Release();
    }
    IInitializeCommand* initialize = nullptr;
    if (SUCCEEDED(root->QueryInterface(IID_IInitializeCommand, reinterpret_cast<void**>(&initialize)))) {
      initialize->Initialize(verb, nullptr);
      initialize->Release();
    }
    parentFlags = 0;
    root->GetFlags(&parentFlags);
    parentState = ECS_HIDDEN;
    root->GetState(items, TRUE, &parentState);
    if ((parentState & ECS_HIDDEN) != 0) return;
    parentTitle = TitleOf(root, items);
    if ((parentFlags & ECF_HASSUBCOMMANDS) == 0) return;
    IEnumExplorerCommand* list = nullptr;
    if (FAILED(root->EnumSubCommands(&list)) || list == nullptr) return;
    for (;;) {
      IExplorerCommand* command = nullptr;
      ULONG fetched = 0;
      if (list->Next(1, &command, &fetched) != S_OK || command == nullptr) break;
      SiteOf(command, site);
      EXPCMDFLAGS flags = 0;
      command->GetFlags(&flags);
      EXPCMDSTATE state = ECS_HIDDEN;
      command->GetState(items, TRUE, &state);
      if ((state & ECS_HIDDEN) != 0) {
        command->Release();
        continue;
      }
      if ((flags & ECF_SEPARATORBEFORE) != 0) entries.push_back({u"-", 0, nullptr});
      entries.push_back({TitleOf(command, items), flags, command});
      if ((flags & ECF_SEPARATORAFTER) != 0) entries.push_back({u"-", 0, nullptr});
    }
    list->Release();
  }
  FakeCommandMenu(const FakeCommandMenu&) = delete;
  FakeCommandMenu& operator=(const FakeCommandMenu&) = delete;
  ~FakeCommandMenu() {
    for (ShownCommand& entry : entries)
      if (entry.command != nullptr) entry.command->Release();
    if (items_ != nullptr) items_->Release();
  }

  // The titles of the submenu's entries in menu order.
  std::vector<std::u16string> Titles() const {
    std::vector<std::u16string> titles;
    for (const ShownCommand& entry : entries) titles.push_back(entry.title);
    return titles;
  }
  // A click on the entry at the index of the submenu (separators counted).
  HRESULT Click(size_t index) const {
    if (index >= entries.size() || entries[index].command == nullptr) return E_INVALIDARG;
    return entries[index].command->Invoke(items_, nullptr);
  }

  EXPCMDFLAGS parentFlags = 0;
  EXPCMDSTATE parentState = ECS_HIDDEN;
  std::u16string parentTitle;
  std::vector<ShownCommand> entries;

 private:
  static void SiteOf(IExplorerCommand* command, IUnknown* site) {
    if (site == nullptr) return;
    IObjectWithSite* sited = nullptr;
    if (SUCCEEDED(command->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&sited))) && sited != nullptr) {
      sited->SetSite(site);
      sited->Release();
    }
  }
  static std::u16string TitleOf(IExplorerCommand* command, IShellItemArray* items) {
    LPWSTR title = nullptr;
    std::u16string text;
    if (SUCCEEDED(command->GetTitle(items, &title)) && title != nullptr) text = title;
    CoTaskMemFree(title);
    return text;
  }

  IShellItemArray* items_;
};

}  // namespace plattest
