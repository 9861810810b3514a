// Word, Excel, PowerPoint and Visio: an application with its settings, a document collection over
// real files and documents that save, convert and export them. One model with each application's
// member numbers, as their object models give them.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>

#include "office/hoststate.h"
#include "plat/draw.h"
#include "plat/gdi.h"
#include "plat/urlmon.h"
#include "plat/winuser.h"

namespace QivPlat::Office {

namespace {

using Kit::Call;
using Kit::kGet;
using Kit::kGetPut;
using Kit::kMethod;
using Kit::kMethodGet;
using Kit::Member;

constexpr IID Iid(uint32_t a, uint16_t b, uint16_t c, uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3, uint8_t d4,
                  uint8_t d5, uint8_t d6, uint8_t d7) {
  return IID{a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};
}
// Fills in the tail these identifiers share, so the one argument is the first group alone:
// OFFICE_IID(0x00020970u) gives {00020970-0000-0000-C000-000000000046}. PowerPoint's identifiers
// have another tail and are spelled out with Iid.
#define OFFICE_IID(a) Iid(a, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)

// The member numbers of one application's model; 0 where the model has no such member (DISPID 0 is
// never one of these members except where a model gives it, marked by the has flags).
struct Model {
  Host host;
  const char* appKind;
  const char* docsKind;
  // Compare sets an object's Kind() against this text before it casts the object to Document, so
  // no other class may use the same kind.
  const char* docKind;
  const char* windowKind;
  const char16_t* name;
  const char16_t* windowClass;
  IID appIid;
  IID docIid;
  // application
  DISPID name_, documents, active, version, visible;
  // When set, Visible is put as a LONG, where any nonzero value is true, and read back as -1 or 0;
  // otherwise it travels as a boolean.
  bool visibleIsLong;
  DISPID alerts;
  // When set, the setting travels as a boolean and is kept in alerts_ as -1 or 0; otherwise the
  // caller's LONG is kept as it comes.
  bool alertsIsBool;
  DISPID security;
  DISPID quit;
  unsigned quitDeclared;
  DISPID activate;
  // document collection
  DISPID count, item, open;
  unsigned openDeclared;
  DISPID add;
  // document
  DISPID dName, dPath, dFullName, dApplication, dSaved;
  bool savedIsLong;
  DISPID dSave, dSaveAs;
  unsigned saveAsDeclared;
  DISPID dClose;
  unsigned closeDeclared;
  DISPID dActivate, dExport;
  unsigned exportDeclared;
  DISPID dProtected, dFormat, dWindow;
  // save formats: native ones written as they are, the PDF one exported, others converted
  LONG pdfFormat;
};

// The rows are filled by position, so a field added to Model needs its value at the same place in
// all four rows. Applications and documents keep references into this table, which therefore has
// to live as long as the program. In each row the first line of numbers is the application's, the
// second the collection's and the third the document's, ending with pdfFormat.
const Model kModels[] = {
    {Host::Word, "Word.Application", "Word.Documents", "Word.Document", "Word.Window", u"Microsoft Word", u"OpusApp",
     OFFICE_IID(0x00020970u), OFFICE_IID(0x0002096Bu),
     0x0, 0x6, 0x3, 0x18, 0x17, false, 0x5E, false, 0x1C1, 0x451, 3, 0x181,
     0x2, 0x0, 0x13, 16, 0xE,
     0x0, 0x3, 0x1D, 0x1, 0x28, false, 0x6C, 0x178, 16, 0x451, 3, 0x71, 0x228, 15, 0x57, 0x3B, 0x2A, 17},
    {Host::Excel, "Excel.Application", "Excel.Workbooks", "Excel.Workbook", "Excel.Window", u"Microsoft Excel",
     u"XLMAIN", OFFICE_IID(0x000208D5u), OFFICE_IID(0x000208DAu),
     0x6E, 0x23C, 0x134, 0x188, 0x22E, false, 0x157, true, 0x795, 0x12E, 0, 0,
     0x76, 0xAA, 0x783, 15, 0xB5,
     0x6E, 0x123, 0x121, 0x94, 0x12A, false, 0x11B, 0x11C, 11, 0x115, 3, 0x130, 0x9BD, 9, 0x122, 0x120, 0x2B7, 57},
    {Host::PowerPoint, "PowerPoint.Application", "PowerPoint.Presentations", "PowerPoint.Presentation",
     "PowerPoint.DocumentWindow", u"Microsoft PowerPoint", u"PPTFrameClass",
     Iid(0x91493442u, 0x5A91, 0x11CF, 0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B),
     Iid(0x9149349Du, 0x5A91, 0x11CF, 0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B),
     0x0, 0x7D1, 0x7D5, 0x7DE, 0x7EE, true, 0x801, false, 0x7FF, 0x7E5, 0, 0,
     0xB, 0x0, 0x7D8, 5, 0x7D5,
     0x7E9, 0x7EA, 0x7E8, 0x7D1, 0x7EB, true, 0x7F3, 0x7F4, 3, 0x7F7, 0, 0, 0x830, 16, 0, 0, 0x7E1, 32},
    {Host::Visio, "Visio.Application", "Visio.Documents", "Visio.Document", "Visio.Window", u"Microsoft Visio",
     u"VISIOA", Iid(0x000D0700u, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46), Iid(0x000D0705u, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46),
     0x60020089, 0x4, 0x0, 0xE, 0x43, false, 0x32, false, 0, 0x9, 0, 0,
     0x1, 0x0, 0x6, 2, 0x5,
     0x0, 0x14, 0x15, 0x1, 0x60020072, true, 0xC, 0xD, 3, 0x17, 0, 0, 0x600200E2, 12, 0, 0x600200CB, 0, 0},
};

// Gives a reference into the table, not a copy. A host without a row gets the first one, which is
// Word's.
const Model& ModelOf(Host host) {
  for (const Model& m : kModels)
    if (m.host == host) return m;
  return kModels[0];
}

// The members a model's members table lists, skipping those it does not have.
void Add(std::vector<Member>& members, DISPID id, WORD kinds, unsigned declared, bool present = true) {
  if (present) members.push_back(Member{id, kinds, declared});
}

// Takes either separator and leaves it off the result: C:\work\a.docx gives C:\work. A path
// without a separator, such as the empty one of a new document, gives an empty string.
std::u16string DirectoryOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

std::u16string NameOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// Looks for the dot in the file name alone, so a dot in a directory does not count: C:\v1.2\report
// has no extension, and C:\v1.2\Report.DOCX gives docx. Only the letters A to Z are lowered, which
// leaves the bytes of longer UTF-8 characters as they are.
std::string LowerExtension(const std::u16string& path) {
  const std::u16string name = NameOf(path);
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos) return std::string();
  std::string ext = Kit::Utf8(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

bool CopyFile(const std::string& from, const std::string& to) {
  // Saving a document over its own file ends here. Opening the target with trunc would empty the
  // file before a byte of it had been read.
  if (from == to) return true;
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

class Application;

// A window of the window manager for an object that has one (IOleWindow).
HWND MakeWindow(const char16_t* className, const std::u16string& title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = className;
  // Runs for each document made. From the second document of a host on, the class exists already
  // and the registration fails, which does no harm: the window is created from the class
  // registered first, so the result is not looked at.
  RegisterClassW(&wc);
  return CreateWindowExW(0, className, title.c_str(), 0, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
}

// A document's window: the window manager's window of the document (IOleWindow).
// A document's window: the window manager's window of the document (IOleWindow). Word's window
// has its panes (Panes 0x3), whose pages are pictured on request; PowerPoint's activates (0x7DF).
class Window final : public Kit::Object {
 public:
  using Panes = std::function<IDispatch*()>;
  // The window handle stays the document's, whose destructor destroys it. The caption is a copy
  // taken now, so an object handed out before a SaveAs goes on showing the old name.
  Window(HostsState* hosts, const Model& model, HWND window, std::u16string caption, Panes panes = nullptr)
      : Object(hosts->session, model.windowKind, {}, {{0x0, kGet, 0}, {0x64, kMethod, 0}, {0x3, kGet, 0}, {0x7DF, kMethod, 0}}),
        caption_(std::move(caption)),
        panes_(std::move(panes)) {
    SetWindow(window);
  }

 protected:
  HRESULT Serve(Call& call) override {
    if (call.Id() == 0x0) return call.Return(caption_);
    // Panes is listed for all hosts but works just where a function was given, which WindowObject
    // does for Word. The function runs on each call, so the panes show the document as it is at
    // that moment.
    if (call.Id() == 0x3) return panes_ != nullptr ? call.Return(panes_()) : DISP_E_MEMBERNOTFOUND;
    return S_OK;
  }

 private:
  std::u16string caption_;
  Panes panes_;
};

// References a collection's list keeps; released with the last collection handed out.
struct Refs {
  // Takes over the references in the list without adding to them: an object fresh from new goes in
  // with its first reference, which the destructor gives back. Copying is deleted because a copy
  // would release the same references twice.
  explicit Refs(std::vector<IDispatch*> held) : items(std::move(held)) {}
  Refs(const Refs&) = delete;
  ~Refs() {
    for (IDispatch* item : items) item->Release();
  }
  // Adds a reference per object for the receiver; those held here stay until the Refs itself goes.
  std::vector<IDispatch*> List() const {
    for (IDispatch* item : items) item->AddRef();
    return items;
  }
  std::vector<IDispatch*> items;
};

// A plain object of a few members answered by a function (print options, ranges, pages, windows).
class Simple final : public Kit::Object {
 public:
  // The function answers all the members in the list given here. Several closures below do not
  // look at the id, or treat any id but the first as the second, because their list has just one
  // or two entries. A member added to such a list needs its own branch in the closure. What the
  // closure uses must be kept alive by what it captures.
  Simple(std::shared_ptr<Kit::Session> session, const char* kind, std::vector<IID> iids, std::vector<Member> members,
         std::function<HRESULT(Call&)> serve)
      : Object(std::move(session), kind, std::move(iids), std::move(members)), serve_(std::move(serve)) {}

 protected:
  HRESULT Serve(Call& call) override { return serve_(call); }

 private:
  std::function<HRESULT(Call&)> serve_;
};

// An enhanced metafile of a page: its text drawn line by line on an A4 frame, as bytes.
std::vector<unsigned char> PagePicture(const std::string& text) {
  // In hundredths of a millimetre, as the metafile call expects: 21000 by 29700 is 210 by 297 mm.
  const RECT frame{0, 0, 21000, 29700};
  HDC context = CreateEnhMetaFileW(nullptr, nullptr, &frame, u"Word\0Page\0\0");
  if (context == nullptr) return {};
  int y = 40;
  size_t start = 0;
  // The test is <= so that text after the last newline is taken too, and empty text makes one pass
  // that draws nothing. For "a\nb" start goes 0, 2, 4 and the loop ends, as 4 is past the size of
  // 3. Replacing npos by the size keeps end + 1 from wrapping round to 0.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::u16string line = Kit::Utf16(text.substr(start, end - start));
    if (!line.empty()) TextOutW(context, 40, y, line.c_str(), static_cast<int>(line.size()));
    // Empty lines move down as well, so blank lines of the text keep their height in the picture.
    y += 20;
    start = end + 1;
  }
  HENHMETAFILE metafile = CloseEnhMetaFile(context);
  if (metafile == nullptr) return {};
  // Without a buffer the call answers the size needed; the second call copies the bytes. The copy
  // does not free the metafile, so the handle still has to be deleted afterwards. An empty result
  // tells the caller that there is no picture.
  std::vector<unsigned char> bytes(GetEnhMetaFileBits(metafile, 0, nullptr));
  if (!bytes.empty()) GetEnhMetaFileBits(metafile, static_cast<UINT>(bytes.size()), bytes.data());
  DeleteEnhMetaFile(metafile);
  return bytes;
}

// A document belongs to its application's list and to whoever holds a reference, so it can outlive
// both its closing and the application. Once closed_ is set it is not cleared again, and Serve
// answers with an error from then on. A docx or docm has its content in word_; for other files the
// content is the file at host_ itself.
class Document final : public Kit::Object {
 public:
  Document(HostsState* hosts, const Model& model, Application* application, std::u16string path, std::string host,
           bool readOnly);
  const std::u16string& Name() const { return name_; }
  const std::string& HostFile() const { return host_; }
  bool Load(std::u16string& error);
  // Sets the name alone. path_ stays empty, which makes FullName answer the name and keeps the
  // document out of the running-object table. For Excel and n = 2 the name is Book2.
  void Untitled(unsigned n) {
    name_ = (model_.host == Host::Word ? u"Document" : model_.host == Host::Excel ? u"Book" :
             model_.host == Host::PowerPoint ? u"Presentation" : u"Drawing") + Kit::Utf16(std::to_string(n));
  }
  // Closed by the caller or by the application's quit: the application lets it go.
  void Close();
  // The application is gone.
  void Detach() {
    // Runs from the application's destructor while it walks its list, so unlike Close it fires no
    // event and does not call back into Closed. A caller may still hold the document, and the
    // cleared pointer keeps later calls away from the destroyed application.
    application_ = nullptr;
    closed_ = true;
    Unregister();
  }
  // A comparison of two open documents: the revised one's content, untitled.
  bool CompareOf(Document* revised, unsigned n, std::u16string& error);
  LONG Id() const { return id_; }
  // The object of the document's window, with a reference.
  IDispatch* WindowObject();
  // Registered in the running-object table under its file name while it is open.
  void Register();
  void Unregister();

 protected:
  ~Document() override;
  HRESULT Serve(Call& call) override;
  // The object that answers what the model's own members do not cover. It is null once the
  // document is closed, so its content cannot be reached past the closed check in Serve, and null
  // too for documents without word_.
  IDispatch* Delegate() override { return closed_ ? nullptr : inner_; }
  const char16_t* Source() const override { return model_.name; }

 private:
  static std::vector<Member> Members(const Model& m);
  LONG FormatOf(const std::string& ext) const;
  bool Write(const std::string& target, LONG format, std::u16string& error);
  HRESULT Export(Call& call);
  // The file that holds the document as it is now: the Word document written out when it has one.
  std::string Current(std::u16string& error);
  HRESULT PrintOptions(Call& call);
  HRESULT Windows(Call& call);
  IDispatch* Panes();
  // Word's mail merge of the document: its MailMerge object and that object's data source.
  struct MergeState;
  HRESULT MailMerge(Call& call);
  static HRESULT ServeMailMerge(const std::shared_ptr<MergeState>& merge, Call& call);
  static HRESULT ServeDataSource(const std::shared_ptr<MergeState>& merge, Call& call);
  // Made at the first call for MailMerge and shared with the objects handed out. Those may outlive
  // the document, so they reach it through the state's pointer, which the destructor clears.
  std::shared_ptr<MergeState> merge_;

  HostsState* hosts_;
  const Model& model_;
  Application* application_;  // no reference: the application detaches its documents when it goes
  std::u16string path_;       // empty for a new document
  // The file in this system's own naming. It is empty for a new or compared document; a merge
  // result has one in the scratch directory while its path_ is empty, so the two must not be taken
  // for one another.
  std::string host_;
  std::u16string name_;
  bool readOnly_;
  bool saved_ = true;
  bool closed_ = false;
  LONG format_ = 0;
  // Declared as an owner, while inner_ beside it is a plain counted pointer into what it made. The
  // destructor's body releases inner_ before this member is destroyed, and that order has to stay.
  std::unique_ptr<WordDocumentStandIn> word_;
  IDispatch* inner_ = nullptr;  // the Word document stand-in's Document object
  HWND window_ = nullptr;
  LONG id_ = 0;
  // The registration in the running-object table; 0 means not registered, and both Register and
  // Unregister decide by it.
  DWORD cookie_ = 0;
  // PowerPoint's print ranges (from, to), shared with the range collections handed out.
  std::shared_ptr<std::vector<std::pair<LONG, LONG>>> ranges_ = std::make_shared<std::vector<std::pair<LONG, LONG>>>();
};

class Application final : public Kit::Object {
 public:
  Application(HostsState* hosts, const Model& model)
      : Object(hosts->session, model.appKind, {model.appIid}, Members(model)), hosts_(hosts), model_(model) {
    SetEvents(EventsOf(model.host));
  }
  // Word asks its application's sinks before a document closes (DocumentBeforeClose, 6: Doc and a
  // by-reference Cancel); true when one of them cancelled.
  bool BeforeClose(Document* document) {
    if (model_.host != Host::Word) return false;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT doc;
    VariantInit(&doc);
    doc.vt = VT_DISPATCH;
    // Borrowed for the length of the event: no reference is added, and the variant is therefore
    // not cleared afterwards. The flag variant in the same way points at the local cancel, so the
    // answer can be read once Fire has returned.
    doc.pdispVal = static_cast<IDispatch*>(document);
    VARIANT flag;
    VariantInit(&flag);
    flag.vt = VT_BYREF | VT_BOOL;
    flag.pboolVal = &cancel;
    for (const IID& iid : EventsOf(model_.host)) Fire(iid, 6, {&doc, &flag});
    return cancel != VARIANT_FALSE;
  }
  // Word asks its application's sinks before it saves a document (DocumentBeforeSave, 8: Doc,
  // SaveAsUI and a by-reference Cancel); true when one of them cancelled.
  bool BeforeSave(Document* document) {
    if (model_.host != Host::Word) return false;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT doc;
    VariantInit(&doc);
    doc.vt = VT_DISPATCH;
    doc.pdispVal = static_cast<IDispatch*>(document);
    VARIANT asUi;
    VariantInit(&asUi);
    asUi.vt = VT_BOOL;
    asUi.boolVal = VARIANT_FALSE;
    VARIANT flag;
    VariantInit(&flag);
    flag.vt = VT_BYREF | VT_BOOL;
    flag.pboolVal = &cancel;
    // The arguments go in the order of the event's signature, with Cancel last and by reference.
    // Code in a sink can close the document during this call, which is why the save in
    // Document::Serve checks its state again afterwards.
    for (const IID& iid : EventsOf(model_.host)) Fire(iid, 8, {&doc, &asUi, &flag});
    return cancel != VARIANT_FALSE;
  }
  // The documents open, with a reference each.
  std::vector<IDispatch*> Documents() {
    // Builds a new list, so documents may be closed while a caller walks it. The caller has to
    // release each entry or pass it on.
    std::vector<IDispatch*> out;
    for (Document* d : documents_) {
      d->AddRef();
      out.push_back(d);
    }
    return out;
  }
  void Closed(Document* document) {
    // active_ holds no reference of its own, so it is cleared before the release below, which can
    // destroy the document.
    if (active_ == document) active_ = nullptr;
    for (auto it = documents_.begin(); it != documents_.end(); ++it) {
      if (*it != document) continue;
      // Taken out of the list before the release, so that nothing reached from the destructor
      // finds a dying document there. A document that is not in the list is not released.
      documents_.erase(it);
      document->Release();
      break;
    }
    // The last one added among those left becomes active: with A, B and C open and C active,
    // closing C activates B. Closing A instead leaves C active.
    if (active_ == nullptr && !documents_.empty()) active_ = documents_.back();
  }
  void Activate(Document* document) { active_ = document; }
  // A merge's result: a new untitled document of the merged text, active, and the merge events of
  // ApplicationEvents3 and 4 (MailMergeAfterMerge, 17: Doc and DocResult).
  Document* MergeResult(Document* main, const std::string& text);
  void QuitNow() {
    // Set before the documents close, so a sink that calls the application from a close event
    // already gets the error of an ended server.
    quit_ = true;
    while (!documents_.empty()) documents_.back()->Close();
  }
  bool HasQuit() const { return quit_; }

 protected:
  HRESULT Serve(Call& call) override;
  const char16_t* Source() const override { return model_.name; }

 private:
  ~Application() override {
    // Detach comes before Release: a document that a caller still holds survives the release and
    // must no longer point here.
    for (Document* d : documents_) {
      d->Detach();
      d->Release();
    }
  }
  // The one list of event interfaces per host: the constructor announces it and the Before events
  // go through it, so a sink connected to any of Word's three is asked.
  static std::vector<IID> EventsOf(Host host) {
    switch (host) {
      case Host::Word:  // ApplicationEvents2, 3 and 4
        return {OFFICE_IID(0x000209FEu), OFFICE_IID(0x00020A00u), OFFICE_IID(0x00020A01u)};
      case Host::Excel:
        return {OFFICE_IID(0x00024413u)};
      case Host::PowerPoint:
        return {Iid(0x914934C2u, 0x5A91, 0x11CF, 0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B)};
      default:
        return {OFFICE_IID(0x000D0B00u)};
    }
  }
  // Static because its result goes to the base class constructor, which runs before model_ is set.
  // Serve must answer what is listed here, under the same host conditions.
  static std::vector<Member> Members(const Model& m) {
    std::vector<Member> members;
    Add(members, m.name_, kGet, 0);
    Add(members, m.documents, kGet, 0);
    Add(members, m.active, kGet, 0);
    Add(members, m.version, kGet, 0);
    Add(members, m.visible, kGetPut, 0);
    Add(members, m.alerts, kGetPut, 0);
    Add(members, m.security, kGetPut, 0, m.security != 0);
    Add(members, m.quit, kMethod, m.quitDeclared);
    Add(members, m.activate, kMethod, 0, m.activate != 0);
    Add(members, 0x1D6, kMethod, 16, m.host == Host::Word);  // CompareDocuments
    Add(members, 0x1D7, kMethod, 17, m.host == Host::Word);  // MergeDocuments
    Add(members, 0x10, kGet, 0, m.host == Host::Visio);      // Windows
    Add(members, AddInsId(m.host), kGet, 0);
    Add(members, ActiveWindowId(m.host), kGet, 0, ActiveWindowId(m.host) != 0);
    return members;
  }
  // The members of the add-in collection and of the active window, by host.
  static DISPID AddInsId(Host host) {
    return host == Host::Word ? 111 : host == Host::Excel ? 1796 : host == Host::PowerPoint ? 2035 : 0x60020077;
  }
  static DISPID ActiveWindowId(Host host) {
    // 0 for Visio means that it has no such member. Since 0 is also the number of Visio's active
    // document, Serve tests for it separately.
    return host == Host::Word ? 4 : host == Host::Excel ? 0x2F7 : host == Host::PowerPoint ? 0x7D4 : 0;
  }
  HRESULT Compare(Call& call);
  HRESULT VisioWindows(Call& call);
  HRESULT DocumentCollection(Call& call);
  HRESULT Open(Call& call);
  HRESULT New(Call& call);
  HRESULT Hand(Call& call, Document* document);

  HostsState* hosts_;
  const Model& model_;
  std::vector<Document*> documents_;  // a reference each
  // Points at an entry of documents_, whose reference keeps it valid; null when no document is
  // open.
  Document* active_ = nullptr;
  bool visible_ = false;
  LONG alerts_ = -1;
  // From 1 to 3; Serve refuses a put outside that range and leaves this as it was.
  LONG security_ = 1;
  bool quit_ = false;
  // Counts up through New, Compare and MergeResult together and does not go back when a document
  // closes, so a name such as Document3 is not given twice by one application. A comparison that
  // fails uses up its number.
  unsigned untitled_ = 0;
};

// ---- the application ----

// A reference kept by a closure.
struct Held {
  explicit Held(Kit::Object* object) : object(object) { object->AddRef(); }
  // Closures share one Held through a shared_ptr instead of copying it, which keeps one AddRef
  // matched by one Release.
  Held(const Held&) = delete;
  ~Held() { object->Release(); }
  Kit::Object* object;
};


// The ids come from the model, so the same number can mean different members by host: DISPID 0 is
// Word's Name but Visio's active document. Members a host may lack are tested with != 0 or by host
// before their id is compared.
HRESULT Application::Serve(Call& call) {
  // After Quit the server is gone: every call on a reference left over fails as a call to a server
  // process that ended.
  if (quit_) return HRESULT_FROM_WIN32(1722);  // RPC_S_SERVER_UNAVAILABLE
  const DISPID id = call.Id();
  if (id == model_.documents) return DocumentCollection(call);
  if (id == model_.active && !call.IsPut()) {
    // Without an active document Word fails the call, while the other hosts succeed and answer
    // Nothing.
    if (active_ == nullptr) return model_.host == Host::Word ? DISP_E_EXCEPTION : call.Return(static_cast<IDispatch*>(nullptr));
    // Return takes over the reference it is given, as it does with objects fresh from new. An
    // object that stays in use here therefore needs one more for the caller.
    active_->AddRef();
    return call.Return(static_cast<IDispatch*>(active_));
  }
  if (id == model_.name_) return call.Return(std::u16string(model_.name));
  if (id == model_.version) return call.Return(hosts_->VersionOf(model_.host, u"16.0"));
  if (id == model_.visible) {
    if (call.IsPut()) {
      if (model_.visibleIsLong) {
        LONG v = 0;
        const HRESULT hr = call.PutLong(v);
        if (SUCCEEDED(hr)) visible_ = v != 0;
        return hr;
      }
      return call.PutBool(visible_);
    }
    return model_.visibleIsLong ? call.Return(static_cast<LONG>(visible_ ? -1 : 0)) : call.ReturnBool(visible_);
  }
  if (id == model_.alerts) {
    if (call.IsPut()) {
      if (model_.alertsIsBool) {
        bool on = true;
        const HRESULT hr = call.PutBool(on);
        if (SUCCEEDED(hr)) alerts_ = on ? -1 : 0;
        return hr;
      }
      return call.PutLong(alerts_);
    }
    return model_.alertsIsBool ? call.ReturnBool(alerts_ != 0) : call.Return(alerts_);
  }
  if (model_.security != 0 && id == model_.security) {
    if (!call.IsPut()) return call.Return(security_);
    LONG level = 0;
    const HRESULT hr = call.PutLong(level);
    if (FAILED(hr)) return hr;
    if (level < 1 || level > 3) return E_INVALIDARG;
    security_ = level;
    return S_OK;
  }
  // Quitting closes the documents directly through Close, without BeforeClose, so a sink cannot
  // cancel it. They are closed before the hosts' state is told that the application has gone.
  if (id == model_.quit) {
    QuitNow();
    hosts_->Quit(model_.host);
    return S_OK;
  }
  if (model_.activate != 0 && id == model_.activate) return S_OK;
  if (model_.host == Host::Word && (id == 0x1D6 || id == 0x1D7)) return Compare(call);
  if (model_.host == Host::Visio && id == 0x10) return VisioWindows(call);
  if (id == AddInsId(model_.host)) return call.Return(MakeAddInCollection(hosts_, model_.host));
  // The test for 0 matters for Visio, whose window id is 0: a put on DISPID 0 passes the active
  // document's branch above and would otherwise be answered here as a window.
  if (id != 0 && id == ActiveWindowId(model_.host)) {
    if (active_ == nullptr) return call.Raise(E_FAIL, u"This command is not available because no document is open.");
    return call.Return(active_->WindowObject());
  }
  return DISP_E_MEMBERNOTFOUND;
}

// Both documents as the caller passed them (back in their own apartment they are the documents).
HRESULT Application::Compare(Call& call) {
  const VARIANT* first = call.At(1);
  const VARIANT* second = call.At(2);
  const std::string kind = model_.docKind;
  // Accepts just a dispatch variant holding an object of this host's document kind; anything else
  // gives null. The kind check is what makes the static_cast valid. kind is a std::string, so the
  // comparison is of the text and not of pointers.
  auto document = [&kind](const VARIANT* v) -> Document* {
    if (v == nullptr || v->vt != VT_DISPATCH || v->pdispVal == nullptr) return nullptr;
    Kit::Object* object = Kit::Object::From(v->pdispVal);
    return object != nullptr && object->Kind() == kind ? static_cast<Document*>(object) : nullptr;
  };
  Document* original = document(first);
  Document* revised = document(second);
  if (original == nullptr || revised == nullptr) return call.Raise(E_INVALIDARG, u"The document is not valid.");
  std::u16string error;
  auto* made = new Document(hosts_, model_, this, std::u16string(), std::string(), false);
  // The original is checked as an argument, but the content comes from the revised document alone.
  // On failure the new document has its first reference only and is in no list, so one Release
  // removes it.
  if (!made->CompareOf(revised, ++untitled_, error)) {
    made->Release();
    return call.Raise(E_FAIL, error);
  }
  return Hand(call, made);
}

// Visio's drawing windows, one per open document (type 1, visDrawing).
HRESULT Application::VisioWindows(Call& call) {
  auto held = std::make_shared<Held>(this);
  auto session = session_;
  // The closure builds the windows from the open documents when the collection asks for them, so
  // the list follows documents being opened and closed. held keeps the application alive for as
  // long as the collection exists.
  return call.Return(static_cast<IDispatch*>(new Kit::Collection(session_, "Visio.Windows", {}, 0x1, 0x0, [held, session] {
    std::vector<IDispatch*> out;
    for (IDispatch* d : static_cast<Application*>(held->object)->Documents()) {
      auto shown = std::make_shared<Held>(static_cast<Kit::Object*>(d));
      // Documents() gave a reference and Held has just taken its own, so the first one is given
      // back here. The window then keeps its document alive by itself.
      d->Release();
      out.push_back(new Simple(session, "Visio.Window", {}, {{0x4, kGet, 0}, {0x5, kGet, 0}, {0x3, kMethod, 0}},
                               [shown](Call& c) -> HRESULT {
                                 if (c.Id() == 0x4) return c.Return(static_cast<LONG>(1));
                                 if (c.Id() == 0x5) {
                                   shown->object->AddRef();
                                   return c.Return(static_cast<IDispatch*>(shown->object));
                                 }
                                 return S_OK;
                               }));
    }
    return out;
  })));
}

HRESULT Application::DocumentCollection(Call& call) {
  if (call.IsPut()) return DISP_E_MEMBERNOTFOUND;
  // Shared by the closures below: a caller may keep the collection and drop the application, and
  // the pointer inside must stay valid.
  auto held = std::make_shared<Held>(this);
  std::vector<Member> more{{model_.open, kMethod, model_.openDeclared}, {model_.add, kMethod, 4}};
  // The closures in turn list the documents, give an item's name, serve Open and Add, and report
  // the state. The last one makes a collection kept past Quit fail with the same error as the
  // application.
  auto* collection = new Kit::Collection(
      session_, model_.docsKind, {}, model_.count, model_.item,
      [held] { return static_cast<Application*>(held->object)->Documents(); },
      [](IDispatch* item) { return static_cast<Document*>(Kit::Object::From(item))->Name(); }, more,
      [held](Call& c) {
        auto* self = static_cast<Application*>(held->object);
        if (c.Id() == self->model_.open) return self->Open(c);
        if (c.Id() == self->model_.add) return self->New(c);
        return DISP_E_MEMBERNOTFOUND;
      },
      [held] { return static_cast<Application*>(held->object)->quit_ ? HRESULT_FROM_WIN32(1722) : S_OK; });
  return call.Return(static_cast<IDispatch*>(collection));
}

// Maps the caller's path to a host file, answers a document already open for it, and otherwise
// loads a new one. The document enters the list only after loading has succeeded.
HRESULT Application::Open(Call& call) {
  std::u16string file;
  HRESULT hr = call.Text(1, file);
  if (FAILED(hr)) return hr;
  bool readOnly = false;
  LONG flag = 0;
  if (model_.host == Host::Word || model_.host == Host::Excel) {
    hr = call.Bool(3, readOnly, false);
  } else if (model_.host == Host::PowerPoint) {
    hr = call.Long(2, flag, false);
    readOnly = flag != 0;
  } else {
    hr = call.Long(2, flag, false);
    // Bit 2 of Visio's flags asks for read-only: flags of 3 open read-only, flags of 1 do not.
    // PowerPoint above takes any nonzero value, and Word and Excel read their third argument as a
    // boolean.
    readOnly = (flag & 2) != 0;
  }
  if (FAILED(hr)) return hr;
  const std::string host = HostPath(file);
  struct stat info{};
  if (host.empty() || stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return call.Raise(E_FAIL, u"Sorry, we couldn't find your file. Was it moved, renamed, or deleted?");
  // A file already open is the document already open, as the applications answer.
  for (Document* d : documents_) {
    // Compares host paths, so two spellings that map to the same host path find the same document.
    // The read-only wish of the second call has no effect on the document already open.
    if (d->HostFile() != host) continue;
    d->AddRef();
    active_ = d;
    return call.Return(static_cast<IDispatch*>(d));
  }
  std::u16string error;
  auto* document = new Document(hosts_, model_, this, file, host, readOnly);
  if (!document->Load(error)) {
    document->Release();
    return call.Raise(E_FAIL, error);
  }
  // Registered after loading, so that others cannot find a document without content through the
  // table.
  document->Register();
  return Hand(call, document);
}

HRESULT Application::New(Call& call) {
  // Load is not run, so the document has neither word_ nor a file, and Save answers that it has
  // never been saved.
  auto* document = new Document(hosts_, model_, this, std::u16string(), std::string(), false);
  document->Untitled(++untitled_);
  return Hand(call, document);
}

Document* Application::MergeResult(Document* main, const std::string& text) {
  const std::string file = hosts_->scratch + "/merge-" + std::to_string(++untitled_) + ".txt";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // document that names the file exists.
  std::ofstream(file, std::ios::binary) << text;
  auto* result = new Document(hosts_, model_, this, std::u16string(), file, false);
  result->Untitled(untitled_);
  // The first reference goes to the list and none to the caller, unlike in Hand. The returned
  // pointer is borrowed.
  documents_.push_back(result);  // the collection's reference
  active_ = result;
  VARIANT doc, made;
  VariantInit(&doc);
  VariantInit(&made);
  doc.vt = made.vt = VT_DISPATCH;
  doc.pdispVal = static_cast<IDispatch*>(main);
  made.pdispVal = static_cast<IDispatch*>(result);
  // Fired when the result is already listed and active, so a sink that asks for the active
  // document gets the merged one.
  for (const IID& iid : {OFFICE_IID(0x00020A00u), OFFICE_IID(0x00020A01u)}) Fire(iid, 17, {&doc, &made});
  return result;
}

HRESULT Application::Hand(Call& call, Document* document) {
  // The document arrives with the one reference from new. That one goes to the list, and the
  // AddRef below makes the second for the caller.
  documents_.push_back(document);  // the collection's reference
  document->AddRef();
  active_ = document;
  return call.Return(static_cast<IDispatch*>(document));
}

// ---- documents ----

// A data source is a text file: its first line names the fields, every further non-empty line is a
// record. A merge writes the lines of the records in its range into one new document.
struct Document::MergeState {
  Document* document = nullptr;  // no reference: the document forgets the state when it goes
  std::shared_ptr<Kit::Session> session;
  LONG mainType = -1;  // wdNotAMergeDocument
  bool attached = false;
  // Whole lines, not split into fields. Callers number records from 1, so record r is at index r -
  // 1.
  std::vector<std::string> records;
  LONG first = 1;
  LONG last = -16;  // wdDefaultLastRecord: up to the last record
  LONG active = -1;  // wdNoActiveRecord
  IDispatch* source = nullptr;  // the data source object while attached, a reference
  ~MergeState() {
    if (source != nullptr) source->Release();
  }
};

// The name is taken from path_ and not from the parameter, which has been moved from by then. This
// relies on path_ being declared before name_, as members are initialised in the order of their
// declaration.
Document::Document(HostsState* hosts, const Model& model, Application* application, std::u16string path,
                   std::string host, bool readOnly)
    : Object(hosts->session, model.docKind, {model.docIid}, Members(model)),
      hosts_(hosts),
      model_(model),
      application_(application),
      path_(std::move(path)),
      host_(std::move(host)),
      name_(NameOf(path_)),
      readOnly_(readOnly) {
  // One counter for the documents of all applications in the process, atomic because documents can
  // be made on different threads. The first id is 1, and Panes uses the id to name its PDF.
  static std::atomic<LONG> ids{0};
  id_ = ++ids;
  window_ = MakeWindow(model_.windowClass, name_);
  if (model_.host == Host::Word) SetEvents({OFFICE_IID(0x00020A02u)});  // Word's DocumentEvents2
}

Document::~Document() {
  // MailMerge objects may still be held by callers; with the pointer cleared they answer that the
  // object has been deleted.
  if (merge_ != nullptr) merge_->document = nullptr;
  if (inner_ != nullptr) inner_->Release();
  if (window_ != nullptr) DestroyWindow(window_);
}

std::vector<Member> Document::Members(const Model& m) {
  std::vector<Member> members;
  Add(members, m.dName, kGet, 0);
  Add(members, m.dPath, kGet, 0);
  Add(members, m.dFullName, kGet, 0);
  Add(members, m.dApplication, kGet, 0);
  Add(members, m.dSaved, kGetPut, 0);
  Add(members, m.dSave, kMethod, 0);
  Add(members, m.dSaveAs, kMethod, m.saveAsDeclared);
  Add(members, m.dClose, kMethod, m.closeDeclared);
  Add(members, m.dActivate, kMethod, 0, m.dActivate != 0);
  Add(members, m.dExport, kMethod, m.exportDeclared);
  Add(members, m.dProtected, kGet, 0, m.dProtected != 0);
  Add(members, m.dFormat, kGet, 0, m.dFormat != 0);
  Add(members, m.dWindow, kGet, 0, m.dWindow != 0);
  Add(members, 0x22, kGet, 0, m.host == Host::Word);              // Windows
  Add(members, 0x1B, kGet, 0, m.host == Host::Word);              // MailMerge
  Add(members, 0x7F1, kGet, 0, m.host == Host::PowerPoint);       // PrintOptions
  Add(members, 0x600200C5, kGet, 0, m.host == Host::Visio);       // ID
  return members;
}

// Registered from the hosts' thread whichever thread opened the document: the table hands the
// document to other threads as a proxy carried there.
void Document::Register() {
  // Does nothing for an untitled document or one already registered. After a change of path_ the
  // old entry must therefore be revoked first, or the new name would not be entered.
  if (path_.empty() || cookie_ != 0) return;
  hosts_->onHostsThread([this] {
    IRunningObjectTable* table = nullptr;
    if (FAILED(GetRunningObjectTable(0, &table)) || table == nullptr) return;
    IMoniker* moniker = nullptr;
    if (SUCCEEDED(CreateFileMoniker(path_.c_str(), &moniker)) && moniker != nullptr) {
      // The flag makes the table hold a strong reference, so the document stays alive until it is
      // revoked, even if all callers let go. If the registration fails, cookie_ stays 0 and the
      // document just cannot be found by name.
      table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, static_cast<IDispatch*>(this), moniker, &cookie_);
      moniker->Release();
    }
    table->Release();
  });
}

void Document::Unregister() {
  if (cookie_ == 0) return;
  // The cookie is cleared before the revoke, so a second call made meanwhile returns at once.
  // Revoke gives up the table's reference, and the caller must be sure of another one: Close still
  // has the list's.
  const DWORD cookie = cookie_;
  cookie_ = 0;
  IRunningObjectTable* table = nullptr;
  if (FAILED(GetRunningObjectTable(0, &table)) || table == nullptr) return;
  table->Revoke(cookie);
  table->Release();
}

bool Document::CompareOf(Document* revised, unsigned n, std::u16string& error) {
  Untitled(n);
  format_ = revised->format_;
  std::string reason;
  // Writes the revised document out as it is now, with changes not yet saved, and the new document
  // opens that file as its own content. path_ and host_ stay empty, so the comparison has to be
  // saved under a name first.
  const std::string source = revised->Current(error);
  if (source.empty()) return false;
  word_ = WordDocumentStandIn::Open(source, reason);
  if (word_ == nullptr) {
    error = Kit::Utf16(reason);
    return false;
  }
  inner_ = word_->Document();
  return true;
}

namespace {
// Keeps a copy of the pair, so clearing the ranges later does not change a range object already
// handed out.
IDispatch* RangeObject(std::shared_ptr<Kit::Session> session, std::pair<LONG, LONG> range) {
  return new Simple(std::move(session), "PowerPoint.PrintRange", {}, {{0x7D1, kGet, 0}, {0x7D2, kGet, 0}},
                    [range](Call& c) { return c.Return(c.Id() == 0x7D1 ? range.first : range.second); });
}
}  // namespace

HRESULT Document::PrintOptions(Call& call) {
  // The closures share the vector itself and not the document. A range added through the
  // collection is thus seen by Export, and the collection keeps working after the document has
  // gone.
  auto ranges = ranges_;
  auto session = session_;
  return call.Return(static_cast<IDispatch*>(new Simple(
      session_, "PowerPoint.PrintOptions", {}, {{0x7DC, kGet, 0}}, [ranges, session](Call& c) -> HRESULT {
        return c.Return(static_cast<IDispatch*>(new Kit::Collection(
            session, "PowerPoint.PrintRanges", {}, 0xB, 0x0,
            [ranges, session] {
              std::vector<IDispatch*> out;
              for (const auto& r : *ranges) out.push_back(RangeObject(session, r));
              return out;
            },
            nullptr, {{0x7D1, kMethod, 2}, {0x7D3, kMethod, 0}},
            [ranges, session](Call& m) -> HRESULT {
              if (m.Id() == 0x7D3) {
                ranges->clear();
                return S_OK;
              }
              LONG from = 0, to = 0;
              HRESULT hr = m.Long(1, from);
              if (SUCCEEDED(hr)) hr = m.Long(2, to);
              if (FAILED(hr)) return hr;
              // Kept as given, without a check of order or page count. Export with range type 4
              // uses the first entry.
              ranges->emplace_back(from, to);
              return m.Return(RangeObject(session, ranges->back()));
            })));
      })));
}

// Word's windows (one), its panes (one) and their pages: the pages of the document's PDF, each
// pictured from its text when asked.
IDispatch* Document::Panes() {
  std::u16string error;
  const std::string source = Current(error);
  const std::string pdf = hosts_->scratch + "/pages-" + std::to_string(id_) + ".pdf";
  std::vector<std::string> texts;
  // The pages are a snapshot made now: later edits show after Panes is asked for again, which
  // writes the same PDF name anew. If the export fails, the reason is dropped and the pane has no
  // pages.
  if (!source.empty() && ExportPdf(hosts_->scratch, source, pdf, 0, 0, error)) texts = PdfPageTexts(pdf);
  auto session = session_;
  auto pages = std::make_shared<std::vector<std::string>>(std::move(texts));
  auto* pane = new Simple(session_, "Word.Pane", {}, {{0x13, kGet, 0}}, [session, pages](Call& c) -> HRESULT {
    return c.Return(static_cast<IDispatch*>(new Kit::Collection(session, "Word.Pages", {}, 0x2, 0x0, [session, pages] {
      std::vector<IDispatch*> out;
      for (const std::string& text : *pages)
        out.push_back(new Simple(session, "Word.Page", {}, {{0x8, kGet, 0}}, [text](Call& p) -> HRESULT {
          const std::vector<unsigned char> bytes = PagePicture(text);
          if (bytes.empty()) return p.Raise(E_FAIL, u"The page could not be pictured.");
          SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
          if (array == nullptr) return E_OUTOFMEMORY;
          void* data = nullptr;
          SafeArrayAccessData(array, &data);
          std::memcpy(data, bytes.data(), bytes.size());
          SafeArrayUnaccessData(array);
          // Writes the array into the result directly. The old value is cleared first, and the
          // array then belongs to the result, so it is not destroyed here.
          VARIANT* result = p.Result();
          VariantClear(result);
          result->vt = VT_ARRAY | VT_UI1;
          result->parray = array;
          return S_OK;
        }));
      return out;
    })));
  });
  auto held = std::make_shared<Refs>(std::vector<IDispatch*>{pane});
  return new Kit::Collection(session_, "Word.Panes", {}, 0x2, 0x0, [held] { return held->List(); });
}

IDispatch* Document::WindowObject() {
  if (model_.host != Host::Word) return new Window(hosts_, model_, window_, name_);
  Document* self = this;
  // The closure needs the document after this call has returned. The reference added here is owned
  // by the shared_ptr below, whose deleter releases it, so a Word window keeps its document alive.
  AddRef();
  auto me = std::shared_ptr<Document>(self, [](Document* d) { d->Release(); });
  return new Window(hosts_, model_, window_, name_, [me] { return me->Panes(); });
}

HRESULT Document::Windows(Call& call) {
  IDispatch* window = WindowObject();
  auto held = std::make_shared<Refs>(std::vector<IDispatch*>{window});
  return call.Return(
      static_cast<IDispatch*>(new Kit::Collection(session_, "Word.Windows", {}, 0x2, 0x0, [held] { return held->List(); })));
}

// ---- Word's mail merge ----

HRESULT Document::MailMerge(Call& call) {
  if (merge_ == nullptr) {
    merge_ = std::make_shared<MergeState>();
    merge_->document = this;
    merge_->session = session_;
  }
  std::shared_ptr<MergeState> merge = merge_;
  return call.Return(static_cast<IDispatch*>(new Simple(
      session_, "Word.MailMerge", {}, {{0x1, Kit::kGetPut, 0}, {0x4, kGet, 0}, {0x69, kMethod, 1}, {0x70, kMethod, 16}},
      [merge](Call& c) { return ServeMailMerge(merge, c); })));
}

HRESULT Document::ServeMailMerge(const std::shared_ptr<MergeState>& merge, Call& call) {
  Document* document = merge->document;
  // Three ways for the document to be out of use: destroyed, closed, or left without its
  // application. The order matters, as the later tests read through the pointer.
  if (document == nullptr || document->closed_ || document->application_ == nullptr)
    return call.Raise(E_FAIL, u"The object has been deleted.");
  switch (call.Id()) {
    case 0x1:  // MainDocumentType
      if (!call.IsPut()) return call.Return(merge->mainType);
      {
        LONG type = 0;
        const HRESULT hr = call.PutLong(type);
        if (FAILED(hr)) return hr;
        merge->mainType = type;
        if (type == -1) {  // a normal document again: the data source is let go
          merge->attached = false;
          merge->records.clear();
          merge->active = -1;
          if (merge->source != nullptr) merge->source->Release();
          merge->source = nullptr;
        }
        return S_OK;
      }
    case 0x4:  // DataSource: Nothing while none is attached
      // The state keeps its own reference, so the caller's is added; the null of no source goes
      // out as it is.
      if (merge->source != nullptr) merge->source->AddRef();
      return call.Return(merge->source);
    case 0x70: {  // OpenDataSource(Name, Format, ...)
      std::u16string name;
      HRESULT hr = call.Text(1, name);
      if (FAILED(hr)) return hr;
      LONG format = 0;
      hr = call.Long(2, format, false);
      if (FAILED(hr)) return hr;
      const std::string host = HostPath(name);
      std::ifstream in(host, std::ios::binary);
      if (host.empty() || !in) return call.Raise(E_FAIL, u"Word could not open the data source.");
      std::vector<std::string> records;
      std::string line;
      bool header = true;
      while (std::getline(in, line)) {
        // The file is read in binary mode, so lines ending in CR LF still carry the CR. With the
        // lines "Name", "Ann", an empty one and "Bob", the first is skipped as header and the
        // records are Ann and Bob.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (header) {
          header = false;
          continue;
        }
        if (!line.empty()) records.push_back(line);
      }
      // Replaced only after the file has been read, so a source that cannot be opened leaves the
      // earlier one in place. The range and the active record start over with the new records.
      merge->records = std::move(records);
      merge->attached = true;
      merge->first = 1;
      merge->last = -16;
      merge->active = merge->records.empty() ? -1 : 1;
      if (merge->mainType == -1) merge->mainType = 0;  // wdFormLetters
      // The object is made once and kept for later sources, because it reads the records through
      // the state. A reference a caller already holds thus shows the new source as well.
      if (merge->source == nullptr) {
        // The state holds the data source: the data source only looks the state up.
        std::weak_ptr<MergeState> state = merge;
        merge->source = new Simple(merge->session, "Word.MailMergeDataSource", {},
                                   {{0x7, Kit::kGetPut, 0}, {0x8, Kit::kGetPut, 0}, {0x9, Kit::kGetPut, 0}},
                                   [state](Call& c) {
                                     const std::shared_ptr<MergeState> held = state.lock();
                                     if (held == nullptr) return c.Raise(E_FAIL, u"The object has been deleted.");
                                     return ServeDataSource(held, c);
                                   });
      }
      return S_OK;
    }
    default: {  // Execute(Pause): the records of the range into one new document
      if (merge->mainType == -1 || !merge->attached)
        return call.Raise(E_FAIL, u"This method or property is not available because the document is not a mail merge main document.");
      const LONG count = static_cast<LONG>(merge->records.size());
      const LONG from = merge->first < 1 ? 1 : merge->first;
      // With 5 records, first 2 and last -16 give 2 to 5, and last 9 is cut to 5. First 4 with
      // last 3 leaves nothing and raises the error below. The limits keep the index r - 1 within
      // the records.
      const LONG to = merge->last == -16 || merge->last > count ? count : merge->last;
      if (count == 0 || from > to)
        return call.Raise(E_FAIL, u"Word could not merge the main document with the data source because the data records "
                                  u"were empty or no data records matched your query options.");
      std::string text;
      for (LONG r = from; r <= to; ++r) text += merge->records[static_cast<size_t>(r - 1)] + "\n";
      document->application_->MergeResult(document, text);
      return S_OK;
    }
  }
}

HRESULT Document::ServeDataSource(const std::shared_ptr<MergeState>& merge, Call& call) {
  if (!merge->attached) return call.Raise(E_FAIL, u"The data source is no longer attached.");
  // 0x7 is the active record, 0x8 the first and 0x9, the one id left in the list, the last.
  LONG* field = call.Id() == 0x7 ? &merge->active : call.Id() == 0x8 ? &merge->first : &merge->last;
  if (!call.IsPut()) return call.Return(*field);
  LONG value = 0;
  const HRESULT hr = call.PutLong(value);
  if (FAILED(hr)) return hr;
  // First and last are stored unchecked, since Execute limits them to the records there are. Only
  // the active record is checked at once.
  if (call.Id() != 0x7) {
    *field = value;
    return S_OK;
  }
  const LONG count = static_cast<LONG>(merge->records.size());
  // The special values are translated before the range check, which would refuse them as negative.
  // With 5 records, -7 becomes 5 and -6 becomes 1, while a value such as -2 is refused.
  if (value == -7 || value == -5) value = count;  // the last record (of the data source)
  else if (value == -6 || value == -4) value = 1;  // the first
  // With no records there is nothing to select: any value succeeds and the active record is
  // reported as -1.
  if (count == 0) {
    merge->active = -1;
    return S_OK;
  }
  if (value < 1 || value > count) return call.Raise(E_INVALIDARG, u"The requested record does not exist.");
  merge->active = value;
  return S_OK;
}

bool Document::Load(std::u16string& error) {
  const std::string ext = LowerExtension(path_);
  // Only docx and docm are opened for their content below. For other files the format is noted and
  // the load succeeds, as their content is used from the file when it is needed.
  format_ = FormatOf(ext);
  if (model_.host == Host::Word && (ext == "docx" || ext == "docm")) {
    std::string reason;
    word_ = WordDocumentStandIn::Open(host_, reason);
    if (word_ == nullptr) {
      error = u"Word found unreadable content in " + name_ + u".";
      return false;
    }
    inner_ = word_->Document();
  }
  return true;
}

// The number depends on the host as well as the extension: 1 is ppt in PowerPoint and vsdx in
// Visio. An extension not in the table gives 0, which is also Word's number for doc.
LONG Document::FormatOf(const std::string& ext) const {
  struct Pair {
    Host host;
    const char* ext;
    LONG format;
  };
  static const Pair kFormats[] = {{Host::Word, "docx", 12},      {Host::Word, "doc", 0},        {Host::Word, "docm", 13},
                                  {Host::Excel, "xlsx", 51},     {Host::Excel, "xls", 56},      {Host::Excel, "xlsm", 52},
                                  {Host::PowerPoint, "pptx", 24}, {Host::PowerPoint, "ppt", 1}, {Host::PowerPoint, "pptm", 25},
                                  {Host::Visio, "vsdx", 1},      {Host::Visio, "vsd", -1},      {Host::Visio, "vsdm", -2}};
  for (const Pair& p : kFormats)
    if (p.host == model_.host && ext == p.ext) return p.format;
  return 0;
}

void Document::Close() {
  if (closed_) return;
  // Set before the event, so a sink that closes the document again returns at the check above.
  closed_ = true;
  // Word tells the document's own sinks that it closes (Close, 6).
  if (model_.host == Host::Word) FireAll(6, {});
  Unregister();
  // Closed releases the list's reference, which may be the last one and destroy this object. The
  // pointer is therefore copied and cleared first, and nothing of the document may be used after
  // that call.
  Application* application = application_;
  application_ = nullptr;
  if (application != nullptr) application->Closed(this);
}

HRESULT Document::Serve(Call& call) {
  if (closed_ || application_ == nullptr) return call.Raise(E_FAIL, u"The object has been deleted.");
  const DISPID id = call.Id();
  // Members of the model first; the Word document's own (custom XML, content controls) after.
  if (id == model_.dClose) {
    if (application_->BeforeClose(this)) return call.Raise(E_FAIL, u"Command failed");
    Close();
    return S_OK;
  }
  if (id == model_.dName && call.IsGet()) return call.Return(name_);
  if (id == model_.dPath && call.IsGet()) return call.Return(DirectoryOf(path_));
  // An untitled document has no path, so its full name is the name alone, such as Document1.
  if (id == model_.dFullName && call.IsGet()) return call.Return(path_.empty() ? name_ : path_);
  if (id == model_.dApplication && call.IsGet()) {
    application_->AddRef();
    return call.Return(static_cast<IDispatch*>(application_));
  }
  if (id == model_.dSaved) {
    if (call.IsPut()) {
      if (model_.savedIsLong) {
        LONG v = 0;
        const HRESULT hr = call.PutLong(v);
        if (SUCCEEDED(hr)) saved_ = v != 0;
        return hr;
      }
      return call.PutBool(saved_);
    }
    return model_.savedIsLong ? call.Return(static_cast<LONG>(saved_ ? -1 : 0)) : call.ReturnBool(saved_);
  }
  if (id == model_.dSave) {
    if (host_.empty()) return call.Raise(E_FAIL, u"This document has never been saved.");
    if (readOnly_) return call.Raise(E_FAIL, u"This file is read-only.");
    // The sinks see the document before it is written, and what they change in it is saved with it.
    if (application_->BeforeSave(this)) return call.Raise(E_FAIL, u"Command failed");
    // A sink may have closed the document or quit the application during the event. Without this
    // second look the file of a closed document would be written.
    if (closed_ || application_ == nullptr) return call.Raise(E_FAIL, u"The object has been deleted.");
    std::u16string error;
    if (!Write(host_, format_, error)) return call.Raise(E_FAIL, error);
    saved_ = true;
    return S_OK;
  }
  if (id == model_.dSaveAs) {
    std::u16string path;
    HRESULT hr = call.Text(1, path);
    if (FAILED(hr)) return hr;
    // The extension chooses the format unless the second argument names one: a.docx alone gives 12
    // in Word, and a.docx with 17 is written as PDF.
    LONG format = FormatOf(LowerExtension(path));
    if (call.Has(2)) {
      hr = call.Long(2, format);
      if (FAILED(hr)) return hr;
    }
    const std::string host = HostPath(path);
    if (host.empty()) return call.Raise(E_FAIL, u"The file name or path is not valid.");
    std::u16string error;
    // On failure the document keeps its old name, file and format, since they change only after
    // the write has succeeded.
    if (!Write(host, format, error)) return call.Raise(E_FAIL, error);
    // The document is now the file saved to, unless that was an export.
    if (format != model_.pdfFormat) {
      // The old entry goes before path_ changes, and the Register at the end enters the new name.
      // Register would do nothing while a cookie is set.
      Unregister();
      path_ = path;
      host_ = host;
      name_ = NameOf(path);
      format_ = format;
      readOnly_ = false;
      saved_ = true;
      Register();
    }
    return S_OK;
  }
  if (model_.dActivate != 0 && id == model_.dActivate) {
    application_->Activate(this);
    return S_OK;
  }
  if (id == model_.dExport) return Export(call);
  if (model_.dProtected != 0 && id == model_.dProtected) return call.ReturnBool(hosts_->IsProtected(host_));
  if (model_.dFormat != 0 && id == model_.dFormat) return call.Return(format_);
  if (model_.dWindow != 0 && id == model_.dWindow) {
    auto* window = new Window(hosts_, model_, window_, name_);
    if (model_.host != Host::PowerPoint) return call.Return(static_cast<IDispatch*>(window));
    // PowerPoint's Windows: a collection of the presentation's one window.
    auto held = std::make_shared<Refs>(std::vector<IDispatch*>{window});
    return call.Return(static_cast<IDispatch*>(
        new Kit::Collection(session_, "PowerPoint.DocumentWindows", {}, 0xB, 0x0, [held] { return held->List(); })));
  }
  if (model_.host == Host::Word && id == 0x22) return Windows(call);
  if (model_.host == Host::Word && id == 0x1B) return MailMerge(call);
  if (model_.host == Host::PowerPoint && id == 0x7F1) return PrintOptions(call);
  if (model_.host == Host::Visio && id == 0x600200C5) return call.Return(id_);
  return DISP_E_MEMBERNOTFOUND;
}

// Gives a file to read from, or an empty string with error set. Without word_ it is the document's
// own file, so callers must not write to or delete the result. With word_ it is a copy in the
// scratch directory, which the next call for a document of the same name overwrites.
std::string Document::Current(std::u16string& error) {
  if (word_ == nullptr) {
    if (host_.empty()) error = u"This document has never been saved.";
    return host_;
  }
  const std::string held = hosts_->scratch + "/held/" + Kit::Utf8(name_.empty() ? u"Document.docx" : name_);
  // The directory exists from the second call on and mkdir then fails, which is expected. If it
  // cannot be made at all, the SaveAs below reports it.
  mkdir((hosts_->scratch + "/held").c_str(), 0700);
  std::string reason;
  if (!word_->SaveAs(held, reason)) {
    error = Kit::Utf16(reason);
    return std::string();
  }
  return held;
}

bool Document::Write(const std::string& target, LONG format, std::u16string& error) {
  if (format == model_.pdfFormat) {
    // When this answers true, the export counts as done and nothing is rendered.
    if (hosts_->TakeEmptyExport(target)) return true;
    return ExportPdf(hosts_->scratch, Current(error), target, 0, 0, error);
  }
  // Native formats need no conversion: Word content is written from word_ and other files are
  // copied. An xls opened as 56 and saved as 56 is copied, while an xlsx saved as 56 goes to the
  // converter.
  const bool native = format == format_ || (model_.host == Host::Word && (format == 12 || format == 16 || format == 13)) ||
                      (model_.host == Host::Excel && (format == 51 || format == 52)) ||
                      (model_.host == Host::PowerPoint && (format == 24 || format == 25)) || model_.host == Host::Visio;
  if (native) {
    if (word_ != nullptr) {
      std::string reason;
      if (!word_->SaveAs(target, reason)) {
        error = Kit::Utf16(reason);
        return false;
      }
      return true;
    }
    if (host_.empty()) {
      error = u"An empty document is not written by this stand-in.";
      return false;
    }
    if (!CopyFile(host_, target)) {
      error = u"The file could not be written.";
      return false;
    }
    return true;
  }
  // Picks the converter's target type from the format number: 6 in Word gives rtf and 56 in Excel
  // gives xls, and numbers not named here end at the OpenDocument type. The last branch is
  // PowerPoint's, as Visio's formats were all taken as native above.
  const char* ext = model_.host == Host::Word ? (format == 0 ? "doc" : format == 6 ? "rtf" : format == 2 ? "txt" : "odt")
                    : model_.host == Host::Excel ? (format == 56 ? "xls" : "ods")
                                                 : (format == 1 ? "ppt" : "odp");
  const std::string source = Current(error);
  if (source.empty()) return false;
  return ConvertTo(hosts_->scratch, source, target, ext, error);
}

// The export members of the four models: the file and the page range from their own positions.
HRESULT Document::Export(Call& call) {
  std::u16string file;
  // First 1 with last 0 stands for the whole document, and these values stay when the caller gives
  // no range.
  LONG first = 1, last = 0, range = 0, type = 0;
  HRESULT hr = S_OK;
  switch (model_.host) {
    case Host::Word:  // 1 file, 2 format (17 PDF), 5 range (0 all, 3 from-to), 6 from, 7 to
      if (FAILED(hr = call.Text(1, file)) || FAILED(hr = call.Long(2, type)) || FAILED(hr = call.Long(5, range, false)) ||
          FAILED(hr = call.Long(6, first, false)) || FAILED(hr = call.Long(7, last, false)))
        return hr;
      if (type != 17) return call.Raise(E_INVALIDARG, u"This format is not exported.");
      // From and to count only with range type 3: a call with range 0, from 2 and to 4 exports all
      // pages.
      if (range != 3) first = 1, last = 0;
      break;
    case Host::Excel:  // 1 type (0 PDF), 2 file, 6 from, 7 to
      if (FAILED(hr = call.Long(1, type)) || FAILED(hr = call.Text(2, file)) || FAILED(hr = call.Long(6, first, false)) ||
          FAILED(hr = call.Long(7, last, false)))
        return hr;
      if (type != 0) return call.Raise(E_INVALIDARG, u"This format is not exported.");
      break;
    case Host::PowerPoint:  // 1 file, 2 type (2 PDF), 9 range type (4: the print options' first range)
      if (FAILED(hr = call.Text(1, file)) || FAILED(hr = call.Long(2, type)) || FAILED(hr = call.Long(9, range, false)))
        return hr;
      if (type != 2) return call.Raise(E_INVALIDARG, u"This format is not exported.");
      // After a range of 2 to 3 was added to the print options, type 4 exports pages 2 to 3. With
      // no range added it exports the whole presentation.
      if (range == 4 && !ranges_->empty()) first = ranges_->front().first, last = ranges_->front().second;
      break;
    case Host::Visio:  // 1 type (1 PDF), 2 file, 4 range (0 all, 1 from-to), 5 from, 6 to
      if (FAILED(hr = call.Long(1, type)) || FAILED(hr = call.Text(2, file)) || FAILED(hr = call.Long(4, range, false)) ||
          FAILED(hr = call.Long(5, first, false)) || FAILED(hr = call.Long(6, last, false)))
        return hr;
      if (type != 1) return call.Raise(E_INVALIDARG, u"This format is not exported.");
      if (range != 1) first = 1, last = 0;
      break;
    default:
      break;
  }
  const std::string target = HostPath(file);
  if (target.empty()) return call.Raise(E_FAIL, u"The file name or path is not valid.");
  std::u16string error;
  // Asked before Current, so the document is not written out when there is nothing to render. An
  // export changes neither the document's name nor its saved state.
  if (hosts_->TakeEmptyExport(target)) return S_OK;
  const std::string source = Current(error);
  if (source.empty() || !ExportPdf(hosts_->scratch, source, target, first, last, error)) return call.Raise(E_FAIL, error);
  return S_OK;
}

}  // namespace

// The object comes with one reference, which belongs to the caller.
IDispatch* MakeOfficeApplication(HostsState* hosts, Host host) { return new Application(hosts, ModelOf(host)); }

}  // namespace QivPlat::Office
