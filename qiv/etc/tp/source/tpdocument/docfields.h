// The field values of a document file, without Office: written into the fields part (or, for older
// documents, the custom document properties) and read back from the fields, bound-fields and
// linked-modules parts; and the text modules of a domain locked in a whole package.
//
// The document file is changed only by an update in place, and then only at the very end, by one
// move of the finished package over it: a failed update leaves it byte for byte as it was and leaves
// no temporary package behind.
#pragma once

#include "qiv/etc/tp/export.h"
#include "qiv/etc/tp/source/tpmetadata/metadata.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/zip/doccontent/docpackage.h"

namespace QivTP {

// Hands the fields to write; the context is the caller's.
using DocumentFetchFields = QivGuiBase::Array<QivGuiBase::Val> (*)(void* context);

// Writes the fields part: the XML text when it is not empty, else the fetched fields (with the
// content controls bound to the part showing them in an Office Open XML document). True when a
// changed package exists: in newFile, or over the document file when inPlace.
QIVTP_API bool DocumentUpdateFields(DocumentFetchFields fetch, void* context, const QivGuiBase::AnsiStr& xml,
                                    bool switchOn, bool switchOff, bool process, bool inPlace,
                                    const QivGuiBase::File& document, QivGuiBase::AnsiStr& newFile, const char* itemId);
// The same on the custom document properties of an Office Open XML document; each fetched element
// names a property ("name") and its new text ("value"). The XML text is not used. Processing
// without a fetch callback fails.
QIVTP_API bool DocumentUpdateLegacyFields(DocumentFetchFields fetch, void* context, const QivGuiBase::AnsiStr& xml,
                                          bool switchOn, bool switchOff, bool process, bool inPlace,
                                          const QivGuiBase::File& document, QivGuiBase::AnsiStr& newFile);

// The retrieve functions append transport entries of the fields part to the caller's arrays.
QIVTP_API void DocumentRetrieveDirtyFields(const char* path, QivGuiBase::Array<QivGuiBase::Val>& fields);
QIVTP_API void DocumentRetrieveEditFields(const char* path, QivGuiBase::Array<QivGuiBase::Val>& fields);
QIVTP_API void DocumentRetrieveEditFields(const char* path, QivGuiBase::Array<QivGuiBase::Val>& fields,
                                          QivGuiBase::Array<QivGuiBase::Val>& boundFields);
QIVTP_API void DocumentRetrieveEditFields(const char* path, bool force, QivGuiBase::Array<QivGuiBase::Val>& fields,
                                          QivGuiBase::Array<QivGuiBase::Val>& boundFields);
QIVTP_API void DocumentRetrieveFields(const char* path, bool force, bool all, bool edit,
                                      QivGuiBase::Array<QivGuiBase::Val>& fields,
                                      QivGuiBase::Array<QivGuiBase::Val>& boundFields);
// Also the ids of the linked and touched modules whose part names domain (or no domain); pass
// empty module arrays.
QIVTP_API void DocumentRetrieveMetadata(const char* path, const char* domain, QivGuiBase::Array<QivGuiBase::Val>& fields,
                                        QivGuiBase::Array<QivGuiBase::AnsiStr>& modules,
                                        QivGuiBase::Array<QivGuiBase::AnsiStr>& touchedModules);
QIVTP_API void DocumentRetrieveBoundFields(const char* path, QivGuiBase::Array<QivGuiBase::Val>& boundFields);

// The common reader behind the retrieve functions; each output but fields may be null.
void DocumentRetrieveTransportData(const char* path, const char* domain, bool force, bool all, bool edit,
                                   QivGuiBase::Array<QivGuiBase::Val>& fields,
                                   QivGuiBase::Array<QivGuiBase::Val>* boundFields,
                                   QivGuiBase::Array<QivGuiBase::AnsiStr>* modules,
                                   QivGuiBase::Array<QivGuiBase::AnsiStr>* touchedModules);

// Callbacks of the store scans: the metadata tree's element steps (the context is the tree), the
// attribute steps (every attribute and text, or "autoupdate" alone), the module lists and the custom
// properties (the context is the LegacyFields collection).
void* AppendFieldsRoot(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& localName, void* context);
void* AppendElement(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& localName, void* context);
void InitAttribute(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& localName,
                   const QivGuiBase::AnsiStr& value, void* element);
void InitAutoUpdate(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& localName,
                    const QivGuiBase::AnsiStr& value, void* element);
void* AcceptModuleElement(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& localName, void* context);
void HandleModule(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& localName,
                  const QivGuiBase::AnsiStr& value, void* element);
void* StartLegacyElement(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& localName, void* context);
void SetLegacyAttribute(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& localName,
                        const QivGuiBase::AnsiStr& value, void* element);

// The writer of the fields part and the custom properties (DocPackage::SetDataStore unless replaced);
// returns the one it replaces. Tests put a failing writer here.
using DocumentStoreWriter = QivGuiBase::File (*)(const QivOssZip::DocPackage& package, const QivOssZip::DocNode* store,
                                                 const QivGuiBase::AnsiStr& xml, bool updateControls);
QIVTP_API DocumentStoreWriter SetDocumentStoreWriter(DocumentStoreWriter writer);

// Locks the modules of the domain in every lockable part of the package at path (fixed-prefix form)
// and returns the path of a new temporary package of the caller's; empty when nothing changed, or
// when writing failed (then error says why). The file at path is never changed.
QIVTP_API QivGuiBase::AnsiStr DocumentLockTextModules(const QivGuiBase::AnsiStr& path, const QivGuiBase::AnsiStr& domain,
                                                      QivGuiBase::AnsiStr& error);

}  // namespace QivTP
