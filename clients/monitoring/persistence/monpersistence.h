// MonPersistence: what a monitored host keeps per application: its persistence id over the source
// directory, the upload URL and buffer, and the support directory through which other programs of
// the client hand support material to the monitoring thread and read back its progress.
#pragma once

#include "clients/monitoring/export.h"

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace QivGuiGui {
class BaseText;
}

namespace Monitoring {

// The process's transport for uploads (upload/monhttp.h); the upload area above sends through it.
struct IMonitoringHttp;

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;

class MONITORING_API MonPersistence {
 public:
  static constexpr uint32_t kBufferSize = 65536;
  static constexpr int kRecordSize = 2097152;

  MonPersistence(const Directory& source, const Directory& support, const AnsiStr& url);
  ~MonPersistence();
  MonPersistence(const MonPersistence&) = delete;
  MonPersistence& operator=(const MonPersistence&) = delete;

  void InitializeSource() const;

  // Sends one batch to the upload URL, recovered data (after the first regular success) before
  // regular data; through the process's interface when given, else the library's own sender. The
  // status controls may be null. The body bytes the server accepted; 0 when nothing went out.
  int64_t Upload(uint32_t application, IMonitoringHttp* http, QivGuiGui::BaseText* state, QivGuiGui::BaseText* data,
                 QivGuiGui::BaseText* result);
  // Uploads the waiting support files of every sub-directory; the bytes uploaded. The interface is
  // not used: support files always go as URL-moniker posts.
  int64_t Support(IMonitoringHttp* http);
  // Uploads the files of one sub-directory that match pattern, counting into the totals; the first
  // failure's text goes to error when it is still empty.
  void ProcessPending(IMonitoringHttp* http, AnsiStr& error, const AnsiStr& name, int64_t& files, int64_t& bytes,
                      const AnsiStr& pattern, const AnsiStr& mimeType);

  // Support files: all on the monitoring thread.
  // Removes the file; true also when there was none.
  bool Cleanup(const File& file);
  // "red.json" while the last status carried an error, "blue.json" while it counted bytes.
  void PersistStatus(const AnsiStr& error, int64_t files, int64_t bytes);
  // The job of "logs.json"; false (outputs cleared) when there is none or it is invalid.
  bool PickupCompression(Directory& source, File& job, File& target, File& done);
  // Packs the job's folder into its target archive and marks the job done as "zip.json".
  void ProcessCompression();
  // Reads the directory's "upload.json" and adds the files matching pattern to the counters.
  bool PickupPending(const Directory& directory, int64_t& count, int64_t& bytes, const AnsiStr& pattern,
                     QivGuiBase::Store<AnsiStr>* list, AnsiStr* key);

  uint32_t persistence = 0;
  Directory support;
  Directory source;
  AnsiStr url;
  bool uploaded = false;           // a regular upload has succeeded
  bool recoveredExhausted = false;  // the recovered data are all sent
  char buffer[kBufferSize];
  uint32_t bufferLength = 0;
};

}  // namespace Monitoring
