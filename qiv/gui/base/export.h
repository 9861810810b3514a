// Export marker of QIVGUI: what carries it is the library's interface, everything else stays hidden.
#pragma once

#define QIVGUI_API __attribute__((visibility("default")))
