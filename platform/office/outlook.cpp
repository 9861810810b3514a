// Outlook: the application with its namespace, default folders over the hosts' store, live item
// collections, mail items with entry ids, and the explorer and inspector with their selection and
// current item, each with a window of the window manager.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "office/hoststate.h"
#include "plat/storage.h"
#include "plat/winuser.h"

namespace QivPlat::Office {

namespace {

using Kit::Call;
using Kit::kGet;
using Kit::kGetPut;
using Kit::kMethod;

// The fixed tail {C0,0,0,0,0,0,0,46} is the one shared by COM's reserved interface ids, so only
// the first field tells these ids apart: 0x00063001 becomes
// {00063001-0000-0000-C000-000000000046}.
constexpr IID Outlook(uint32_t a) { return IID{a, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }
const IID kApplication = Outlook(0x00063001u);
const IID kNameSpace = Outlook(0x00063002u);
const IID kExplorer = Outlook(0x00063003u);
const IID kInspector = Outlook(0x00063005u);
const IID kFolder = Outlook(0x00063006u);
const IID kItems = Outlook(0x00063041u);
const IID kMail = Outlook(0x00063034u);
const IID kSelection = Outlook(0x00063087u);
// The outgoing interfaces of items, item collections, folder collections and folders.
const IID kItemEvents = Outlook(0x0006302Bu);
const IID kItemsEvents = Outlook(0x00063077u);
const IID kFoldersEvents = Outlook(0x00063076u);
const IID kFolderEvents = Outlook(0x000630F7u);
// The store's top folder, above the default folders; its parent is Nothing.
constexpr LONG kStoreRoot = 1;

// Outlook's collections answer Count 0x50 and Item 0x51.
constexpr DISPID kCount = 0x50, kItem = 0x51;

// Besides giving the name, this is the test for a default folder: null means the number is not
// one, and Folder, NameSpace and OutlookFolderExists branch on that. Number 3 also serves as the
// destination of a plain delete throughout the code, so it has to stay Deleted Items.
const char16_t* FolderName(LONG folder) {
  switch (folder) {
    case 3: return u"Deleted Items";
    case 4: return u"Outbox";
    case 5: return u"Sent Items";
    case 6: return u"Inbox";
    case 9: return u"Calendar";
    case 10: return u"Contacts";
    case 16: return u"Drafts";
    default: return nullptr;
  }
}

// The one store's id, and the entry ids of its default folders.
constexpr char16_t kStoreId[] = u"0000000038A1BB1005E5101AA1BB08002B2A56C2";
// The id is "EF", eight zeros and the folder number as two hex digits: folder 6 gives
// "EF0000000006" and folder 16 gives "EF0000000010". Only the low eight bits of the number go in,
// so ids are distinct only while folder numbers stay at or below 0xFF, which FolderList's Add
// enforces.
std::u16string FolderEntryId(LONG folder) {
  char16_t text[24];
  for (int i = 0; i < 8; ++i) text[i] = u"00000000"[i];
  const char16_t* digits = u"0123456789ABCDEF";
  text[8] = digits[(folder >> 4) & 0xF];
  text[9] = digits[folder & 0xF];
  text[10] = 0;
  return std::u16string(u"EF") + text;
}

// The class is registered on each call and the result is not looked at, since a later call finds
// the class already registered and can go on to create its window. The window has no style bits,
// so it starts hidden; it is 800 by 600 and has the default window procedure.
HWND MakeWindow(const std::u16string& title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"rctrl_renwnd32";
  RegisterClassW(&wc);
  return CreateWindowExW(0, u"rctrl_renwnd32", title.c_str(), 0, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
}

const IID kAttachment = Outlook(0x00063007u);
const IID kRecipient = Outlook(0x00063045u);
const IID kAddressEntry = Outlook(0x00063049u);
const IID kPropertyAccessor = Outlook(0x0006302Du);

// The schema name of a MAPI property by its tag, as Outlook's property accessor takes it.
constexpr char16_t kPropTagSchema[] = u"http://schemas.microsoft.com/mapi/proptag/0x";

// Declared ahead because Mail hands out its parent folder before the Folder class is defined. The
// result carries one reference, which the receiver gives to Call::Return, to a VARIANT that is
// cleared later, or releases itself.
IDispatch* NewFolder(HostsState* hosts, LONG folder);
// Opens an explorer on the folder (shown: at once, else at its Display); the new explorer, with a
// reference, after the window collection raised NewExplorer with it.
IDispatch* OutlookOpenExplorer(HostsState* hosts, LONG folder, bool shown);
// An inspector on the item (a compose window for a new one).
IDispatch* NewInspector(HostsState* hosts, const std::string& entryId);

// A folder made in the store, or null (also for a default folder).
StoreFolder* MadeFolder(HostsState* hosts, LONG folder) {
  // Deleted folders stay in the list with their mark, so a number can be found there and still
  // yield null here. The pointer leads into hosts->folders; fetch it again after anything that can
  // add folders or run event handlers.
  for (StoreFolder& f : hosts->folders)
    if (f.number == folder && !f.deleted) return &f;
  return nullptr;
}

// A new item of the message class in the folder (0: in none), with its own property object.
std::string NewStoreItem(HostsState* hosts, LONG folder, const std::u16string& subject,
                         const std::u16string& messageClass) {
  StoreItem item;
  item.entryId = hosts->NewEntryId();
  item.folder = folder;
  item.subject = subject;
  item.mapi.reset(CreateMemoryMapiProp(), MapiObjectRelease());
  // An item whose property object could not be created is stored all the same. That is why later
  // code tests item->mapi before use and falls back to the class "IPM.Note".
  if (item.mapi) {
    // SPropValue wants a pointer to writable text, so the class name is copied into a local string
    // that lives until SetProps has returned.
    std::u16string text = messageClass;
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS;
    values[0].Value.lpszW = text.data();
    values[1].ulPropTag = PR_ENTRYID;
    // The entry id is stored as the plain bytes of the string with its length and no terminating
    // zero. FolderMapi::DeleteMessages turns such bytes back into a string of the same length to
    // find the item.
    values[1].Value.bin = SBinary{static_cast<ULONG>(item.entryId.size()), reinterpret_cast<LPBYTE>(item.entryId.data())};
    item.mapi->SetProps(2, values, nullptr);
  }
  // The id is copied out first because the move on the next line leaves item.entryId with no
  // dependable content.
  const std::string id = item.entryId;
  hosts->items.push_back(std::move(item));
  return id;
}
// The default folder behind a folder object of these hosts; false for anything else.
bool FolderNumber(const VARIANT* given, LONG& folder);

// Accepts the prefix followed by exactly eight hex digits of either case, and nothing shorter or
// longer. Each digit shifts the tag by four bits, so the ending "0037001F" becomes 0x0037001F:
// property id 0x0037 in the high half, type 0x001F (PT_UNICODE) in the low half. After a false
// return the tag may hold zero or a partial value and must not be used.
bool ParseTagSchema(const std::u16string& name, ULONG& tag) {
  // The minus one drops the terminating zero that sizeof counts in the array.
  const size_t prefix = sizeof(kPropTagSchema) / sizeof(char16_t) - 1;
  if (name.size() != prefix + 8 || name.compare(0, prefix, kPropTagSchema) != 0) return false;
  tag = 0;
  for (size_t i = prefix; i < name.size(); ++i) {
    const char16_t c = name[i];
    ULONG digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else
      return false;
    tag = tag << 4 | digit;
  }
  return true;
}

// A missing property reads as 0, the same as one stored with no flag set. Comparing the returned
// tag matters because GetProps can succeed and still report a missing property, by returning an
// entry whose type is PT_ERROR instead of the type asked for.
LONG SecurityFlags(IMemoryMapiProp* mapi) {
  SPropTagArray tags{1, {kSecurityFlagsTag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  LONG flags = 0;
  if (SUCCEEDED(mapi->GetProps(&tags, MAPI_UNICODE, &count, &values)) && count == 1 &&
      values[0].ulPropTag == kSecurityFlagsTag)
    flags = values[0].Value.l;
  MAPIFreeBuffer(values);
  return flags;
}

// Replaces the whole value. A caller that wants to add one flag has to read the present value
// first and combine the two, as Mail::SaveStore does.
void SetSecurityFlags(IMemoryMapiProp* mapi, LONG flags) {
  SPropValue value{};
  value.ulPropTag = kSecurityFlagsTag;
  value.Value.l = flags;
  mapi->SetProps(1, &value, nullptr);
}

// The tag must be of type PT_UNICODE, as the value is read through lpszW. An absent property, a
// failed call and a null text pointer all come back as an empty string, so callers cannot tell
// them from a stored empty text.
std::u16string TextProperty(IMemoryMapiProp* mapi, ULONG tag) {
  SPropTagArray tags{1, {tag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  std::u16string text;
  if (SUCCEEDED(mapi->GetProps(&tags, MAPI_UNICODE, &count, &values)) && count == 1 && values[0].ulPropTag == tag &&
      values[0].Value.lpszW != nullptr)
    text = values[0].Value.lpszW;
  // The text has to be copied into the string before this, since the value points into the buffer
  // that is freed here.
  MAPIFreeBuffer(values);
  return text;
}

// An item's property accessor: MAPI properties by their proptag schema names, over the item's own
// property object.
class PropertyAccessor final : public Kit::Object {
 public:
  // Of the item, or (attachment given) of that attachment of the item.
  PropertyAccessor(HostsState* hosts, std::string entryId, size_t attachment = kOfItem)
      : Object(hosts->session, "Outlook.PropertyAccessor", {kPropertyAccessor},
               {{0xFAFB, kMethod, 1}, {0xFAFC, kMethod, 2}}),
        hosts_(hosts),
        entryId_(std::move(entryId)),
        attachment_(attachment) {}
  // The largest size_t value cannot be a position in a list, so it can mark the item itself
  // without a second field.
  static constexpr size_t kOfItem = static_cast<size_t>(-1);

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  // The property object is looked up by entry id, and by position for an attachment, on each call
  // instead of being kept. An accessor that outlives its item, or whose attachment position has
  // gone past the end of the list, therefore answers with an error and touches no dead object.
  HRESULT Serve(Call& call) override {
    StoreItem* owner = hosts_->Item(entryId_);
    IMemoryMapiProp* mapi = nullptr;
    if (owner != nullptr && attachment_ == kOfItem) mapi = owner->mapi.get();
    if (owner != nullptr && attachment_ != kOfItem && attachment_ < owner->attachments.size())
      mapi = owner->attachments[attachment_].mapi.get();
    if (mapi == nullptr) return call.Raise(E_FAIL, u"The item has been moved or deleted.");
    std::u16string name;
    HRESULT hr = call.Text(1, name);
    if (FAILED(hr)) return hr;
    ULONG tag = 0;
    if (!ParseTagSchema(name, tag))
      return call.Raise(E_INVALIDARG, u"The property \"" + name + u"\" cannot be parsed or has an invalid format.");
    // The type is the low half of the tag, so the schema name itself decides how the value is read
    // or written: a name ending in 001F is handled as text, one ending in 000B as a boolean.
    const ULONG type = PROP_TYPE(tag);
    if (call.Id() == 0xFAFB) {  // GetProperty
      SPropTagArray tags{1, {tag}};
      ULONG count = 0;
      LPSPropValue values = nullptr;
      hr = mapi->GetProps(&tags, MAPI_UNICODE, &count, &values);
      // Three ways of failing meet here: the call fails, it gives back another number of values,
      // or it succeeds with an error entry whose tag differs from the one requested. The last two
      // have no failing HRESULT, which is why MAPI_E_NOT_FOUND is put in for them below.
      if (FAILED(hr) || count != 1 || values[0].ulPropTag != tag) {
        MAPIFreeBuffer(values);
        return call.Raise(FAILED(hr) ? hr : MAPI_E_NOT_FOUND,
                          u"The property \"" + name + u"\" is unknown or cannot be found.");
      }
      // This copies the structure but not the text it may point to; that still lies in the values
      // buffer. The buffer can therefore be freed only after the switch has built its result.
      const SPropValue value = values[0];
      switch (type) {
        case PT_LONG: hr = call.Return(value.Value.l); break;
        case PT_I2: hr = call.Return(static_cast<LONG>(value.Value.i)); break;
        case PT_BOOLEAN: hr = call.ReturnBool(value.Value.b != 0); break;
        case PT_UNICODE: hr = call.Return(std::u16string(value.Value.lpszW != nullptr ? value.Value.lpszW : u"")); break;
        default: hr = call.Raise(DISP_E_TYPEMISMATCH, u"The property type is not supported.");
      }
      MAPIFreeBuffer(values);
      return hr;
    }
    // SetProperty
    SPropValue value{};
    value.ulPropTag = tag;
    // Declared outside the switch because value.Value.lpszW points into this string until SetProps
    // runs. Inside the PT_UNICODE case it would be destroyed too early.
    std::u16string text;
    switch (type) {
      case PT_LONG: hr = call.Long(2, value.Value.l); break;
      case PT_BOOLEAN: {
        bool flag = false;
        hr = call.Bool(2, flag);
        value.Value.b = flag ? 1 : 0;
        break;
      }
      case PT_UNICODE:
        hr = call.Text(2, text);
        // Taken after call.Text has filled the string, since filling it can move its buffer.
        value.Value.lpszW = text.data();
        break;
      default: return call.Raise(DISP_E_TYPEMISMATCH, u"The property type is not supported.");
    }
    // Catches a value argument that could not be converted to the property's type, before anything
    // is written to the item.
    if (FAILED(hr)) return hr;
    hr = mapi->SetProps(1, &value, nullptr);
    if (FAILED(hr)) return call.Raise(hr, u"The property \"" + name + u"\" cannot be set.");
    return S_OK;
  }

 private:
  HostsState* hosts_;
  std::string entryId_;
  size_t attachment_;
};

// Stands for an attachment by the mail's entry id and a position in its list, both resolved anew
// in each call. Positions are not stable: erasing attachment 0 makes an object of position 1 refer
// to what was attachment 2, or to nothing when the list has become too short.
class Attachment final : public Kit::Object {
 public:
  Attachment(HostsState* hosts, std::string entryId, size_t index)
      : Object(hosts->session, "Outlook.Attachment", {kAttachment},
               {{0x3001, kGet, 0}, {0x3704, kGet, 0}, {0x68, kMethod, 1}, {0xF100, kGet, 0}, {0x3705, kGet, 0},
                {0xFBE9, kGet, 0}, {0x69, kMethod, 0}, {0xFAFD, kGet, 0}}),
        hosts_(hosts),
        entryId_(std::move(entryId)),
        index_(index) {}

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    StoreItem* item = hosts_->Item(entryId_);
    if (item == nullptr || index_ >= item->attachments.size())
      return call.Raise(E_FAIL, u"The attachment has been moved or deleted.");
    StoreAttachment& attachment = item->attachments[index_];
    switch (call.Id()) {
      case 0x3001:
        return call.Return(attachment.displayName);
      case 0x3704:
        return call.Return(attachment.fileName);
      case 0x3705:
        return call.Return(attachment.type);
      case 0xFBE9:
        return call.Return(static_cast<LONG>(attachment.content.size()));
      case 0xFAFD:  // PropertyAccessor, over the attachment's property object
        // The accessor gets the same id and position, so it follows the same rule: after an
        // earlier attachment is removed it reads the one that moved into its place.
        return call.Return(static_cast<IDispatch*>(new PropertyAccessor(hosts_, entryId_, index_)));
      case 0x69:  // Delete: out of the mail; this object then stands for the one that moved up
        if (attachment.locked) return call.Raise(E_FAIL, u"The attachment cannot be deleted.");
        // The reference named attachment no longer denotes the erased element after this, so no
        // code may read it between here and the return.
        item->attachments.erase(item->attachments.begin() + static_cast<std::ptrdiff_t>(index_));
        return S_OK;
      case 0x68: {  // SaveAsFile
        std::u16string path;
        const HRESULT hr = call.Text(1, path);
        if (FAILED(hr)) return hr;
        const std::string host = HostPath(path);
        // An existing file of this name is replaced, as the stream opens with trunc. The
        // empty-path test and the stream state are both examined after the write, so an unusable
        // path, a failed open and a write error the stream has noticed end in the same message.
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out << attachment.content;
        if (host.empty() || !out) return call.Raise(STG_E_ACCESSDENIED, u"Cannot save the attachment.");
        return S_OK;
      }
      default:  // MAPIOBJECT
        if (!attachment.mapi) return call.Return(static_cast<IDispatch*>(nullptr));
        // The shared pointer keeps its own reference. The caller of the method receives a separate
        // one and releases it on its own, so it must be added before the object is handed out.
        attachment.mapi->AddRef();
        return call.ReturnUnknown(static_cast<IMAPIProp*>(attachment.mapi.get()));
    }
  }

 private:
  HostsState* hosts_;
  std::string entryId_;
  size_t index_;
};

// Holds a share of the recipient's property object and a copy of the name, so it goes on working
// after the recipient or the whole mail has gone. The property object must not be null: Serve uses
// it without a test, and Recipient creates an entry object only when it has one.
class AddressEntry final : public Kit::Object {
 public:
  AddressEntry(HostsState* hosts, std::shared_ptr<IMemoryMapiProp> mapi, std::u16string name)
      : Object(hosts->session, "Outlook.AddressEntry", {kAddressEntry}, {{0x3001, kGet, 0}, {0xF100, kGet, 0}}),
        mapi_(std::move(mapi)),
        name_(std::move(name)) {}

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    if (call.Id() == 0x3001) return call.Return(name_);
    mapi_->AddRef();
    return call.ReturnUnknown(static_cast<IMAPIProp*>(mapi_.get()));
  }

 private:
  std::shared_ptr<IMemoryMapiProp> mapi_;
  std::u16string name_;
};

// {7B3C1A52-4E0D-4F61-9A83-2C5D6E7F8091}: the stand-in's class of persisted recipients.
constexpr CLSID kRecipientClass = {0x7B3C1A52u, 0x4E0Du, 0x4F61u, {0x9A, 0x83, 0x2C, 0x5D, 0x6E, 0x7F, 0x80, 0x91}};

// A recipient keeps itself in a stream as its name and address, UTF-8, each line ending in CR LF.
class Recipient final : public Kit::Object, public IPersistStream {
 public:
  // Refers to the recipient by item id and position, which Find resolves each time; nothing of the
  // recipient itself is stored here.
  Recipient(HostsState* hosts, std::string entryId, size_t index)
      : Object(hosts->session, "Outlook.Recipient", {kRecipient}, {{0x3001, kGet, 0}, {0x79, kGet, 0}}),
        hosts_(hosts),
        entryId_(std::move(entryId)),
        index_(index) {}

  // The object has two COM bases, so the persistence interfaces need the pointer of the
  // IPersistStream part. The remaining ids, IUnknown among them, go to Kit::Object, which keeps
  // one identity for the object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object != nullptr && (riid == IID_IPersistStream || riid == IID_IPersist)) {
      *object = static_cast<IPersistStream*>(this);
      Object::AddRef();
      return S_OK;
    }
    return Object::QueryInterface(riid, object);
  }
  // Both bases declare AddRef and Release. Sending the two to Kit::Object gives the object one
  // count, whichever interface a client holds.
  ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override {
    if (classId == nullptr) return E_POINTER;
    *classId = kRecipientClass;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  // Persistence goes one way: a recipient can be written to a stream but not restored from it, and
  // IsDirty reports no pending changes.
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL) override {
    if (stream == nullptr) return STG_E_INVALIDPOINTER;
    const StoreRecipient* recipient = Find();
    if (recipient == nullptr) return E_FAIL;
    // Name "A" and address "b" give the six bytes A, CR, LF, b, CR, LF. An empty name or address
    // still yields its line end, so the text has two line ends of its own in either case.
    const std::string text = Kit::Utf8(recipient->name) + "\r\n" + Kit::Utf8(recipient->address) + "\r\n";
    ULONG written = 0;
    const HRESULT hr = stream->Write(text.data(), static_cast<ULONG>(text.size()), &written);
    if (FAILED(hr)) return hr;
    // A stream may accept fewer bytes than offered and still report success; that case is turned
    // into an error so a cut-off recipient is not taken for a whole one.
    return written == text.size() ? S_OK : STG_E_MEDIUMFULL;
  }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
    if (size == nullptr) return E_POINTER;
    const StoreRecipient* recipient = Find();
    // An upper bound, not the exact size. One UTF-16 unit takes at most three bytes in UTF-8 (a
    // surrogate pair takes four for its two units), and the two line ends add four. For "A" and
    // "b" this is 3 * 2 + 4 = 10, while Save writes 6.
    size->QuadPart = recipient == nullptr ? 0 : 3 * (recipient->name.size() + recipient->address.size()) + 4;
    return S_OK;
  }

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    const StoreRecipient* recipient = Find();
    if (recipient == nullptr) return call.Raise(E_FAIL, u"The recipient has been removed.");
    if (call.Id() == 0x3001) return call.Return(recipient->name);
    // AddressEntry: none for an unresolved recipient.
    if (!recipient->entry) return call.Return(static_cast<IDispatch*>(nullptr));
    return call.Return(static_cast<IDispatch*>(new AddressEntry(hosts_, recipient->entry, recipient->name)));
  }

 private:
  // The pointer leads into the item's recipient list and is meant for the current call only. Null
  // covers both an item that is not found and a position past the end of the list.
  const StoreRecipient* Find() const {
    const StoreItem* item = hosts_->Item(entryId_);
    return item != nullptr && index_ < item->recipients.size() ? &item->recipients[index_] : nullptr;
  }
  HostsState* hosts_;
  std::string entryId_;
  size_t index_;
};

// Keeps only the entry id; subject, texts, attachments and properties live in the StoreItem.
// Several Mail objects may stand for one item at the same time, and a change made through one is
// seen through the others at once, before any Save.
class Mail final : public Kit::Object {
 public:
  Mail(HostsState* hosts, std::string entryId)
      : Object(hosts->session, "Outlook.MailItem", {kMail},
               {{0xF01E, kGet, 0},    {0x37, kGetPut, 0},   {0x1A, kGet, 0},     {0xF04A, kMethod, 0},
                {0xFA49, kGet, 0},    {0xF814, kGet, 0},    {0xF815, kGet, 0},   {0xF100, kGet, 0},
                {0xF003, kGet, 0},    {0xF001, kGet, 0},    {0xFAFD, kGet, 0},   {0xF032, kMethod, 0},
                {0xF048, kMethod, 0}, {0xF051, kMethod, 2}, {0xF034, kMethod, 1}, {0x8050, kGetPut, 0},
                {0x8051, kGetPut, 0},
                // A contact's picture: HasPicture, AddPicture and RemovePicture.
                {0xFABF, kGet, 0}, {0xFABD, kMethod, 1}, {0xFABE, kMethod, 0},
                // What a composed mail is given: To, CC, BCC, HTMLBody and Body (kept per item),
                // GetInspector and Display.
                {0xE04, kGetPut, 0}, {0xE03, kGetPut, 0}, {0xE02, kGetPut, 0}, {0xF404, kGetPut, 0},
                {0x9100, kGetPut, 0}, {0xF03E, kMethod, 0}, {0xF0A6, kMethod, 1},
                // A contact's name parts (Title, FirstName, MiddleName, LastName, Suffix) over its
                // MAPI properties of the same ids.
                {0x3A45, kGetPut, 0}, {0x3A06, kGetPut, 0}, {0x3A44, kGetPut, 0}, {0x3A11, kGetPut, 0},
                {0x3A05, kGetPut, 0}}),
        hosts_(hosts),
        entryId_(std::move(entryId)) {
    // The object registers as a raiser under "item:" and its entry id, the key that Save, the
    // User2 and User3 puts and OutlookMoveItem pass to OutlookRaise. The destructor has to
    // withdraw it under the same key, which works because entryId_ does not change, not even when
    // the item moves.
    SetEvents({kItemEvents});
    OutlookRaiserUp(hosts_, "item:" + entryId_, this);
  }

 protected:
  ~Mail() override { OutlookRaiserDown(hosts_, "item:" + entryId_, this); }
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override;

 private:
  HRESULT Copy(Call& call);
  HRESULT Picture(Call& call, StoreItem& item);
  HRESULT Save(Call& call, StoreItem& item);
  HRESULT SaveStore(Call& call, StoreItem& item);
  HRESULT SaveAs(Call& call, StoreItem& item);
  HostsState* hosts_;
  std::string entryId_;
};

HRESULT Mail::Serve(Call& call) {
  // The lookup is repeated in each call, so a Mail object kept after its item has gone reports an
  // error. The methods called from the switch rely on this check having passed.
  StoreItem* item = hosts_->Item(entryId_);
  if (item == nullptr) return call.Raise(E_FAIL, u"The item has been moved or deleted.");
  switch (call.Id()) {
    case 0xF01E:
      return call.Return(Kit::Utf16(entryId_));
    case 0x37:
      // The new subject goes straight into the store item. It is a field of its own beside the
      // property object, so setting it does not change any MAPI property.
      if (call.IsPut()) return call.PutText(item->subject);
      return call.Return(item->subject);
    case 0x1A:  // MessageClass
      return call.Return(item->mapi ? TextProperty(item->mapi.get(), PR_MESSAGE_CLASS) : std::u16string(u"IPM.Note"));
    case 0xF04A: {  // Delete: into Deleted Items, and out of the store from there
      // The target depends on where the item is now. From the Inbox (6) it moves to folder 3; from
      // folder 3, or from a made folder anywhere below it, the target is -1 and the item is marked
      // deleted.
      const HRESULT hr = OutlookMoveItem(hosts_, entryId_, OutlookInTrash(hosts_, item->folder) ? -1 : 3);
      // E_ABORT is how OutlookMoveItem reports that an event handler cancelled the operation. It
      // gets its own message; other failures pass through unchanged.
      if (hr == E_ABORT) return call.Raise(hr, u"The operation was cancelled.");
      return hr;
    }
    case 0x8050:
    case 0x8051: {  // a contact's User2 and User3
      if (!call.IsPut()) return call.Return(item->texts[call.Id()]);
      std::u16string text;
      if (HRESULT hr = call.PutText(text); FAILED(hr)) return hr;
      // The text is stored before the event goes out, so a handler that reads the property back
      // finds the new value. The event carries the name of the property that changed, and the
      // VARIANT owns that string until VariantClear.
      item->texts[call.Id()] = text;
      VARIANT name;
      VariantInit(&name);
      name.vt = VT_BSTR;
      name.bstrVal = SysAllocString(call.Id() == 0x8050 ? u"User2" : u"User3");
      OutlookRaise(hosts_, "item:" + entryId_, 0xF009, {&name}, false);
      VariantClear(&name);
      return S_OK;
    }
    case 0xFABF:
    case 0xFABD:
    case 0xFABE:
      return Picture(call, *item);
    case 0x3A45:
    case 0x3A06:
    case 0x3A44:
    case 0x3A11:
    case 0x3A05: {
      // The dispatch id doubles as the MAPI property id, so one case serves all five name parts:
      // id 0x3A06 with type PT_UNICODE (0x001F) makes the tag 0x3A06001F.
      const ULONG tag = PROP_TAG(PT_UNICODE, static_cast<ULONG>(call.Id()));
      if (!item->mapi) return call.Raise(E_FAIL, u"The item has no properties.");
      if (!call.IsPut()) return call.Return(TextProperty(item->mapi.get(), tag));
      std::u16string text;
      if (HRESULT hr = call.PutText(text); FAILED(hr)) return hr;
      SPropValue value{};
      value.ulPropTag = tag;
      value.Value.lpszW = text.data();
      return item->mapi->SetProps(1, &value, nullptr);
    }
    case 0xFA49:
      return call.Return(static_cast<LONG>(2));  // olFormatHTML
    case 0xF814: {
      HostsState* hosts = hosts_;
      const std::string id = entryId_;
      // The function captures the hosts and the entry id and not this Mail object, since a client
      // may keep the collection longer than the mail object. It builds its objects from the
      // store's present state each time it runs, and gives an empty list when the item is no
      // longer found.
      return call.Return(static_cast<IDispatch*>(
          new Kit::Collection(session_, "Outlook.Recipients", {}, kCount, kItem, [hosts, id] {
            std::vector<IDispatch*> out;
            const StoreItem* owner = hosts->Item(id);
            for (size_t i = 0; owner != nullptr && i < owner->recipients.size(); ++i)
              out.push_back(new Recipient(hosts, id, i));
            return out;
          })));
    }
    case 0xF815: {
      HostsState* hosts = hosts_;
      const std::string id = entryId_;
      // Add (0x65) attaches the file of the path given, under its file name, by value; Remove (0x54)
      // takes the attachment at a position from 1 out of the mail.
      auto members = [hosts, id](Call& call) -> HRESULT {
        StoreItem* owner = hosts->Item(id);
        if (call.Id() == 0x54) {
          LONG index = 0;
          const HRESULT hr = call.Long(1, index);
          if (FAILED(hr)) return hr;
          // Positions count from 1 and are checked before the cast is used as an index: with three
          // attachments 1 to 3 are accepted, and 0 and 4 are refused. An item that has gone is
          // reported as a bad index too.
          if (owner == nullptr || index < 1 || static_cast<size_t>(index) > owner->attachments.size())
            return call.Raise(E_INVALIDARG, u"Array index out of bounds.");
          if (owner->attachments[static_cast<size_t>(index) - 1].locked)
            return call.Raise(E_FAIL, u"The attachment cannot be deleted.");
          owner->attachments.erase(owner->attachments.begin() + (index - 1));
          return S_OK;
        }
        if (call.Id() != 0x65) return DISP_E_MEMBERNOTFOUND;
        std::u16string path;
        const HRESULT hr = call.Text(1, path);
        if (FAILED(hr)) return hr;
        if (owner == nullptr) return call.Raise(E_FAIL, u"The item has been moved or deleted.");
        // Both separators count, so the name is what follows the last of either: "C:\docs\a/b.txt"
        // gives "b.txt". A path without a separator is used whole.
        const size_t slash = path.find_last_of(u"\\/");
        const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
        StoreAttachment attachment;
        attachment.displayName = name;
        attachment.fileName = name;
        owner->attachments.push_back(std::move(attachment));
        // The new entry was just put at the end, so its position is the size less one. The size
        // has to be read after the push_back.
        return call.Return(static_cast<IDispatch*>(new Attachment(hosts, id, owner->attachments.size() - 1)));
      };
      return call.Return(static_cast<IDispatch*>(new Kit::Collection(
          session_, "Outlook.Attachments", {}, kCount, kItem,
          [hosts, id] {
            std::vector<IDispatch*> out;
            const StoreItem* owner = hosts->Item(id);
            for (size_t i = 0; owner != nullptr && i < owner->attachments.size(); ++i)
              out.push_back(new Attachment(hosts, id, i));
            return out;
          },
          nullptr, {{0x65, kMethod, 4}, {0x54, kMethod, 1}}, members)));
    }
    case 0xE04:
    case 0xE03:
    case 0xE02:
    case 0xF404:
    case 0x9100:
      if (call.IsPut()) return call.PutText(item->texts[call.Id()]);
      return call.Return(item->texts[call.Id()]);
    case 0xF03E:
      return call.Return(NewInspector(hosts_, entryId_));
    case 0xF0A6:  // Display: the compose window is shown
      return S_OK;
    case 0xF100:  // MAPIOBJECT: the item's property object in the store
      if (!item->mapi) return call.Return(static_cast<IDispatch*>(nullptr));
      item->mapi->AddRef();
      return call.ReturnUnknown(static_cast<IMAPIProp*>(item->mapi.get()));
    case 0xF003:  // Class: olContact for contacts, else olMail
      // Only the first eleven characters are compared, so classes derived from the contact class,
      // such as "IPM.Contact.Custom", count as contacts too. "IPM.Note", and an item with no
      // property object, give 43.
      return call.Return(static_cast<LONG>(
          item->mapi && TextProperty(item->mapi.get(), PR_MESSAGE_CLASS).compare(0, 11, u"IPM.Contact") == 0 ? 40 : 43));
    case 0xF001:  // Parent: the folder the item is in
      return call.Return(NewFolder(hosts_, item->folder));
    case 0xFAFD:
      return call.Return(static_cast<IDispatch*>(new PropertyAccessor(hosts_, entryId_)));
    case 0xF032:
      return Copy(call);
    case 0xF048:
      return Save(call, *item);
    case 0xF051:
      return SaveAs(call, *item);
    case 0xF034: {  // Move: the moved item
      LONG folder = 0;
      // The argument must be one of this module's Folder objects; a folder name, a number or an
      // object of another kind is refused here before any event is raised.
      if (!FolderNumber(call.At(1), folder)) return call.Raise(E_INVALIDARG, u"The item cannot be moved.");
      const HRESULT hr = OutlookMoveItem(hosts_, entryId_, folder);
      if (hr == E_ABORT) return call.Raise(hr, u"The operation was cancelled.");
      if (FAILED(hr)) return hr;
      // A move keeps the entry id, so the returned object and this one stand for the same item and
      // both go on working.
      return call.Return(static_cast<IDispatch*>(new Mail(hosts_, entryId_)));
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Duplicates the item in the same folder under a new entry id and returns a Mail for it. Unlike
// OutlookCopyItem it raises no event for the folder's items. Nothing is added to the store until
// the properties have been copied, so a failure leaves the store as it was.
HRESULT Mail::Copy(Call& call) {
  const StoreItem& from = *hosts_->Item(entryId_);
  // The values are matched to StoreItem's fields by position, so a change in the order of those
  // fields has to be followed here and in OutlookCopyItem.
  StoreItem copy{hosts_->NewEntryId(), from.folder, from.subject, false, {}, from.encryptedSaves,
                 from.attachments, from.recipients, false, from.texts};
  if (from.mapi) {
    // The copy needs a property object of its own. Sharing the first item's would let a property
    // set on one mail show up on the other.
    copy.mapi.reset(CreateMemoryMapiProp(), MapiObjectRelease());
    if (!copy.mapi) return call.Raise(E_OUTOFMEMORY, u"Out of memory.");
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // A null tag list asks for all properties, so the copy takes over whatever the item holds
    // without naming it here.
    HRESULT hr = from.mapi->GetProps(nullptr, MAPI_UNICODE, &count, &values);
    if (SUCCEEDED(hr)) hr = copy.mapi->SetProps(count, values, nullptr);
    MAPIFreeBuffer(values);
    if (FAILED(hr)) return call.Raise(hr, u"The item cannot be copied.");
    // The bulk copy also brought over the first item's PR_ENTRYID, which must be replaced by the
    // copy's own. The order matters: set before the bulk copy, the new id would be overwritten.
    SPropValue entry{};
    entry.ulPropTag = PR_ENTRYID;
    entry.Value.bin = SBinary{static_cast<ULONG>(copy.entryId.size()), reinterpret_cast<LPBYTE>(copy.entryId.data())};
    copy.mapi->SetProps(1, &entry, nullptr);
  }
  const std::string id = copy.entryId;
  // The reference named from leads into this same list, and adding an element can invalidate it.
  // After this line only the saved id is used.
  hosts_->items.push_back(std::move(copy));
  return call.Return(static_cast<IDispatch*>(new Mail(hosts_, id)));
}

// The picture is the attachment "ContactPicture.jpg" (any letter case), as Outlook keeps it.
HRESULT Mail::Picture(Call& call, StoreItem& item) {
  auto isPicture = [](const StoreAttachment& a) {
    static const char16_t kName[] = u"contactpicture.jpg";
    // The length is compared first, 18 characters for this name, so the loop below can index both
    // texts without running past either. Folding covers just the letters A to Z, which is enough
    // for this name.
    if (a.displayName.size() != sizeof(kName) / sizeof(kName[0]) - 1) return false;
    for (size_t i = 0; i < a.displayName.size(); ++i) {
      char16_t c = a.displayName[i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != kName[i]) return false;
    }
    return true;
  };
  auto& list = item.attachments;
  const auto found = std::find_if(list.begin(), list.end(), isPicture);
  if (call.Id() == 0xFABF) return call.ReturnBool(found != list.end());
  // Removing a picture that is not there succeeds and changes nothing.
  if (call.Id() == 0xFABE) {
    if (found != list.end()) list.erase(found);
    return S_OK;
  }
  std::u16string path;
  const HRESULT hr = call.Text(1, path);
  if (FAILED(hr)) return hr;
  // The new file is opened and read before the old picture is taken out, so a path that cannot be
  // opened leaves the contact with the picture it had.
  std::ifstream in(HostPath(path), std::ios::binary);
  if (!in) return call.Raise(STG_E_FILENOTFOUND, u"The picture cannot be read.");
  StoreAttachment picture;
  picture.displayName = u"ContactPicture.jpg";
  picture.fileName = u"ContactPicture.jpg";
  picture.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The iterator has to be used before the push_back, which may move the list's storage. Erasing
  // first also keeps AddPicture from leaving a second picture when one is replaced.
  if (found != list.end()) list.erase(found);
  list.push_back(std::move(picture));
  return S_OK;
}

HRESULT Mail::Save(Call& call, StoreItem& saved) {
  // Outlook asks the item's sinks first; a new item then arrives in its folder's items, a known one
  // changes there.
  if (OutlookRaise(hosts_, "item:" + entryId_, 0xF002, {}, true))
    return call.Raise(E_ABORT, u"The operation was cancelled.");
  // The item is looked up a second time because the handlers that just ran can have changed the
  // store. The reference passed in was taken before they ran, so it is not used.
  StoreItem* found = hosts_->Item(entryId_);
  if (found == nullptr) return call.Raise(E_FAIL, u"The item has been moved or deleted.");
  StoreItem& item = *found;
  (void)saved;
  // The flag is read before it is cleared, because it selects the event below: 0xF001 for an item
  // that Items.Add made and that is saved for the first time, 0xF002 for a later save.
  const bool arrives = item.unsaved;
  item.unsaved = false;
  const HRESULT hr = SaveStore(call, item);
  if (FAILED(hr)) return hr;
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_DISPATCH;
  self.pdispVal = new Mail(hosts_, entryId_);
  // The folder is copied out before the events, since a handler may move the item or change the
  // list that the reference leads into.
  const LONG folder = item.folder;
  OutlookRaise(hosts_, OutlookKey("items", folder), arrives ? 0xF001 : 0xF002, {&self}, false);
  VariantClear(&self);
  // Comes last: the item's own event follows the one of the folder's items, and is raised only
  // after the store accepted the save.
  OutlookRaise(hosts_, "item:" + entryId_, 0xFC8D, {}, false);
  return S_OK;
}

// An item without a property object has nothing to write and counts as saved.
HRESULT Mail::SaveStore(Call& call, StoreItem& item) {
  if (item.mapi) {
    const HRESULT hr = item.mapi->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(hr)) return call.Raise(hr, u"The item cannot be saved.");
    // encryptedSaves counts the saves after which the item still shows as encrypted. With a count
    // of 2, the first and second save each set bit 1 again, and the third leaves the flags as the
    // caller put them.
    if (item.encryptedSaves > 0) {
      // The store keeps the item encrypted for a while yet.
      --item.encryptedSaves;
      // This runs after SaveChanges, and the old value is combined with the bit, so other flags
      // survive: 2 becomes 3.
      SetSecurityFlags(item.mapi.get(), SecurityFlags(item.mapi.get()) | 1);
    }
  }
  return S_OK;
}

// A text value of iCalendar and vCard: backslash, comma, semicolon and line ends escaped.
std::string OutlookCalendarText(const std::u16string& text) {
  // Works on single UTF-8 bytes, which is sound because the characters treated here are ASCII and
  // do not occur inside a multi-byte sequence. The text a;b followed by CR LF and c becomes
  // a\;b\nc: the semicolon gets a backslash, the CR is dropped and the LF turns into a backslash
  // and the letter n.
  std::string out;
  for (char c : Kit::Utf8(text)) {
    if (c == '\\' || c == ',' || c == ';') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c != '\r') out += c;
  }
  return out;
}

// The item as an iCalendar event (8) or a vCard 3.0 (6): its subject as the summary or name.
std::string OutlookCalendarOrCard(StoreItem& item, LONG type) {
  // The subject is escaped once for both formats, as a bare semicolon would split the card's N
  // field and a line end would cut the property short. In the card it fills the first of N's five
  // parts, and the four semicolons after it leave the others empty. Types other than 6 produce the
  // calendar form, and SaveAs passes just 6 and 8.
  const std::string subject = OutlookCalendarText(item.subject);
  if (type == 6)
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + subject + "\r\nN:" + subject + ";;;;\r\nX-QIV-SAVE-TYPE:6\r\nEND:VCARD\r\n";
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quendrix//Outlook stand-in//EN\r\nMETHOD:PUBLISH\r\n"
         "BEGIN:VEVENT\r\nUID:" + std::to_string(reinterpret_cast<uintptr_t>(&item)) + "@outlook.stand-in\r\n"
         "DTSTAMP:20240101T000000Z\r\nDTSTART:20240101T090000Z\r\nSUMMARY:" + subject +
         "\r\nX-QIV-SAVE-TYPE:8\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The type and the messageFiles setting choose among three forms: a message file for types 3 and 9
// when that setting is on, a calendar event or card for 8 and 6, and a short text of labelled
// lines for the rest.
HRESULT Mail::SaveAs(Call& call, StoreItem& item) {
  std::u16string path;
  HRESULT hr = call.Text(1, path);
  if (FAILED(hr)) return hr;
  LONG type = 9;  // olMSGUnicode
  // The type argument is optional: when it is left out the preset 9 stays in force.
  hr = call.Long(2, type, false);
  if (FAILED(hr)) return hr;
  if (type < 0 || type > 10) return call.Raise(E_INVALIDARG, u"The save type is not supported.");
  const std::string host = HostPath(path);
  // Tested before any stream is opened, so a path that does not map to the host leaves no file
  // behind.
  if (host.empty()) return call.Raise(STG_E_ACCESSDENIED, u"Cannot save the file.");
  if (hosts_->messageFiles && (type == 3 || type == 9)) {
    // Looked up with find and not with the index operator, which would add an empty body to the
    // item merely by saving it. A mail whose body was never set or read is written with an empty
    // one.
    const auto body = item.texts.find(0x9100);
    if (!OutlookWriteMessageFile(host, item.subject,
                                 item.mapi ? TextProperty(item.mapi.get(), PR_MESSAGE_CLASS) : u"IPM.Note",
                                 body != item.texts.end() ? body->second : std::u16string(), type))
      return call.Raise(STG_E_ACCESSDENIED, u"Cannot save the file.");
    return S_OK;
  }
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  if (type == 8 || type == 6) {
    // olICal and olVCard: the item as a calendar event or a card, with the save type asked for.
    out << OutlookCalendarOrCard(item, type);
    if (!out) return call.Raise(STG_E_ACCESSDENIED, u"Cannot save the file.");
    return S_OK;
  }
  char flags[16];
  // Eight hex digits and the terminating zero need nine of the sixteen characters; flags of 1 are
  // printed as 00000001.
  snprintf(flags, sizeof flags, "%08X", static_cast<unsigned>(item.mapi ? SecurityFlags(item.mapi.get()) : 0));
  // OpenSharedItem reads this form back by the exact labels "Subject: " and "Message-Class: ", so
  // a change to either label, or pushing them past the sixteenth line, has to be made in both
  // places.
  out << "Subject: " << Kit::Utf8(item.subject) << "\r\n"
      << "Message-Class: " << Kit::Utf8(item.mapi ? TextProperty(item.mapi.get(), PR_MESSAGE_CLASS) : u"IPM.Note")
      << "\r\n"
      << "Save-Type: " << type << "\r\n"
      << "Security-Flags: " << flags << "\r\n";
  if (!out) return call.Raise(STG_E_ACCESSDENIED, u"Cannot save the file.");
  return S_OK;
}

// The items of the store in a folder, or those selected (an id not in the store is a hole). Item
// makes only the item asked for, so that walking a long selection stays linear.
class ItemList final : public Kit::Object {
 public:
  using Count = std::function<size_t()>;
  using At = std::function<std::string(size_t)>;  // the id at a zero-based position
  // A folder's items (folder not below 0) also add new ones (Add, 0x5F: the message class).
  ItemList(HostsState* hosts, const char* kind, IID iid, Count count, At at, LONG folder = -1)
      : Object(hosts->session, kind, {iid},
               folder >= 0 ? std::vector<Kit::Member>{{kCount, kGet, 0}, {kItem, Kit::kMethodGet, 1},
                                                      {DISPID_NEWENUM, Kit::kMethodGet, 0}, {0x5F, kMethod, 1}}
                           : std::vector<Kit::Member>{{kCount, kGet, 0}, {kItem, Kit::kMethodGet, 1},
                                                      {DISPID_NEWENUM, Kit::kMethodGet, 0}}),
        hosts_(hosts),
        count_(std::move(count)),
        at_(std::move(at)),
        folder_(folder) {
    // Only the list of a folder raises events. A selection is built with the default folder of -1
    // and so neither registers here nor withdraws in the destructor.
    if (folder_ >= 0) {
      SetEvents({kItemsEvents});
      OutlookRaiserUp(hosts_, OutlookKey("items", folder_), this);
    }
  }

 protected:
  ~ItemList() override {
    if (folder_ >= 0) OutlookRaiserDown(hosts_, OutlookKey("items", folder_), this);
  }
  HRESULT Serve(Call& call) override {
    // The count is taken once per call and bounds the work below, so the position function is
    // asked only for positions under it.
    const size_t n = count_();
    if (call.Id() == kCount) return call.Return(static_cast<LONG>(n));
    if (call.Id() == 0x5F) {
      std::u16string messageClass = u"IPM.Note";
      // An argument left out by an automation client arrives as VT_ERROR, or as VT_EMPTY, and both
      // mean the default class. Anything else must convert to text and begin with "IPM" in
      // capitals.
      if (const VARIANT* given = call.At(1); given != nullptr && given->vt != VT_EMPTY && given->vt != VT_ERROR) {
        if (HRESULT hr = call.Text(1, messageClass); FAILED(hr)) return hr;
        if (messageClass.compare(0, 3, u"IPM") != 0)
          return call.Raise(E_INVALIDARG, u"Could not complete the operation. One or more parameter values are not valid.");
      }
      const std::string id = NewStoreItem(hosts_, folder_, u"", messageClass);
      // Marks the item as not saved yet, which makes the first Mail::Save announce it to the
      // folder's items as added and not as changed.
      hosts_->Item(id)->unsaved = true;
      return call.Return(static_cast<IDispatch*>(new Mail(hosts_, id)));
    }
    if (call.Id() == kItem) {
      LONG index = 0;
      std::u16string name;
      bool byName = false;
      const HRESULT hr = call.Key(1, index, name, byName);
      if (FAILED(hr)) return hr;
      // Items are found by number only; a text key is refused the same way as a position outside 1
      // to n.
      if (byName || index < 1 || static_cast<size_t>(index) > n) return DISP_E_BADINDEX;
      const std::string id = at_(static_cast<size_t>(index) - 1);
      // An id that is no longer in the store gives Nothing at its position, so the other positions
      // keep their numbers. The enumeration below puts a null in the same place.
      return call.Return(hosts_->Item(id) != nullptr ? static_cast<IDispatch*>(new Mail(hosts_, id)) : nullptr);
    }
    // The enumerator is built over objects made now, so items that arrive in the folder or
    // selection afterwards do not appear in a running loop.
    std::vector<IDispatch*> items;
    for (size_t i = 0; i < n; ++i) {
      const std::string id = at_(i);
      items.push_back(hosts_->Item(id) != nullptr ? new Mail(hosts_, id) : nullptr);
    }
    IEnumVARIANT* enumerator = Kit::NewEnumerator(std::move(items));
    if (enumerator == nullptr) return E_OUTOFMEMORY;
    // The enumerator's reference passes to the result VARIANT. The old content is cleared first,
    // because writing over it would lose whatever it held.
    VARIANT* result = call.Result();
    VariantClear(result);
    result->vt = VT_UNKNOWN;
    result->punkVal = enumerator;
    return S_OK;
  }

 private:
  HostsState* hosts_;
  Count count_;
  At at_;
  LONG folder_;
};

// Reads hosts->selection anew in each call, so an object handed out earlier follows later changes
// of the selection. The position is not checked here; ItemList asks only for positions below the
// count.
ItemList* Selection(HostsState* hosts) {
  return new ItemList(
      hosts, "Outlook.Selection", kSelection, [hosts] { return hosts->selection.size(); },
      [hosts](size_t i) { return hosts->selection[i]; });
}

ItemList* FolderItems(HostsState* hosts, LONG folder) {
  auto live = [folder](const StoreItem& item) { return !item.deleted && item.folder == folder; };
  return new ItemList(
      hosts, "Outlook.Items", kItems,
      [hosts, live] { return static_cast<size_t>(std::count_if(hosts->items.begin(), hosts->items.end(), live)); },
      [hosts, live](size_t i) {
        // The position counts down on live items only, since the && skips the decrement for the
        // others. For position 1 over live A, deleted B and live C: A lowers it to 0, B is passed
        // over, and C is returned.
        for (const StoreItem& item : hosts->items)
          if (live(item) && i-- == 0) return item.entryId;
        // Reached when the position lies past the last live item; the empty id is then looked up
        // by the list like any other.
        return std::string();
      },
      folder);
}

// A folder's MAPI object: it deletes its messages by entry id; nothing else is offered.
class FolderMapi final : public IMAPIFolder {
 public:
  FolderMapi(HostsState* hosts, LONG folder) : hosts_(hosts), folder_(folder) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IMAPIProp && riid != IID_IMAPIContainer && riid != IID_IMAPIFolder)
      return E_NOINTERFACE;
    *object = static_cast<IMAPIFolder*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The new count is kept in a local variable because the object, and refs_ with it, may be gone
  // by the time the value is returned.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Deletes what it can: an id that is null, unknown or of another folder is skipped and noted,
  // and the rest are still handled. The items are changed directly, without the cancellable events
  // that OutlookMoveItem raises.
  HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST messages, ULONG_PTR, IMAPIProgress*, ULONG flags) override {
    if (messages == nullptr || (messages->cValues != 0 && messages->lpbin == nullptr)) return MAPI_E_INVALID_PARAMETER;
    if ((flags & ~(DELETE_HARD_DELETE | MESSAGE_DIALOG)) != 0) return MAPI_E_UNKNOWN_FLAGS;
    bool missed = false;
    for (ULONG i = 0; i < messages->cValues; ++i) {
      const SBinary& id = messages->lpbin[i];
      StoreItem* item = id.lpb == nullptr ? nullptr : hosts_->Item(std::string(reinterpret_cast<char*>(id.lpb), id.cb));
      if (item == nullptr || item->folder != folder_) {
        missed = true;
        continue;
      }
      // A hard delete, or a delete from Deleted Items itself (3), marks the item as deleted;
      // otherwise the item moves to folder 3. Only folder 3 is compared here, so a made folder
      // below it still sends its items to 3 first.
      if ((flags & DELETE_HARD_DELETE) != 0 || folder_ == 3)
        item->deleted = true;
      else
        item->folder = 3;
    }
    // MAPI_W_PARTIAL_COMPLETION is a warning and passes SUCCEEDED, so a caller that wants to know
    // about skipped messages has to compare the value itself.
    return missed ? MAPI_W_PARTIAL_COMPLETION : S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    if (error != nullptr) *error = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return MAPI_E_NO_SUPPORT; }
  // PR_ENTRYID alone: the bytes of the folder's EntryID, as its store opens it by.
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *values = nullptr;
    const std::string id = Kit::Utf8(FolderEntryId(folder_));
    // A null tag list means all properties, which for this object is one. An explicit list of no
    // tags is refused as an invalid parameter.
    const ULONG n = tags == nullptr ? 1 : tags->cValues;
    LPSPropValue out = nullptr;
    if (n == 0 || MAPIAllocateBuffer(static_cast<ULONG>(n * sizeof(SPropValue)), reinterpret_cast<LPVOID*>(&out)) != S_OK)
      return n == 0 ? MAPI_E_INVALID_PARAMETER : MAPI_E_NOT_ENOUGH_MEMORY;
    bool missed = false;
    for (ULONG i = 0; i < n; ++i) {
      const ULONG tag = tags == nullptr ? PR_ENTRYID : tags->aulPropTag[i];
      out[i] = SPropValue{};
      LPVOID bytes = nullptr;
      // The id's bytes are allocated as a part of the array, so the caller frees both with a
      // single MAPIFreeBuffer on the array.
      if (tag == PR_ENTRYID && MAPIAllocateMore(static_cast<ULONG>(id.size()), out, &bytes) == S_OK) {
        std::memcpy(bytes, id.data(), id.size());
        out[i].ulPropTag = PR_ENTRYID;
        out[i].Value.bin = SBinary{static_cast<ULONG>(id.size()), static_cast<LPBYTE>(bytes)};
      } else {
        // A property that is not offered keeps its id and takes the type PT_ERROR, with the reason
        // in err: a request for 0x3001001F is answered with 0x3001000A. The call as a whole then
        // returns a warning and still delivers the other entries.
        out[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
        out[i].Value.err = MAPI_E_NOT_FOUND;
        missed = true;
      }
    }
    *count = n;
    *values = out;
    return missed ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, IMAPIProgress*, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, IMAPIProgress*, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG, IMAPITable**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG, IMAPITable**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SetSearchCriteria(_SRestriction*, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG, _SRestriction**, LPENTRYLIST*, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID, ULONG, LPMESSAGE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, IMAPIProgress*, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CreateFolder(ULONG, LPSTR, LPSTR, LPCIID, ULONG, IMAPIFolder**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPSTR, ULONG_PTR, IMAPIProgress*,
                                       ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG, LPENTRYID, ULONG_PTR, IMAPIProgress*, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SetReadFlags(LPENTRYLIST, ULONG_PTR, IMAPIProgress*, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SaveContentsSort(_SSortOrderSet*, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE EmptyFolder(ULONG_PTR, IMAPIProgress*, ULONG) override { return MAPI_E_NO_SUPPORT; }

 private:
  // A private destructor leaves Release as the way to end the object, so it cannot be placed on
  // the stack or deleted past its count.
  ~FolderMapi() = default;
  // Starts at 1, so a new object already carries the reference of whoever created it and is handed
  // out without a further AddRef.
  std::atomic<ULONG> refs_{1};
  HostsState* hosts_;
  LONG folder_;
};

IDispatch* NewFolderList(HostsState* hosts, LONG parent);

// Marks the folder, its items and then each live folder below it, and removes no element, so the
// loops of the outer calls stay valid during the recursion. The folder is marked before its
// children are visited, which stops the recursion even if parents form a ring. It raises no
// events; OutlookMoveFolder raises one for the topmost folder.
void DeleteFolder(HostsState* hosts, LONG folder) {
  for (StoreFolder& f : hosts->folders)
    if (f.number == folder) f.deleted = true;
  for (StoreItem& item : hosts->items)
    if (item.folder == folder) item.deleted = true;
  for (const StoreFolder& f : hosts->folders)
    if (f.parent == folder && !f.deleted) DeleteFolder(hosts, f.number);
}

// Keeps only the folder number, so several objects can stand for one folder and a rename or move
// shows in all of them. A folder number comes in three kinds: a default one with a fixed name, a
// made one with an entry in the store, and the top folder.
class Folder final : public Kit::Object {
 public:
  Folder(HostsState* hosts, LONG folder)
      : Object(hosts->session, "Outlook.Folder", {kFolder},
               {{0x3001, kGetPut, 0}, {0x3100, kGet, 0}, {0x3106, kGet, 0}, {0xF100, kGet, 0}, {0xF01E, kGet, 0},
                {0xF0C8, kGet, 0}, {0x3108, kGet, 0}, {0x2103, kGet, 0}, {0xF045, kMethod, 0}, {0xF001, kGet, 0},
                {0xFA6F, kGetPut, 0}, {0xFA6E, kGetPut, 0}, {0xFAD9, kGet, 0}, {0x3104, kMethod, 0}, {0x3107, kGet, 0}}),
        hosts_(hosts),
        folder_(folder) {
    SetEvents({kFolderEvents});
    OutlookRaiserUp(hosts_, OutlookKey("folder", folder_), this);
  }
  LONG Number() const { return folder_; }

 protected:
  ~Folder() override { OutlookRaiserDown(hosts_, OutlookKey("folder", folder_), this); }
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    const StoreFolder* made = MadeFolder(hosts_, folder_);
    // Only a made folder can disappear; this turns a kept object for a deleted one into an error.
    // It also covers the code below, where FolderName may be used as text because made is null
    // only for a default folder or the top one, which is handled first.
    if (FolderName(folder_) == nullptr && made == nullptr && folder_ != kStoreRoot)
      return call.Raise(E_FAIL, u"The folder has been moved or deleted.");
    switch (call.Id()) {
      case 0xF001:  // Parent: the folder above, the store's top folder above the default ones
        if (folder_ == kStoreRoot) return call.Return(static_cast<IDispatch*>(nullptr));
        return call.Return(NewFolder(hosts_, made != nullptr ? made->parent : kStoreRoot));
      case 0x3001:
        if (call.IsPut()) {  // a made folder's name
          std::u16string name;
          if (HRESULT hr = call.PutText(name); FAILED(hr)) return hr;
          // OutlookRenameFolder fails for folders that have no store entry, so the default folders
          // and the top folder keep their names.
          if (name.empty() || !OutlookRenameFolder(hosts_, folder_, name))
            return call.Raise(E_FAIL, u"The folder cannot be renamed.");
          return S_OK;
        }
        if (folder_ == kStoreRoot) return call.Return(std::u16string(u"Personal Folders"));
        return call.Return(made != nullptr ? made->name : std::u16string(FolderName(folder_)));
      case 0xFA6F:
      case 0xFA6E: {  // ShowAsOutlookAB, AddressBookName: kept for made folders
        // Looked up again because made is a pointer to const and the put has to change the entry.
        // Default folders and the top folder yield null and are refused, for reading as well as
        // for writing.
        StoreFolder* role = MadeFolder(hosts_, folder_);
        if (role == nullptr) return call.Raise(E_FAIL, u"The folder cannot be an address book.");
        if (call.Id() == 0xFA6F) {
          if (!call.IsPut()) return call.ReturnBool(role->addressBook);
          bool on = false;
          if (HRESULT hr = call.PutBool(on); FAILED(hr)) return hr;
          role->addressBook = on;
          return S_OK;
        }
        if (!call.IsPut()) return call.Return(role->addressBookName);
        return call.PutText(role->addressBookName);
      }
      case 0x2103:
        return call.Return(NewFolderList(hosts_, folder_));
      case 0xF045: {  // Delete: a made folder into Deleted Items, for good from there; the default folders stay
        if (made == nullptr) return call.Raise(E_FAIL, u"Cannot delete this folder.");
        // A made folder under the Inbox goes below folder 3, with its items and subfolders. One
        // already below folder 3, at whatever depth, gets the target -1 and is deleted together
        // with what it contains.
        const HRESULT hr = OutlookMoveFolder(hosts_, folder_, OutlookInTrash(hosts_, made->parent) ? -1 : 3);
        if (hr == E_ABORT) return call.Raise(hr, u"The operation was cancelled.");
        return hr;
      }
      case 0x3100:
        return call.Return(static_cast<IDispatch*>(FolderItems(hosts_, folder_)));
      case 0x3106:
        return call.Return(static_cast<LONG>(0));  // olMailItem
      case 0x3107:  // DefaultMessageClass
        return call.Return(OutlookDefaultMessageClass(hosts_, folder_));
      case 0xF100:  // MAPIOBJECT
        return call.ReturnUnknown(static_cast<IMAPIFolder*>(new FolderMapi(hosts_, folder_)));
      case 0xF01E:
        return call.Return(FolderEntryId(folder_));
      case 0xF0C8:
      case 0x3108:  // StoreID
        return call.Return(std::u16string(kStoreId));
      case 0xFAD9:  // Store
        return call.Return(NewOutlookStore(hosts_));
      case 0x3104:  // Display: a new explorer shows the folder
        // The new explorer comes with a reference that nobody here needs, so it is released at
        // once. What remains is its entry in explorerFolders, from which the Explorers collection
        // can make an object again.
        OutlookOpenExplorer(hosts_, folder_, true)->Release();
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  HostsState* hosts_;
  LONG folder_;
};

IDispatch* NewFolder(HostsState* hosts, LONG folder) { return new Folder(hosts, folder); }


// The folders made below a folder; Add (0x5F: the name and, optionally, a folder type) makes one.
class FolderList final : public Kit::Object {
 public:
  FolderList(HostsState* hosts, LONG parent)
      : Object(hosts->session, "Outlook.Folders", {}, {{kCount, kGet, 0}, {kItem, Kit::kMethodGet, 1}, {0x5F, kMethod, 2}}),
        hosts_(hosts),
        parent_(parent) {
    // Registers under the parent's number, because events about adding, changing or removing a
    // folder are raised on the collection that contains it and not on the folder itself.
    SetEvents({kFoldersEvents});
    OutlookRaiserUp(hosts_, OutlookKey("folders", parent_), this);
  }

 protected:
  ~FolderList() override { OutlookRaiserDown(hosts_, OutlookKey("folders", parent_), this); }
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    // The live folders below the parent are gathered again in each call, in the order of the
    // store's list. A position therefore holds only until the next folder is added, moved or
    // deleted.
    std::vector<LONG> below;
    for (const StoreFolder& f : hosts_->folders)
      if (f.parent == parent_ && !f.deleted) below.push_back(f.number);
    if (call.Id() == kCount) return call.Return(static_cast<LONG>(below.size()));
    if (call.Id() == kItem) {
      LONG index = 0;
      std::u16string wanted;
      bool byName = false;
      if (HRESULT hr = call.Key(1, index, wanted, byName); FAILED(hr)) return hr;
      // By name as Outlook finds a subfolder: the first one of that name.
      if (byName) {
        for (const LONG number : below)
          for (const StoreFolder& f : hosts_->folders)
            if (f.number == number && f.name == wanted) return call.Return(NewFolder(hosts_, number));
        return call.Raise(E_FAIL, u"The attempted operation failed. An object could not be found.");
      }
      if (index < 1 || static_cast<size_t>(index) > below.size()) return DISP_E_BADINDEX;
      return call.Return(NewFolder(hosts_, below[static_cast<size_t>(index) - 1]));
    }
    std::u16string name;
    if (HRESULT hr = call.Text(1, name); FAILED(hr)) return hr;
    LONG type = 0;
    if (HRESULT hr = call.Long(2, type, false); FAILED(hr)) return hr;
    if (name.empty()) return call.Raise(E_INVALIDARG, u"The folder name is not valid.");
    // A name must be unique among live siblings only: the same name under another parent, or that
    // of a deleted folder, is accepted. The comparison is exact, so names differing in letter case
    // can stand side by side.
    for (const StoreFolder& f : hosts_->folders)
      if (f.parent == parent_ && !f.deleted && f.name == name)
        return call.Raise(E_FAIL, u"Cannot create the folder: a folder of this name exists.");
    // The limit comes from FolderEntryId, which has two hex digits for the number, and from
    // GetFolderFromID, which tries numbers up to 0xFF. A number above that would share its entry
    // id with another folder.
    if (hosts_->nextFolder > 0xFF) return call.Raise(E_FAIL, u"Cannot create more folders.");
    StoreFolder made;
    made.number = hosts_->nextFolder++;
    made.parent = parent_;
    made.name = name;
    made.type = type;
    // Stored before the event, so that a handler can already use the folder it is given.
    hosts_->folders.push_back(made);
    VARIANT added;
    VariantInit(&added);
    added.vt = VT_DISPATCH;
    added.pdispVal = NewFolder(hosts_, made.number);
    OutlookRaise(hosts_, OutlookKey("folders", parent_), 0xF001, {&added}, false);
    VariantClear(&added);
    // A second object is made for the caller, as the one in the VARIANT was released with it. Both
    // stand for the same folder number.
    return call.Return(NewFolder(hosts_, made.number));
  }

 private:
  HostsState* hosts_;
  LONG parent_;
};

IDispatch* NewFolderList(HostsState* hosts, LONG parent) { return new FolderList(hosts, parent); }

bool FolderNumber(const VARIANT* given, LONG& folder) {
  if (given == nullptr) return false;
  IUnknown* unknown = nullptr;
  // VT_DISPATCH can be read as punkVal because an IDispatch pointer is an IUnknown pointer too and
  // both share the VARIANT's storage. The by-reference forms, as script variables arrive, need one
  // more step and a null test.
  if (given->vt == VT_DISPATCH || given->vt == VT_UNKNOWN)
    unknown = given->punkVal;
  else if (given->vt == (VT_BYREF | VT_DISPATCH) || given->vt == (VT_BYREF | VT_UNKNOWN))
    unknown = given->ppunkVal != nullptr ? *given->ppunkVal : nullptr;
  const auto* target = dynamic_cast<const Folder*>(Kit::Object::From(unknown));
  // The cast gives null for objects of any other class, so only a Folder of this module passes.
  // The output number is left untouched when the result is false.
  if (target == nullptr) return false;
  folder = target->Number();
  return true;
}

class NameSpace final : public Kit::Object {
 public:
  explicit NameSpace(HostsState* hosts)
      : Object(hosts->session, "Outlook.NameSpace", {kNameSpace},
               {{0x20B, kMethod, 1}, {0x210B, kMethod, 1}, {0x2109, kMethod, 2}, {0x2108, kMethod, 2},
                {0xFBF7, kMethod, 1}, {0x2105, kMethod, 0}, {0xFAC9, kGet, 0}}),
        hosts_(hosts) {}

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    if (call.Id() == 0x2108) {  // GetFolderFromID: a default folder's entry id in its store
      std::u16string id, store;
      HRESULT hr = call.Text(1, id);
      if (SUCCEEDED(hr)) hr = call.Text(2, store, false);
      if (FAILED(hr)) return hr;
      // An entry id is not decoded. Each number that names an existing folder has its id built and
      // compared, so the id of a made folder stops working once that folder is deleted.
      for (LONG folder = 1; folder <= 0xFF; ++folder)
        if ((FolderName(folder) != nullptr || MadeFolder(hosts_, folder) != nullptr) && id == FolderEntryId(folder) &&
            store == kStoreId)
          return call.Return(static_cast<IDispatch*>(new Folder(hosts_, folder)));
      return call.Raise(MAPI_E_NOT_FOUND, u"The folder you specified cannot be found.");
    }
    if (call.Id() == 0xFBF7) return OpenSharedItem(call);
    if (call.Id() == 0x2105) return S_OK;  // Logon: the store is always there
    if (call.Id() == 0xFAC9) return call.Return(NewOutlookStores(hosts_));
    if (call.Id() == 0x20B || call.Id() == 0x210B) {  // GetDefaultFolder
      LONG folder = 0;
      const HRESULT hr = call.Long(1, folder);
      if (FAILED(hr)) return hr;
      // Only the fixed default numbers are accepted; a made folder's number is refused here even
      // though its folder exists.
      if (FolderName(folder) == nullptr) return call.Raise(E_INVALIDARG, u"The attempted operation failed.");
      return call.Return(static_cast<IDispatch*>(new Folder(hosts_, folder)));
    }
    std::u16string id;  // GetItemFromID
    const HRESULT hr = call.Text(1, id);
    if (FAILED(hr)) return hr;
    const std::string entry = Kit::Utf8(id);
    if (hosts_->Item(entry) == nullptr) return call.Raise(MAPI_E_NOT_FOUND, u"The message you specified cannot be found.");
    return call.Return(static_cast<IDispatch*>(new Mail(hosts_, entry)));
  }

 private:
  // An item file as SaveAs writes it opened as an item of no folder: its subject and class.
  HRESULT OpenSharedItem(Call& call) {
    std::u16string path;
    if (HRESULT hr = call.Text(1, path); FAILED(hr)) return hr;
    const std::string host = HostPath(path);
    std::ifstream in(host, std::ios::binary);
    if (host.empty() || !in) return call.Raise(STG_E_FILENOTFOUND, u"Cannot open file: the file does not exist.");
    std::string line;
    std::u16string subject, messageClass = u"IPM.Note";
    // The message file form is tried first, and when it is recognized the search through text
    // lines is skipped. Otherwise subject and class come from the labelled lines that SaveAs
    // writes.
    const bool compound = OutlookReadMessageFile(host, subject, messageClass);
    bool seen = compound;
    // At most sixteen lines are examined, so a large file of another kind is given up early.
    // getline splits at LF only, which leaves the CR of each line end to be removed by hand.
    for (int n = 0; !compound && n < 16 && std::getline(in, line); ++n) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("Subject: ", 0) == 0) {
        // 9 is the length of "Subject: " with its blank, and 15 below that of "Message-Class: ". A
        // Subject line is what makes the file an item file, even with an empty subject; a class
        // line alone is not enough, and a missing one leaves "IPM.Note".
        subject = Kit::Utf16(line.substr(9));
        seen = true;
      } else if (line.rfind("Message-Class: ", 0) == 0) {
        messageClass = Kit::Utf16(line.substr(15));
      }
    }
    if (!seen) return call.Raise(MAPI_E_CORRUPT_DATA, u"Cannot open file: the file is not an item file.");
    // Folder 0 belongs to no folder, so the opened item does not turn up in any folder's list
    // while it can still be reached by its entry id.
    return call.Return(static_cast<IDispatch*>(new Mail(hosts_, NewStoreItem(hosts_, 0, subject, messageClass))));
  }

  HostsState* hosts_;
};

// The explorer's second source of events: an object of no members of its own.
class ExplorerSource final : public Kit::Object {
 public:
  explicit ExplorerSource(HostsState* hosts) : Object(hosts->session, "Outlook.ExplorerSource", {}, {}) {
    SetEvents({Outlook(0x000630F3u)});
  }

 protected:
  HRESULT Serve(Call&) override { return DISP_E_MEMBERNOTFOUND; }
};

// A view on the hosts' explorerFolders at one position; the folder shown is kept there and not in
// the object. Most objects made of it raise no events: source_ stays null unless RaisesEvents is
// called, which the application does for the one it keeps.
class Explorer final : public Kit::Object {
 public:
  // The explorer at a position of the hosts' explorers (0: the active one).
  explicit Explorer(HostsState* hosts, size_t index = 0)
      : Object(hosts->session, "Outlook.Explorer", {kExplorer},
               {{0x2202, kGet, 0}, {0x2200, kGet, 0}, {0xFC93, kGet, 0}, {0xFC94, kGet, 0}, {0x2111, kGet, 0},
                {0xFBB3, kGet, 0}, {0x2101, kGetPut | DISPATCH_PROPERTYPUTREF, 0}, {0x2104, kMethod, 0}}),
        hosts_(hosts),
        index_(index) {
    if (hosts->explorerWindow == nullptr) hosts->explorerWindow = MakeWindow(u"Inbox - Microsoft Outlook");
    SetWindow(hosts->explorerWindow);
  }
  // The explorer the application keeps raises the explorer's events, with its second source.
  void RaisesEvents() {
    // Called once, for the explorer the application keeps. source_ owns the reference, while
    // outlookSources[2] is a plain pointer to the same object, so the destructor has to clear that
    // entry before the object can go away.
    SetEvents({Outlook(0x0006300Fu)});
    source_ = new ExplorerSource(hosts_);
    hosts_->outlookSources[2] = source_;
  }

 protected:
  // The window stays with the hosts: every explorer object answers the same one.
  ~Explorer() override {
    if (source_ != nullptr) {
      // The entry is cleared only when it still points to this explorer's source, so that one
      // registered by a newer explorer is left alone.
      if (hosts_->outlookSources[2] == source_) hosts_->outlookSources[2] = nullptr;
      source_->Release();
    }
  }
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    switch (call.Id()) {
      case 0xFBB3:
        if (source_ == nullptr) return call.Return(static_cast<IDispatch*>(nullptr));
        source_->AddRef();
        return call.Return(static_cast<IDispatch*>(source_));
      case 0x2202:
        return call.Return(static_cast<IDispatch*>(Selection(hosts_)));
      case 0x2200:
      case 0x2101: {  // CurrentFolder
        if (index_ >= hosts_->explorerFolders.size()) return call.Raise(E_FAIL, u"The explorer has been closed.");
        LONG& shows = hosts_->explorerFolders[index_];
        if (!call.IsPut()) return call.Return(static_cast<IDispatch*>(new Folder(hosts_, shows)));
        LONG folder = 0;
        if (!FolderNumber(call.PutValue(), folder)) return call.Raise(E_INVALIDARG, u"The folder cannot be shown.");
        // The new folder is stored before the event below is fired, so a handler that asks for
        // CurrentFolder gets the folder switched to.
        shows = folder;
        hosts_->shownFolders.push_back(folder);
        // Only the active explorer at position 0, and of its objects only the one with a source,
        // announces the switch. A change made through another object for position 0 stores the
        // folder but fires nothing.
        if (index_ == 0 && source_ != nullptr) FireAll(0xF002, {});  // FolderSwitch
        return S_OK;
      }
      case 0x2104:  // Display
        if (index_ >= hosts_->explorerFolders.size()) return call.Raise(E_FAIL, u"The explorer has been closed.");
        hosts_->shownFolders.push_back(hosts_->explorerFolders[index_]);
        return S_OK;
      case 0x2111: {  // Caption: the shown folder's name
        // With no entry for this position the caption falls back to the Inbox (6), where
        // CurrentFolder would raise an error. Folder 6 gives "Inbox - Microsoft Outlook", the
        // title its window was created with.
        const LONG shows = index_ < hosts_->explorerFolders.size() ? hosts_->explorerFolders[index_] : 6;
        const StoreFolder* made = MadeFolder(hosts_, shows);
        const char16_t* name = FolderName(shows);
        return call.Return((made != nullptr ? made->name : std::u16string(name != nullptr ? name : u"Outlook")) +
                           u" - Microsoft Outlook");
      }
      case 0xFC93:  // ActiveInlineResponse: the mail written inline, when a test began one
        if (hosts_->inlineResponse.empty() || hosts_->Item(hosts_->inlineResponse) == nullptr)
          return call.Return(static_cast<IDispatch*>(nullptr));
        return call.Return(static_cast<IDispatch*>(new Mail(hosts_, hosts_->inlineResponse)));
      default:  // the inline response's Word editor, when a test opened one
        // The hosts keep their own reference to the editor, so one is added for the caller.
        // Without an editor the null is returned as Nothing.
        if (hosts_->editor != nullptr) hosts_->editor->AddRef();
        return call.Return(hosts_->editor);
    }
  }

 private:
  HostsState* hosts_;
  size_t index_;
  Kit::Object* source_ = nullptr;  // a reference, for the explorer the application keeps
};

IDispatch* OutlookOpenExplorer(HostsState* hosts, LONG folder, bool shown) {
  hosts->explorerFolders.push_back(folder);
  if (shown) hosts->shownFolders.push_back(folder);
  // The folder must have been appended before this, since the new explorer's position is the last
  // one in the list.
  IDispatch* made = new Explorer(hosts, hosts->explorerFolders.size() - 1);
  if (Kit::Object* windows = hosts->outlookSources[0]; windows != nullptr) {
    VARIANT opened;
    VariantInit(&opened);
    opened.vt = VT_DISPATCH;
    opened.pdispVal = made;
    // The VARIANT lends the object to the handlers and is not cleared afterwards: its reference is
    // the one returned to the caller. Nothing is fired until the Explorers collection exists, as
    // outlookSources[0] is set when it is first asked for.
    windows->FireAll(0xF001, {&opened});  // NewExplorer
  }
  return made;
}

class Inspector final : public Kit::Object {
 public:
  Inspector(HostsState* hosts, std::string entryId)
      : Object(hosts->session, "Outlook.Inspector", {kInspector},
               {{0x2102, kGet, 0}, {0x210F, kGet, 0}, {0x2111, kGet, 0}, {0x2104, kMethod, 1}, {0x2113, kMethod, 0}}),
        hosts_(hosts),
        entryId_(std::move(entryId)) {
    // The index operator creates an empty entry for an item seen for the first time, and the
    // reference stores the new window in it. All inspectors of one item therefore share one
    // window, and creating another object does not open a second.
    HWND& window = hosts->inspectorWindows[entryId_];
    if (window == nullptr) window = MakeWindow(u"Message");
    SetWindow(window);
  }

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    switch (call.Id()) {
      case 0x2102:
        if (hosts_->Item(entryId_) == nullptr) return call.Raise(E_FAIL, u"The item has been moved or deleted.");
        return call.Return(static_cast<IDispatch*>(new Mail(hosts_, entryId_)));
      case 0x2111:
        return call.Return(std::u16string(u"Message"));
      case 0x2104:  // Display and Activate: the window is shown and brought forward
      case 0x2113:
        return S_OK;
      default:  // WordEditor, when a test opened one
        if (hosts_->editor != nullptr) hosts_->editor->AddRef();
        return call.Return(hosts_->editor);
    }
  }

 private:
  HostsState* hosts_;
  std::string entryId_;
};

IDispatch* NewInspector(HostsState* hosts, const std::string& entryId) { return new Inspector(hosts, entryId); }

class Application final : public Kit::Object {
 public:
  explicit Application(HostsState* hosts)
      : Object(hosts->session, "Outlook.Application", {kApplication},
               {{0x116, kGet, 0}, {0x0, kGet, 0}, {0x110, kMethod, 1}, {0x111, Kit::kMethodGet, 0}, {0x112, kMethod, 0},
                {0x113, kMethod, 0}, {0x119, kGet, 0}, {0x11A, kGet, 0}, {0x11F, kMethod, 0},
                {0x10A, kMethod, 1}}),
        hosts_(hosts) {
    SetEvents({Outlook(0x0006302Cu)});
  }

 protected:
  // The entries in outlookSources are plain pointers without references, so those that lead to the
  // kept objects are cleared before the release. Otherwise later events would be fired on
  // destroyed objects.
  ~Application() override {
    for (Kit::Object*& kept : kept_) {
      if (kept == nullptr) continue;
      for (Kit::Object*& source : hosts_->outlookSources)
        if (source == kept) source = nullptr;
      kept->Release();
    }
  }
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    // After Quit each further call on this object fails. The flag belongs to this object alone:
    // folders, mails and explorers handed out earlier do not consult it.
    if (quit_) return HRESULT_FROM_WIN32(1722);
    switch (call.Id()) {
      case 0x116:
        return call.Return(hosts_->VersionOf(Host::Outlook, u"16.0.0.0"));
      case 0x0:
        return call.Return(std::u16string(u"Outlook"));
      case 0x110: {
        std::u16string type;
        const HRESULT hr = call.Text(1, type);
        if (FAILED(hr)) return hr;
        if (type != u"MAPI") return call.Raise(E_INVALIDARG, u"The attempted operation failed.");
        return call.Return(static_cast<IDispatch*>(new NameSpace(hosts_)));
      }
      case 0x111:
      case 0x11F:  // ActiveExplorer, ActiveWindow: the inspector when one is open
        if (call.Id() == 0x11F && !hosts_->inspected.empty())
          return call.Return(static_cast<IDispatch*>(new Inspector(hosts_, hosts_->inspected)));
        if (call.Id() == 0x111) {  // the one explorer, whose events a test may fire
          // The same object is returned each time, so event handlers attached through one
          // ActiveExplorer call stay connected to the explorer that fires. ActiveWindow below
          // creates a fresh explorer without events when no inspector is open.
          KeepExplorer();
          kept_[1]->AddRef();
          return call.Return(static_cast<IDispatch*>(kept_[1]));
        }
        return call.Return(static_cast<IDispatch*>(new Explorer(hosts_)));
      case 0x112:
        if (hosts_->inspected.empty()) return call.Return(static_cast<IDispatch*>(nullptr));
        return call.Return(static_cast<IDispatch*>(new Inspector(hosts_, hosts_->inspected)));
      case 0x10A: {  // CreateItem: a new mail (olMailItem) in no folder
        LONG type = 0;
        const HRESULT hr = call.Long(1, type);
        if (FAILED(hr)) return hr;
        if (type != 0) return call.Raise(E_INVALIDARG, u"The item type is not supported.");
        return call.Return(static_cast<IDispatch*>(new Mail(hosts_, NewStoreItem(hosts_, 0, u"", u"IPM.Note"))));
      }
      case 0x113:
        quit_ = true;
        hosts_->Quit(Host::Outlook);
        return S_OK;
      case 0x119: {  // the explorers, one collection which raises the new-window event
        // Built once and then reused, because OutlookOpenExplorer fires the new-window event on
        // outlookSources[0]; a new collection for each call would lose the handlers attached to an
        // earlier one.
        if (kept_[0] == nullptr) {
          KeepExplorer();
          HostsState* hosts = hosts_;
          // Its one item is the active explorer while the application keeps it.
          // Add (0x5F) opens another explorer on a folder, shown at its Display.
          auto add = [hosts](Call& call) -> HRESULT {
            LONG folder = 0;
            if (call.Id() != 0x5F) return DISP_E_MEMBERNOTFOUND;
            if (!FolderNumber(call.At(1), folder)) return call.Raise(E_INVALIDARG, u"The folder cannot be shown.");
            return call.Return(OutlookOpenExplorer(hosts, folder, false));
          };
          auto* explorers = new Kit::Collection(
              session_, "Outlook.Explorers", {}, kCount, kItem,
              [hosts] {
                std::vector<IDispatch*> out;
                // Read through outlookSources, which the application's destructor clears. A
                // collection that outlives the application then finds null and makes a plain
                // explorer instead of using a released one.
                Kit::Object* kept = hosts->outlookSources[1];
                if (kept == nullptr) {
                  out.push_back(new Explorer(hosts));
                } else {
                  kept->AddRef();
                  out.push_back(static_cast<IDispatch*>(kept));
                }
                // Starts at 1 because position 0 is the active explorer, which was already added
                // above.
                for (size_t i = 1; i < hosts->explorerFolders.size(); ++i) out.push_back(new Explorer(hosts, i));
                return out;
              },
              nullptr, {{0x5F, kMethod, 2}}, add);
          explorers->Outgoing({Outlook(0x00063078u)});
          kept_[0] = explorers;
          hosts_->outlookSources[0] = explorers;
        }
        kept_[0]->AddRef();
        return call.Return(static_cast<IDispatch*>(kept_[0]));
      }
      case 0x11A: {  // the inspectors: the open item's window, when one is open
        HostsState* hosts = hosts_;
        return call.Return(static_cast<IDispatch*>(
            new Kit::Collection(session_, "Outlook.Inspectors", {}, kCount, kItem, [hosts] {
              std::vector<IDispatch*> out;
              if (!hosts->inspected.empty()) out.push_back(new Inspector(hosts, hosts->inspected));
              return out;
            })));
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  HostsState* hosts_;
  bool quit_ = false;
  void KeepExplorer() {
    // Makes the explorer at the first need, whether ActiveExplorer or Explorers comes first, and
    // keeps it from then on, so both give out the same object.
    if (kept_[1] != nullptr) return;
    auto* explorer = new Explorer(hosts_);
    explorer->RaisesEvents();
    kept_[1] = explorer;
    hosts_->outlookSources[1] = explorer;
  }
  Kit::Object* kept_[2] = {};  // the window collection and the explorer, a reference each
};

}  // namespace

IDispatch* MakeOutlookApplication(HostsState* hosts) { return new Application(hosts); }

IDispatch* NewOutlookItem(HostsState* hosts, const std::string& entryId) { return new Mail(hosts, entryId); }
IDispatch* NewOutlookFolder(HostsState* hosts, LONG folder) { return NewFolder(hosts, folder); }
bool OutlookFolderExists(HostsState* hosts, LONG folder) {
  return folder == kStoreRoot || FolderName(folder) != nullptr || MadeFolder(hosts, folder) != nullptr;
}

// False means the folder is not a live made one. The name is changed first and the event follows
// on the parent's Folders collection, so a handler sees the new name. Uniqueness among siblings is
// not examined here, unlike in FolderList's Add.
bool OutlookRenameFolder(HostsState* hosts, LONG folder, const std::u16string& name) {
  StoreFolder* made = MadeFolder(hosts, folder);
  if (made == nullptr) return false;
  made->name = name;
  VARIANT changed;
  VariantInit(&changed);
  changed.vt = VT_DISPATCH;
  changed.pdispVal = NewFolder(hosts, folder);
  OutlookRaise(hosts, OutlookKey("folders", made->parent), 0xF002, {&changed}, false);
  VariantClear(&changed);
  return true;
}
IDispatch* NewOutlookAttachment(HostsState* hosts, const std::string& entryId, size_t index) {
  return new Attachment(hosts, entryId, index);
}
std::string OutlookNewItem(HostsState* hosts, LONG folder, const std::u16string& subject,
                           const std::u16string& messageClass) {
  return NewStoreItem(hosts, folder, subject, messageClass);
}

// Walks up the parents until it meets folder 3 or a folder without a store entry. A made folder
// whose parent is 3 gives true in the second round, while the Inbox gives false in the first. The
// limit of 64 steps ends the walk if folders have become parents of one another.
bool OutlookInTrash(HostsState* hosts, LONG folder) {
  for (unsigned depth = 0; depth < 64; ++depth) {
    if (folder == 3) return true;
    const StoreFolder* made = MadeFolder(hosts, folder);
    if (made == nullptr) return false;
    folder = made->parent;
  }
  return false;
}

// Moves an item, or marks it deleted when the target is below 0. The handlers are asked first and
// any of the two questions can cancel, which gives E_ABORT and leaves the item where it was. The
// entry id stays the same in either case.
HRESULT OutlookMoveItem(HostsState* hosts, const std::string& entryId, LONG target) {
  StoreItem* item = hosts->Item(entryId);
  if (item == nullptr) return MAPI_E_NOT_FOUND;
  const LONG from = item->folder;
  VARIANT moved, to;
  VariantInit(&moved);
  VariantInit(&to);
  moved.vt = VT_DISPATCH;
  moved.pdispVal = new Mail(hosts, entryId);
  to.vt = VT_DISPATCH;
  to.pdispVal = target >= 0 ? NewFolder(hosts, target) : nullptr;  // Nothing: out of the store
  bool cancelled = false;
  // The item's own delete event is raised only for a real delete, into folder 3 or out of the
  // store. Moving a mail from 6 to 16 skips it and asks the folder alone, which is also not asked
  // when the item's handlers have already cancelled.
  if (target < 0 || target == 3) cancelled = OutlookRaise(hosts, "item:" + entryId, 0xFA75, {&moved}, true);
  if (!cancelled) cancelled = OutlookRaise(hosts, OutlookKey("folder", from), 0xFBA9, {&moved, &to}, true);
  VariantClear(&to);
  // The handlers may have changed the store, so the pointer from above is fetched again. If the
  // item has vanished in the meantime, nothing is changed, no further event is raised and the
  // result is S_OK.
  if (!cancelled && (item = hosts->Item(entryId)) != nullptr) {
    if (target < 0)
      item->deleted = true;
    else
      item->folder = target;
    // The folder the item left hears first and is not told which item it was; the target's items
    // then receive the moved mail. A delete out of the store has no target and raises only the
    // first event.
    OutlookRaise(hosts, OutlookKey("items", from), 0xF003, {}, false);
    if (target >= 0) OutlookRaise(hosts, OutlookKey("items", target), 0xF001, {&moved}, false);
  }
  VariantClear(&moved);
  return cancelled ? E_ABORT : S_OK;
}

// Works like OutlookMoveItem for a made folder: ask, look up again, change, then announce. Default
// folders and the top folder have no store entry and give MAPI_E_NOT_FOUND. A move changes only
// the parent number, so items and subfolders come along without being touched.
HRESULT OutlookMoveFolder(HostsState* hosts, LONG folder, LONG target) {
  if (MadeFolder(hosts, folder) == nullptr) return MAPI_E_NOT_FOUND;
  VARIANT to;
  VariantInit(&to);
  to.vt = VT_DISPATCH;
  to.pdispVal = target >= 0 ? NewFolder(hosts, target) : nullptr;
  const bool cancelled = OutlookRaise(hosts, OutlookKey("folder", folder), 0xFBA8, {&to}, true);
  VariantClear(&to);
  StoreFolder* made = MadeFolder(hosts, folder);
  if (cancelled || made == nullptr) return cancelled ? E_ABORT : S_OK;
  // The old parent has to be noted before it is replaced, because the removal event belongs to the
  // collection the folder has left.
  const LONG from = made->parent;
  if (target < 0)
    DeleteFolder(hosts, folder);
  else
    made->parent = target;
  OutlookRaise(hosts, OutlookKey("folders", from), 0xF003, {}, false);
  if (target >= 0) {
    VARIANT moved;
    VariantInit(&moved);
    moved.vt = VT_DISPATCH;
    moved.pdispVal = NewFolder(hosts, folder);
    OutlookRaise(hosts, OutlookKey("folders", target), 0xF001, {&moved}, false);
    VariantClear(&moved);
  }
  return S_OK;
}

// Does the work of Mail::Copy for a folder of the caller's choice and then announces the new item
// to that folder's items. An empty string reports an unknown item or a failed copy of the
// properties, and the store is then unchanged.
std::string OutlookCopyItem(HostsState* hosts, const std::string& entryId, LONG folder) {
  const StoreItem* from = hosts->Item(entryId);
  if (from == nullptr) return std::string();
  StoreItem copy{hosts->NewEntryId(), folder, from->subject, false, {}, from->encryptedSaves,
                 from->attachments, from->recipients, false, from->texts};
  if (from->mapi) {
    copy.mapi.reset(CreateMemoryMapiProp(), MapiObjectRelease());
    if (!copy.mapi) return std::string();
    ULONG count = 0;
    LPSPropValue values = nullptr;
    HRESULT hr = from->mapi->GetProps(nullptr, MAPI_UNICODE, &count, &values);
    if (SUCCEEDED(hr)) hr = copy.mapi->SetProps(count, values, nullptr);
    MAPIFreeBuffer(values);
    if (FAILED(hr)) return std::string();
    // Replaces the entry id that came over with the other properties, so it has to follow the bulk
    // SetProps.
    SPropValue entry{};
    entry.ulPropTag = PR_ENTRYID;
    entry.Value.bin = SBinary{static_cast<ULONG>(copy.entryId.size()), reinterpret_cast<LPBYTE>(copy.entryId.data())};
    copy.mapi->SetProps(1, &entry, nullptr);
  }
  // Taken before the copy is moved into the list. The pointer named from is not used after that
  // either, as adding an element can invalidate it.
  const std::string id = copy.entryId;
  hosts->items.push_back(std::move(copy));
  VARIANT added;
  VariantInit(&added);
  added.vt = VT_DISPATCH;
  added.pdispVal = new Mail(hosts, id);
  OutlookRaise(hosts, OutlookKey("items", folder), 0xF001, {&added}, false);
  VariantClear(&added);
  return id;
}

}  // namespace QivPlat::Office

namespace QivPlat::Office {

// The qualified name is needed: inside this member a bare FolderEntryId would find the member
// itself and recurse without end, instead of reaching the function of the same name in the
// namespace.
std::u16string Hosts::FolderEntryId(LONG folder) { return QivPlat::Office::FolderEntryId(folder); }
std::u16string Hosts::StoreId() { return kStoreId; }

}  // namespace QivPlat::Office
