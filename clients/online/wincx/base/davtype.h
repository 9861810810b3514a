// The kinds of the server's DAV collections, by which their address segments and stored secrets are
// kept: 0 the network drive ("webdav/"), 1 the calendar ("caldav/"), 2 the address book
// ("carddav/"), 3 the move box ("movebox/"). The contact-sync requests pass the address book.
#pragma once

namespace CX {

enum DavType : int {
  kDavNetworkDrive = 0,
  kDavCalendar = 1,
  kDavAddressBook = 2,
  kDavMoveBox = 3,
};

}  // namespace CX
