// What the window manager and the endpoint take from the window pictures.
#pragma once

#include "plat/snapshot.h"

namespace QivPlat {

// The requests of a picture, carried out on the window's thread (see PerformOperation): the size the
// picture will have, packed as width << 16 | height; the picture itself into a WindowPicture of this
// process; the picture into a section the requester duplicated into this process.
enum PictureOperation { kOperationPictureSize = 3, kOperationPictureHere = 4, kOperationPictureInto = 5 };
LRESULT PerformPictureOperation(HWND window, int operation, WPARAM argument, DWORD senderPid);

// Whether DrawEveryFaceAsTestFace is on.
bool EveryFaceFixed();

// Carries out a session request on the window's thread, in this process or another; false with the
// last error when the window is gone.
bool CallWindowOperation(HWND window, int operation, WPARAM argument, LRESULT* result);

}  // namespace QivPlat
