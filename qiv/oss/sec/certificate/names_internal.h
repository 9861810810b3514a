// The text forms of names and serial numbers (asn1/choices.h), shared with the messages' recipients.
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include "qiv/gui/base/strings/ansistr.h"

namespace QivOssSec {

// False (with the reason) when OpenSSL cannot print the name or the number.
bool NameText(const X509_NAME* name, QivGuiBase::AnsiStr& text);
bool SerialText(const ASN1_INTEGER* serial, QivGuiBase::AnsiStr& text);

}  // namespace QivOssSec
