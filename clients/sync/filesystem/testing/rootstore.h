// Test helper: the engine over a client, and the entry store of its root folder created with the
// root's row (server object "W1") in the context's data location, as every engine fixture makes them
// before it starts the engine. Call it inside ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "clients/kro/base/sync/sycontext.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/store/dbstore.h"

namespace TyvoTest {

inline void MakeEngineAndRootStore(Tyvo::IUserContextSync* client, uint32_t monitoringApplication,
                                   const KroBase::SyncDirContext& context, const std::string& root, uint64_t rootIndex,
                                   uint64_t rootCreated, Tyvo::ISyncSystem*& engine, Tyvo::IDBStore*& store) {
  Tyvo::ISyncEngine* made = nullptr;
  ASSERT_EQ(Tyvo::CreateSyncEngine(&made, client, monitoringApplication), S_OK);
  engine = static_cast<Tyvo::ISyncSystem*>(made);
  ASSERT_EQ(Tyvo::NewDBStore(&store, engine, context.DataLocation), S_OK);
  Tyvo::FSInformation fsRoot;
  fsRoot.FsAssign(3, root.c_str(), rootIndex, rootCreated);
  Tyvo::WSInformation wsRoot;
  wsRoot.texts[4] = "W1";
  QivGuiBase::AnsiStr error;
  ASSERT_EQ(store->Create(nullptr, error, context.DataLocation, fsRoot, wsRoot), S_OK) << error.GetStr();
}

}  // namespace TyvoTest
