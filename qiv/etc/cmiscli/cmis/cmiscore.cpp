#include "qiv/etc/cmiscli/cmis/cmiscore.h"

#include <cstring>

#include "qiv/etc/davcli/sax/trace_internal.h"
#include "qiv/gui/base/strings/iterators.h"

namespace QivCmisCli {

namespace {

bool Matches(const AnsiStr& uri, const AnsiStr& localName, const char* ns, const char* name) {
  return std::strcmp(uri.GetStr(), ns) == 0 && std::strcmp(localName.GetStr(), name) == 0;
}

// The words of a name (split at white space) that can clash: those of at least 3 bytes, upper-cased.
template <class Visit>
bool AnyLongWord(const AnsiStr& text, Visit visit) {
  QivGuiBase::SliceIterator words(text, AnsiStr());
  while (words.ToNext()) {
    AnsiStr word = words.GetSlice();
    if (word.GetLen() < 3) continue;
    word.ToUpper();
    if (visit(word)) return true;
  }
  return false;
}

}  // namespace

// ---- AppServiceHandler ----

AppServiceHandler::AppServiceHandler(const char* tag) : tag_(tag) {}

AppServiceHandler::~AppServiceHandler() { ReleaseWorkspace(); }

void AppServiceHandler::ReleaseWorkspace() {
  if (workspace_ != nullptr) {
    IQIVSaxContentHandler* held = workspace_;
    workspace_ = nullptr;
    held->Release();
  }
}

HRESULT AppServiceHandler::StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                                        IQIVSaxAttributes* attributes) {
  ++depth_;
  if (depth_ == 1) {
    if (Matches(uri, localName, kAtomPubNamespace, "service")) inService_ = true;
  } else if (depth_ == 2) {
    if (inService_ && Matches(uri, localName, kAtomPubNamespace, "workspace")) {
      inWorkspace_ = true;
      ReleaseWorkspace();
      WorkspaceStart(&workspace_);
    }
  } else if (inWorkspace_ && workspace_ != nullptr) {
    workspace_->StartElement(uri, localName, qName, attributes);
  }
  return S_OK;
}

HRESULT AppServiceHandler::EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) {
  if (depth_ == 1) {
    if (Matches(uri, localName, kAtomPubNamespace, "service")) inService_ = false;
    ClearData(nullptr);
  } else if (depth_ == 2) {
    if (inService_ && Matches(uri, localName, kAtomPubNamespace, "workspace")) {
      inWorkspace_ = false;
      WorkspaceDone(workspace_);
      ReleaseWorkspace();
    }
    ClearData(nullptr);
  } else if (depth_ >= 3 && inWorkspace_ && workspace_ != nullptr) {
    workspace_->EndElement(uri, localName, qName);
  } else {
    ClearData(nullptr);
  }
  --depth_;
  return S_OK;
}

HRESULT AppServiceHandler::Characters(const AnsiSubStr& text) {
  if (workspace_ != nullptr) return workspace_->Characters(text);
  return SaxContentHandler::Characters(text);
}

// ---- RepositoryInfoHandler ----

RepositoryInfoHandler::RepositoryInfoHandler(const char* tag) : tag_(tag) {}

RepositoryInfoHandler::~RepositoryInfoHandler() = default;

HRESULT RepositoryInfoHandler::StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&,
                                            IQIVSaxAttributes* attributes) {
  ++depth_;
  WalkElement(uri, localName, attributes, true);
  return S_OK;
}

HRESULT RepositoryInfoHandler::EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&) {
  WalkElement(uri, localName, nullptr, false);
  --depth_;
  return S_OK;
}

void RepositoryInfoHandler::WalkElement(const AnsiStr& uri, const AnsiStr& localName, IQIVSaxAttributes*,
                                        bool start) {
  if (depth_ == 1) {
    if (Matches(uri, localName, kCmisRestAtomNamespace, "repositoryInfo")) inRepositoryInfo_ = start;
  } else if (depth_ == 2 && inRepositoryInfo_) {
    AnsiStr* field = nullptr;
    if (Matches(uri, localName, kCmisCoreNamespace, "repositoryName")) {
      field = &repositoryName_;
    } else if (Matches(uri, localName, kCmisCoreNamespace, "productName")) {
      field = &productName_;
    } else if (Matches(uri, localName, kCmisCoreNamespace, "productVersion")) {
      field = &productVersion_;
    } else if (Matches(uri, localName, kCmisCoreNamespace, "rootFolderId")) {
      field = &rootFolderId_;
    } else if (Matches(uri, localName, kCmisCoreNamespace, "thinClientURI")) {
      field = &thinClientUri_;
    }
    if (field != nullptr) {
      if (!start) *field = data_;
    } else if (start && tag_.GetLen() != 0) {
      QIV_HANDLER_TRACE(false, 2, "|%s|ignoring|%s|%s|", tag_.GetStr(), uri.GetStr(), localName.GetStr());
    }
  }
  if (!start) ClearData(nullptr);
}

AnsiStr RepositoryInfoHandler::GetMergedName() const {
  const AnsiStr& repository = repositoryName_;
  const AnsiStr& product = productName_;
  if (product.GetLen() == 0) return repository;
  if (repository.GetLen() == 0) return product;
  const bool clash = AnyLongWord(product, [&](const AnsiStr& productWord) {
    return AnyLongWord(repository, [&](const AnsiStr& repositoryWord) { return productWord == repositoryWord; });
  });
  if (clash) {
    if (tag_.GetLen() != 0) {
      QIV_HANDLER_TRACE(false, 2, "|%s|clashing|%s|", tag_.GetStr(), product.GetStr());
      QIV_HANDLER_TRACE(false, 1, "|%s|just use|%s|", tag_.GetStr(), repository.GetStr());
    }
    return repository;
  }
  AnsiStr merged = product;
  merged += ' ';
  merged += repository;
  return merged;
}

}  // namespace QivCmisCli
