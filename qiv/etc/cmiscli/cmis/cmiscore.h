// The CMIS handlers over the SAX handler base: the AtomPub service document, whose workspaces go to
// handlers that a subclass supplies, and the repository information with its derived display name.
//
// The handler base is this library's own copy, not exported: a subclass outside the library takes
// the base's members from QIVDAVCLI, which exports the same code.
#pragma once

#include "qiv/etc/cmiscli/export.h"
#include "qiv/etc/davcli/sax/chardata.h"

namespace QivCmisCli {

using QivDavCli::AnsiStr;
using QivDavCli::AnsiSubStr;
using QivDavCli::IQIVSaxAttributes;
using QivDavCli::IQIVSaxContentHandler;

// The namespaces of the Atom Publishing Protocol and of CMIS 1.0's RestAtom binding and core.
inline constexpr char kAtomPubNamespace[] = "http://www.w3.org/2007/app";
inline constexpr char kCmisRestAtomNamespace[] = "http://docs.oasis-open.org/ns/cmis/restatom/200908/";
inline constexpr char kCmisCoreNamespace[] = "http://docs.oasis-open.org/ns/cmis/core/200908/";

// Walks "service" and its "workspace" elements; each workspace's content (its children and below,
// with their texts) goes unchanged to the handler that WorkspaceStart gives, which therefore counts
// its own depth from 1. A workspace without a handler is skipped whole.
class QIVCMISCLI_API AppServiceHandler : public QivDavCli::SaxContentHandler {
 public:
  explicit AppServiceHandler(const char* tag);
  ~AppServiceHandler() override;

  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override;
  HRESULT Characters(const AnsiSubStr& text) override;

  const AnsiStr& GetTag() const { return tag_; }

 protected:
  // At a workspace's start: the handler for its content, with one reference that this object then
  // holds; it may stay null.
  virtual void WorkspaceStart(IQIVSaxContentHandler** handler) = 0;
  // At its end, before the reference is dropped (null when there was no handler).
  virtual void WorkspaceDone(IQIVSaxContentHandler* handler) = 0;

  int depth_ = 0;
  bool inService_ = false;
  bool inWorkspace_ = false;
  IQIVSaxContentHandler* workspace_ = nullptr;
  AnsiStr tag_;

 private:
  void ReleaseWorkspace();
};

// Collects the fields of a "repositoryInfo" element. The results are raw: each holds all character
// data delivered since the previous element end (white space before its start tag included).
class QIVCMISCLI_API RepositoryInfoHandler : public QivDavCli::SaxContentHandler {
 public:
  explicit RepositoryInfoHandler(const char* tag);
  ~RepositoryInfoHandler() override;

  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override;

  const AnsiStr& GetRepositoryName() const { return repositoryName_; }
  const AnsiStr& GetProductName() const { return productName_; }
  const AnsiStr& GetProductVersion() const { return productVersion_; }
  const AnsiStr& GetRootFolderId() const { return rootFolderId_; }
  const AnsiStr& GetThinClientUri() const { return thinClientUri_; }
  const AnsiStr& GetTag() const { return tag_; }

  // The display name: the product name, a blank and the repository name, or the repository name
  // alone when the two share a word of at least 3 bytes (apart from letter case); either name alone
  // when the other is empty.
  AnsiStr GetMergedName() const;

 protected:
  void WalkElement(const AnsiStr& uri, const AnsiStr& localName, IQIVSaxAttributes* attributes, bool start);

  int depth_ = 0;
  bool inRepositoryInfo_ = false;
  AnsiStr repositoryName_;
  AnsiStr productName_;
  AnsiStr productVersion_;
  AnsiStr rootFolderId_;
  AnsiStr thinClientUri_;
  AnsiStr tag_;
};

}  // namespace QivCmisCli
