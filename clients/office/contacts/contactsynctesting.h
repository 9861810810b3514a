// Test helper: the end of a test that ran the contact-sync add-in in the stand-in Outlook: the add-in
// shut down as Outlook shuts it down and released, Outlook gone, the sink's window class, the
// client's settings and the add-in's state folder removed, the trace handler taken back.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "clients/kro/base/names/clientnames.h"
#include "clients/office/contacts/mapisync.h"
#include "plat/addin.h"
#include "plat/office.h"
#include "platform/testing/hostfiles.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/registry/registry.h"

namespace OxAddIn {

inline void EndContactSyncTest(std::unique_ptr<QivPlat::Office::Hosts>& hosts, MapiSync* sync,
                               const QivGuiBase::Directory& state) {
  if (sync != nullptr)
    hosts->Run([&] {
      auto* addIn = static_cast<IDTExtensibility2*>(sync);
      addIn->OnBeginShutdown(nullptr);
      addIn->OnDisconnection(ext_dm_HostShutdown, nullptr);
      addIn->Release();
    });
  hosts.reset();
  MapiSync::UnregisterSink();
  QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()).RemoveKey();
  std::error_code ignored;
  const std::string host = QivTest::ResolvedHostPath(state.GetName().GetStr());
  if (!host.empty()) std::filesystem::remove_all(host, ignored);
  QivGuiTrace::TraceSetStrHandler(nullptr);
}

}  // namespace OxAddIn
