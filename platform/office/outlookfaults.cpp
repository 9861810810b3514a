// Outlook's members by the names of its object model, for tests that make a member fail or take time,
// and where Outlook's explorer shows.
#include <utility>

#include "office/hoststate.h"
#include "plat/clock.h"

namespace QivPlat::Office {

namespace {

struct OutlookMemberName {
  const char* name;
  const char* object;
  DISPID dispid;
};

// Items of every message class are the stand-in's mail items; "ContactItem" and "MailItem" name the same.
constexpr OutlookMemberName kOutlookMemberNames[] = {
    {"Application.GetNamespace", "Outlook.Application", 0x110},
    {"Application.ActiveExplorer", "Outlook.Application", 0x111},
    {"Application.ActiveInspector", "Outlook.Application", 0x112},
    {"NameSpace.GetDefaultFolder", "Outlook.NameSpace", 0x210B},
    {"NameSpace.GetItemFromID", "Outlook.NameSpace", 0x2109},
    {"NameSpace.GetFolderFromID", "Outlook.NameSpace", 0x2108},
    {"Explorer.CurrentFolder", "Outlook.Explorer", 0x2101},
    {"Folder.Name", "Outlook.Folder", 0x3001},
    {"Folder.Items", "Outlook.Folder", 0x3100},
    {"Folder.Folders", "Outlook.Folder", 0x2103},
    {"Folder.EntryID", "Outlook.Folder", 0xF01E},
    {"Folder.StoreID", "Outlook.Folder", 0x3108},
    {"Folder.Parent", "Outlook.Folder", 0xF001},
    {"Folder.Delete", "Outlook.Folder", 0xF045},
    {"Folder.Display", "Outlook.Folder", 0x3104},
    {"Folder.ShowAsOutlookAB", "Outlook.Folder", 0xFA6F},
    {"Folder.AddressBookName", "Outlook.Folder", 0xFA6E},
    {"Folders.Count", "Outlook.Folders", 0x50},
    {"Folders.Item", "Outlook.Folders", 0x51},
    {"Folders.Add", "Outlook.Folders", 0x5F},
    {"Items.Count", "Outlook.Items", 0x50},
    {"Items.Item", "Outlook.Items", 0x51},
    {"Items.Add", "Outlook.Items", 0x5F},
    {"ContactItem.EntryID", "Outlook.MailItem", 0xF01E},
    {"ContactItem.Save", "Outlook.MailItem", 0xF048},
    {"ContactItem.Delete", "Outlook.MailItem", 0xF04A},
    {"ContactItem.Parent", "Outlook.MailItem", 0xF001},
    {"ContactItem.MAPIOBJECT", "Outlook.MailItem", 0xF100},
    {"ContactItem.User2", "Outlook.MailItem", 0x8050},
    {"ContactItem.User3", "Outlook.MailItem", 0x8051},
    {"ContactItem.HasPicture", "Outlook.MailItem", 0xFABF},
    {"ContactItem.AddPicture", "Outlook.MailItem", 0xFABD},
    {"ContactItem.RemovePicture", "Outlook.MailItem", 0xFABE},
    {"ContactItem.Attachments", "Outlook.MailItem", 0xF815},
    {"ContactItem.FirstName", "Outlook.MailItem", 0x3A06},
    {"ContactItem.LastName", "Outlook.MailItem", 0x3A11},
    {"MailItem.EntryID", "Outlook.MailItem", 0xF01E},
    {"MailItem.Save", "Outlook.MailItem", 0xF048},
    {"MailItem.Delete", "Outlook.MailItem", 0xF04A},
    {"MailItem.Subject", "Outlook.MailItem", 0x37},
};

const OutlookMemberName* FindOutlookMember(const std::string& name) {
  for (const OutlookMemberName& member : kOutlookMemberNames)
    if (name == member.name) return &member;
  return nullptr;
}

}  // namespace

bool Hosts::FailOutlook(const std::string& member, HRESULT hr, unsigned times, WORD kinds,
                        const char16_t* description) {
  const OutlookMemberName* found = FindOutlookMember(member);
  if (found == nullptr) return false;
  Kit::Fault fault;
  fault.object = found->object;
  fault.dispid = found->dispid;
  fault.hr = hr;
  fault.hasDescription = description != nullptr;
  if (description != nullptr) fault.description = description;
  fault.limited = true;
  fault.times = times;
  fault.kinds = kinds;
  state_->session->AddFault(std::move(fault));
  return true;
}

bool Hosts::DelayOutlook(const std::string& member, unsigned milliseconds, unsigned times) {
  const OutlookMemberName* found = FindOutlookMember(member);
  if (found == nullptr) return false;
  state_->session->AddHook(
      found->object, found->dispid,
      [milliseconds] {
        if (ManualClock::IsInstalled())
          ManualClock::AdvanceMilliseconds(milliseconds);
        else
          Sleep(milliseconds);
      },
      times);
  return true;
}

std::vector<std::string> Hosts::OutlookMembers() {
  std::vector<std::string> names;
  for (const OutlookMemberName& member : kOutlookMemberNames) names.emplace_back(member.name);
  return names;
}

std::vector<LONG> Hosts::DisplayedFolders() const {
  std::vector<LONG> displayed;
  const_cast<Hosts*>(this)->Run(
      [&] { displayed.assign(state_->explorerFolders.begin() + 1, state_->explorerFolders.end()); });
  return displayed;
}

}  // namespace QivPlat::Office
