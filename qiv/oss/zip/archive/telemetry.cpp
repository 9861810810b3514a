/*
 * Reports the start and end of the library's operations to the CallAPM runtime, under one module
 * that carries the event table. A TelemetryScope constructor asks Begin whether a context is
 * active at its level, and the first yes also registers the module if nothing has done so yet. The
 * constructor then sends the start (phase 1) and sets reported_, without which neither EndWith nor
 * the destructor sends an end (phase 2). KeepLastError guards the reporting code, so an operation
 * can open a scope between a failing call and its reading of the last error.
 */
#include "qiv/oss/zip/archive/telemetry.h"

#include <cxxabi.h>

#include <new>

// Its address names the shared object this code is linked into, so the handler given to
// __cxa_atexit also runs when that object is unloaded, not only at process exit.
extern "C" void* __dso_handle;

namespace QivOssZip {

namespace {

// Registered in this order; 412 and 424 share a name and differ in their parameters.
const TelemetryEventDef kEvents[] = {
    {101, "BZip::Compress", nullptr},
    {102, "BZip::Decompress", nullptr},
    {201, "ContSigDiff::GetSignature", "oldfile;sigfile"},
    {202, "ContSigDiff::GetSignatureStream", nullptr},
    {203, "ContSigDiff::GetDelta", "newfile;sigfile;deltafile"},
    {204, "ContSigDiff::GetDeltaStream", nullptr},
    {205, "ContSigDiff::Patch", "oldfile;deltafile;newfile"},
    {206, "ContSigDiff::PatchToStream", nullptr},
    {207, "ContDiff::Diff", "newfile;oldfile;deltafile"},
    {208, "ContDiff::Patch", "oldfile;deltafile;newfile"},
    {301, "Deflate::Compress", nullptr},
    {302, "Deflate::Decompress", nullptr},
    {401, "DocPackage::ReadXml", nullptr},
    {402, "DocRels::Init", "name"},
    {403, "DocNode::Init", "name"},
    {404, "DocPackage::Init", "package"},
    {405, "DocPackage::Load", "package"},
    {406, "DocPackage::Match", "package"},
    {407, "DocPackage::Identify", "package"},
    {408, "DocPackage::IsZIP", "package"},
    {409, "DocPackage::MakeTemp", "package"},
    {410, "DocPackage::Update", "package"},
    {411, "DocPackage::GetContent", "package;name"},
    {412, "DocPackage::SetContent", "package;name"},
    {424, "DocPackage::SetContent", "numcontents"},
    {413, "DocPackage::CreateLegacyDataStore", "package"},
    {414, "DocPackage::CreateDataStore", "package;id;schema"},
    {415, "DocPackage::AddDataStoreReference", "package"},
    {416, "DocPackage::GetOfficeDocument", "package"},
    {425, "DocPackage::GetRelated", "package"},
    {417, "DocPackage::GetLegacyDataStore", "package"},
    {422, "DocPackage::GetMetaDataStore", "package"},
    {418, "DocPackage::GetDataStore", "package;id;schema"},
    {419, "DocPackage::ScanDataStore", "package"},
    {420, "DocPackage::SetDataStore", "package"},
    {421, "DocPackage::GetProperties", "package"},
    {423, "DocPackage::ProcessDocument", nullptr},
    {431, "DocPackageUpdateHandler::CreateFile", "name"},
    {432, "DocPackageUpdateHandler::AddContentType", "name;type"},
    {433, "DocPackageUpdateHandler::AddRelation", "filename;name;type"},
    {501, "ZIPArchive::GetContent", "archive"},
    {502, "ZIPArchive::GetContentInfo", "archive"},
    {503, "ZIPArchive::Extract", "archive;writedir"},
    {504, "ZIPArchive::ExtractContent", "archive;name"},
    {505, "ZIPArchive::ExtractFile", "archive;writedir;file"},
    {506, "ZIPArchive::ExtractFilesOnly", "archive;dir"},
    {507, "ZIPArchive::Create", "archive"},
    {508, "ZIPArchive::Compress", "archive;readdir"},
    {509, "ZIPArchive::Append", "archive;name;item"},
    {510, "ZIPArchive::Delete", "archive;name"},
    {511, "ZIPArchive::Open", "archive"},
    {512, "ZIPArchive::Close", "archive"},
    {513, "ZIPArchive::DetectFormat", "archive;format"},
    {601, "ZIP::Compress", nullptr},
    {602, "ZIP::Decompress", nullptr},
};

void UnregisterAtExit(void* module) {
  auto* record = static_cast<TelemetryModule*>(module);
  // The record is unregistered but not freed, so a scope that ends later can still ask
  // IsRegistered and stay silent.
  if (record->IsRegistered()) record->Unregister();
}

// Lives to the end of the process (events may still come while statics go down); unregistered by an
// exit handler, as the base library's modules are.
TelemetryModule& MakeModule() {
  auto* module = new (std::nothrow)
      TelemetryModule("Quendrix Compression Library", kEvents, static_cast<unsigned>(sizeof(kEvents) / sizeof(kEvents[0])));
  // The exit handler must be in place before the module is handed out. When either step fails,
  // callers get a static module built without name or table, so they still have an object to ask.
  if (module == nullptr || abi::__cxa_atexit(&UnregisterAtExit, module, &__dso_handle) != 0) {
    if (module != nullptr) module->Unregister();
    static TelemetryModule unregistered;
    return unregistered;
  }
  return *module;
}

const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Reporting never changes what an operation leaves in the thread's last error.
struct KeepLastError {
  // Declare it before the calls it covers: locals are destroyed in reverse order, so the saved
  // value is put back last, on early returns too.
  KeepLastError() : error(GetLastError()) {}
  ~KeepLastError() { SetLastError(error); }
  DWORD error;
};

}  // namespace

TelemetryModule& GetQIVZIPTelemetryModule() {
  static TelemetryModule& module = MakeModule();
  return module;
}

bool TelemetryScope::Begin() {
  KeepLastError keep;
  // Without an active context the call costs this one question and reports nothing, not even the end.
  if (!CallAPMHasActiveContext(level_)) return false;
  return GetQIVZIPTelemetryModule().IsRegistered();
}

TelemetryScope::TelemetryScope(unsigned event, int level) : event_(event), level_(level) {
  if (!Begin()) return;
  KeepLastError keep;
  const TelemetryModule& module = GetQIVZIPTelemetryModule();
  CallAPMEvent(module.GetId(), event_, level_, 1);
  // Set only once the start has gone out. A scope that returned early sends no end, even if a
  // context becomes active meanwhile.
  reported_ = true;
}

TelemetryScope::TelemetryScope(unsigned event, int level, const char* text) : event_(event), level_(level) {
  if (!Begin()) return;
  KeepLastError keep;
  const TelemetryModule& module = GetQIVZIPTelemetryModule();
  CallAPMEventStr(module.GetId(), event_, level_, 1, Text(text));
  reported_ = true;
}

// count, not a null pointer, decides how many texts go out: with 3 a null third is sent as the
// empty text, with the default 2 a third is ignored.
TelemetryScope::TelemetryScope(unsigned event, int level, const char* first, const char* second, const char* third,
                               unsigned count)
    : event_(event), level_(level) {
  if (!Begin()) return;
  KeepLastError keep;
  const TelemetryModule& module = GetQIVZIPTelemetryModule();
  APMParamList list = CallAPMParamInit();
  CallAPMParamAddString(list, Text(first));
  if (count >= 2) CallAPMParamAddString(list, Text(second));
  if (count >= 3) CallAPMParamAddString(list, Text(third));
  CallAPMEventParam(module.GetId(), event_, level_, 1, list);
  CallAPMParamFree(list);
  reported_ = true;
}

// The unnamed last parameter is not read; it only sets this overload apart from the one that takes
// a text.
TelemetryScope::TelemetryScope(unsigned event, int level, long long value, int) : event_(event), level_(level) {
  if (!Begin()) return;
  KeepLastError keep;
  const TelemetryModule& module = GetQIVZIPTelemetryModule();
  const int types[1] = {2};
  const int64_t values[1] = {value};
  // The two ones are the phase and the number of arguments; the last argument is the size of the
  // values in bytes, 8 for the single integer.
  CallAPMEventArgs(module.GetId(), event_, level_, 1, 1, types, values, sizeof(values));
  reported_ = true;
}

void TelemetryScope::EndWith(const char* first, const char* second) {
  if (!reported_ || ended_) return;
  // Marked before the module is checked, so the destructor sends no second end even when this one
  // is dropped, and a repeated call does nothing.
  ended_ = true;
  KeepLastError keep;
  const TelemetryModule& module = GetQIVZIPTelemetryModule();
  if (!module.IsRegistered()) return;
  APMParamList list = CallAPMParamInit();
  CallAPMParamAddString(list, Text(first));
  CallAPMParamAddString(list, Text(second));
  CallAPMEventParam(module.GetId(), event_, level_, 2, list);
  CallAPMParamFree(list);
}

// The active context is not asked again: a reported start gets its end even if the level has gone
// inactive since.
TelemetryScope::~TelemetryScope() {
  if (!reported_ || ended_) return;
  KeepLastError keep;
  const TelemetryModule& module = GetQIVZIPTelemetryModule();
  if (module.IsRegistered()) CallAPMEvent(module.GetId(), event_, level_, 2);
}

}  // namespace QivOssZip
