// One workspace of the server's CMIS service document as the desktop client reads it from the parsed
// tree: the root and "synchronize" collections' addresses and the repository information with the
// server's own properties. Element names are compared without namespace prefix, exactly; the first
// occurrence of a value wins; nothing is reported for what is missing.
#pragma once

#include "clients/sync/filesystem/entry/sentry.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivOssXml {
class CXmlNode;
}

namespace CX {

struct ServiceWorkspace {
  QivGuiBase::AnsiStr rootCollectionHref;
  QivGuiBase::AnsiStr synchronizeCollectionHref;
  Tyvo::CMIS_RepositoryInfo repositoryInfo;
};

// Fills the record from one "workspace" element (null: nothing).
void OpenServiceDocument(ServiceWorkspace& workspace, QivOssXml::CXmlNode* node);
// Fills the repository information from a "repositoryInfo" element, then completes the base URL.
void ReadRepositoryInfo(Tyvo::CMIS_RepositoryInfo& info, QivOssXml::CXmlNode* node);

}  // namespace CX
