// What a program of the suite names outside itself, each name carrying the product scope: the display
// name of the client tier, reverse-domain and program identifiers of its companion programs and
// extensions, and the scope-dependent registry keys. No key is opened or created here.
#pragma once

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using QivGuiBase::WideStr;

KROBASE_API AnsiStr ScopedDispTier();

KROBASE_API AnsiStr ScopedIdComdotAB();
KROBASE_API AnsiStr ScopedIdComdotAG();
KROBASE_API AnsiStr ScopedIdComdotFI();
KROBASE_API AnsiStr ScopedIdComdotFX();
KROBASE_API AnsiStr ScopedIdComdotNM();
KROBASE_API AnsiStr ScopedIdComdotSP();

KROBASE_API AnsiStr ScopedIdPascalAX();
KROBASE_API AnsiStr ScopedIdPascalBX();
KROBASE_API AnsiStr ScopedIdPascalCC();
KROBASE_API AnsiStr ScopedIdPascalFX();
KROBASE_API AnsiStr ScopedIdPascalNM();
KROBASE_API AnsiStr ScopedIdPascalNP();
KROBASE_API AnsiStr ScopedIdPascalNX();
KROBASE_API AnsiStr ScopedIdPascalOX();
KROBASE_API AnsiStr ScopedIdPascalSAP();
KROBASE_API AnsiStr ScopedIdPascalSX();

// Keys below the maker's web-client key (per user, and machine-wide for ScopedKeySetupsLM).
KROBASE_API Registry ScopedKeyConfig();
KROBASE_API Registry ScopedKeySettings();
KROBASE_API Registry ScopedKeyStrings();
KROBASE_API Registry ScopedKeyTrusted();
KROBASE_API Registry ScopedKeySetups();
KROBASE_API Registry ScopedKeySetupsLM();
KROBASE_API Registry ScopedKeySetupsNX();
KROBASE_API Registry ScopedKeyExpExt();
KROBASE_API Registry ScopedKeyLegacy();
// HKEY_COMPANY, the UI process name and "autoupdate".
KROBASE_API Registry ScopedKeyInstall();
// The path of ScopedKeySetups below its root, for a registry call relative to HKEY_CURRENT_USER.
KROBASE_API WideStr ScopedKeySetupsW();

}  // namespace KroBase
