/*
 * Recognises the parts of a multistatus answer by the depth of an element together with flags for
 * the elements around it. StartElement raises the depth before Walk and EndElement lowers it after
 * Walk, so both tags of an element are seen at the same depth, the root at 1. A flag set at a
 * start opens the next level and is reset at the matching end. Texts gather in data_ and go to the
 * callbacks at element ends, before Walk clears them.
 */
#include "qiv/etc/davcli/multistatus/multistatus.h"

#include <cstring>

#include "qiv/gui/base/strings/strutil.h"

namespace QivDavCli {

namespace {

// The reader's names end with a NUL.
bool IsDav(const AnsiSubStr& uri, const AnsiSubStr& localName, const char* name) {
  // The length is compared first, so memcmp reads four bytes only where there are four.
  return uri.GetLen() == 4 && std::memcmp(uri, "DAV:", 4) == 0 && std::strcmp(localName, name) == 0;
}

// Servers write status elements on lines of their own: the line is read without the white space
// around it, which the character data keeps.
HttpStatusLine ParseStatus(const AnsiStr& text) {
  HttpStatusLine status;
  status.Parse(QivGuiBase::CleanStr(text));
  return status;
}

}  // namespace

MultiStatusHandler::MultiStatusHandler() = default;
MultiStatusHandler::~MultiStatusHandler() = default;

HRESULT MultiStatusHandler::StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&,
                                         IQIVSaxAttributes* attributes) {
  ++depth_;
  Walk(uri, localName, attributes, true);
  return S_OK;
}

HRESULT MultiStatusHandler::EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&) {
  Walk(uri, localName, nullptr, false);
  --depth_;
  return S_OK;
}

void MultiStatusHandler::Walk(const AnsiSubStr& uri, const AnsiSubStr& localName, IQIVSaxAttributes* attributes,
                              bool start) {
  if (depth_ == 1) {
    if (IsDav(uri, localName, "multistatus")) inMultistatus_ = start;
  } else if (depth_ == 2) {
    if (inMultistatus_ && IsDav(uri, localName, "response")) {
      // The flag is changed before the callback runs, here and in the branches below, so an
      // override of ResponseDone already finds inResponse_ false.
      inResponse_ = start;
      if (!start) ResponseDone();
    }
  } else if (depth_ == 3) {
    if (inMultistatus_ && inResponse_) {
      if (IsDav(uri, localName, "propstat")) {
        inPropstat_ = start;
        if (start) {
          // Without this, a propstat that has no status or description would report those of the
          // one before it.
          propertySetDescription_.Clear();
          propertySetStatus_.Clear();
        } else {
          PropertySetDone(propertySetDescription_, ParseStatus(propertySetStatus_));
        }
      } else if (IsDav(uri, localName, "href")) {
        inHref_ = start;
        if (!start) ResponseHref(data_);
      } else if (IsDav(uri, localName, "status")) {
        // Shared with the status of a propstat one level down; the two cannot overlap, since a
        // propstat and a status at this depth are siblings.
        inStatus_ = start;
        if (!start) ResponseStat(ParseStatus(data_));
      } else if (IsDav(uri, localName, "responsedescription")) {
        inResponseDescription_ = start;
        if (!start) ResponseDesc(data_);
      }
    }
  } else if (depth_ == 4) {
    if (inMultistatus_ && inResponse_ && inPropstat_) {
      if (IsDav(uri, localName, "prop")) {
        inProp_ = start;
      } else if (IsDav(uri, localName, "status")) {
        inStatus_ = start;
        // Kept aside because data_ is cleared at the end of this very element, while
        // PropertySetDone comes only at the end of the propstat.
        if (!start) propertySetStatus_ = data_;
      } else if (IsDav(uri, localName, "responsedescription")) {
        inResponseDescription_ = start;
        if (!start) propertySetDescription_ = data_;
      }
    }
  } else if (depth_ >= 5) {
    if (inMultistatus_ && inResponse_ && inPropstat_ && inProp_) {
      if (start) {
        PropertyAttr(uri, localName, attributes);
      } else {
        PropertyData(uri, localName, data_);
      }
    }
  }
  // Must stay behind the callbacks, which read data_. It runs for ignored elements too, so their
  // text does not leak into the next href or property.
  if (!start) ClearData(nullptr);
}

// One empty body serves every callback.
void MultiStatusHandler::ResponseHref(const AnsiStr&) {}
void MultiStatusHandler::ResponseDesc(const AnsiStr&) {}
void MultiStatusHandler::ResponseStat(const HttpStatusLine&) {}
void MultiStatusHandler::ResponseDone() {}
void MultiStatusHandler::PropertyAttr(const AnsiStr&, const AnsiStr&, IQIVSaxAttributes*) {}
void MultiStatusHandler::PropertyData(const AnsiStr&, const AnsiStr&, const AnsiStr&) {}
void MultiStatusHandler::PropertySetDone(const AnsiStr&, const HttpStatusLine&) {}

}  // namespace QivDavCli
