// The file manager over the session bus, on libdbus: a private connection per call, so that no
// state is shared with other users of the bus in the process and nothing outlives the call.
#include "files/filemanager.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include "kernel/crossprocess.h"
#include "kernel/environment.h"
#include "plat/error.h"
#include "plat/shellapi.h"

namespace QivPlat {
namespace {

// The file manager may have to be started by the bus first.
constexpr int kCallTimeoutMs = 25000;

// The session bus's address: the environment's, else the user's bus in the runtime directory.
// Never the X11 autolaunch that libdbus would fall back on: it starts a bus of its own.
bool SessionBusAddress(std::string& address) {
  if (ReadEnvironment("DBUS_SESSION_BUS_ADDRESS", address) && !address.empty()) return true;
  std::string runtime;
  if (!ReadEnvironment("XDG_RUNTIME_DIR", runtime) || runtime.empty()) return false;
  const std::string socket = runtime + "/bus";
  struct stat st{};
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  address = "unix:path=" + socket;
  return true;
}

class Connection {
 public:
  ~Connection() {
    if (connection_ != nullptr) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  bool Open(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ != nullptr) {
      dbus_connection_set_exit_on_disconnect(connection_, FALSE);
      if (!dbus_bus_register(connection_, &error)) {
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
        connection_ = nullptr;
      }
    }
    dbus_error_free(&error);
    return connection_ != nullptr;
  }
  DBusConnection* get() const { return connection_; }

 private:
  DBusConnection* connection_ = nullptr;
};

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string FileUri(const std::string& hostPath) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : hostPath) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

HRESULT ShowInFileManager(const char* method, const std::vector<std::string>& hostPaths) {
  std::string address;
  Connection connection;
  if (!SessionBusAddress(address) || !connection.Open(address)) return HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION);
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                   "org.freedesktop.FileManager1", method);
  if (call == nullptr) return E_OUTOFMEMORY;
  std::vector<std::string> uris;
  uris.reserve(hostPaths.size());
  for (const std::string& path : hostPaths) uris.push_back(FileUri(path));
  std::vector<const char*> texts;
  texts.reserve(uris.size());
  for (const std::string& uri : uris) texts.push_back(uri.c_str());
  const char* startupId = "";
  const char** first = texts.data();
  if (!dbus_message_append_args(call, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &first, static_cast<int>(texts.size()),
                                DBUS_TYPE_STRING, &startupId, DBUS_TYPE_INVALID)) {
    dbus_message_unref(call);
    return E_OUTOFMEMORY;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection.get(), call, kCallTimeoutMs, &error);
  dbus_message_unref(call);
  HRESULT result = S_OK;
  if (reply == nullptr) {
    // Nobody owns the name and none can be started for it: there is no file manager.
    const bool absent = dbus_error_has_name(&error, DBUS_ERROR_SERVICE_UNKNOWN) ||
                        dbus_error_has_name(&error, DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                        dbus_error_has_name(&error, "org.freedesktop.DBus.Error.ServiceNotFound") ||
                        dbus_error_has_name(&error, DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
                        dbus_error_has_name(&error, DBUS_ERROR_SPAWN_EXEC_FAILED) ||
                        dbus_error_has_name(&error, DBUS_ERROR_SPAWN_CHILD_EXITED) ||
                        dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY) ||
                        dbus_error_has_name(&error, DBUS_ERROR_DISCONNECTED);
    result = absent ? HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION) : E_FAIL;
  } else {
    dbus_message_unref(reply);
  }
  dbus_error_free(&error);
  return result;
}

// The shell's folder starts, which the kernel area runs, reach the file manager through this.
__attribute__((constructor)) void InstallFileManagerCall() { SetFileManagerCall(ShowInFileManager); }

}  // namespace QivPlat
