// The names that every writer and reader of the suite's own document parts shares: the Word add-in,
// the desktop client and this library take them from here, so a part written by one is found by the
// others.
#pragma once

namespace QivTP {

// The schema host of the maker, chosen once for every namespace below.
#define QIVTP_SCHEMA_HOST "http://schemas.quendrix.com"

// The fields part (records and displays of a server object's fields).
inline constexpr const char kFieldsNamespace[] = QIVTP_SCHEMA_HOST "/zorel/2007/fields";
// The fields that content controls of a Word document are bound to.
inline constexpr const char kBoundFieldsNamespace[] = QIVTP_SCHEMA_HOST "/zorel/2020/boundfields";
// The text modules linked into a document, and those the user touched.
inline constexpr const char kLinkedModulesNamespace[] = QIVTP_SCHEMA_HOST "/zorel/2022/linkedmodules";
inline constexpr const char kTouchedLinkedModulesNamespace[] = QIVTP_SCHEMA_HOST "/zorel/2022/linkedmodulestouched";

// The start of the tag of every text-module content control; "_", the server's host and the
// module's identification follow it.
inline constexpr const char kModuleTagPrefix[] = "com.quendrix.zorel.textmodule";

// The data-store item id under which the desktop client creates a document's fields part.
inline constexpr const char kFieldsItemId[] = "{4E8A9591-F074-446B-902F-511FF79C122F}";

}  // namespace QivTP
