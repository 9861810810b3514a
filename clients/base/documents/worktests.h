// What the work-location, activation and cleanup tests share: a fresh work folder below the
// temporary folder, named in both forms (the client's and the host's), and file times set as
// `touch -d` sets them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/base/documents/docentry.h"

namespace worktest {

using QivGuiBase::AnsiStr;

inline std::string HostOf(const AnsiStr& path) {
  std::string host = std::string(path.GetStr()).substr(2);
  for (char& c : host)
    if (c == '\\') c = '/';
  return host;
}

class WorkFolder {
 public:
  explicit WorkFolder(const char* name) {
    const QivGuiBase::Directory temporary(QivGuiBase::DirectoryTemporary);
    root_ = QivGuiBase::Directory(temporary, AnsiStr((std::string(name) + "-" + std::to_string(getpid())).c_str()))
                .GetName();
    std::filesystem::remove_all(HostOf(root_));
    std::filesystem::create_directories(HostOf(root_));
  }
  ~WorkFolder() {
    std::error_code ignored;
    std::filesystem::permissions(HostOf(root_), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(HostOf(root_), ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const AnsiStr& Path() const { return root_; }
  // The client's path of a name below the folder ("a\\b" climbs down).
  AnsiStr Below(const std::string& relative) const {
    std::string path = root_.GetStr();
    path += "\\" + relative;
    return AnsiStr(path.c_str());
  }
  // A file with text; its parents are made.
  AnsiStr Write(const std::string& relative, const std::string& text = "x") const {
    const AnsiStr path = Below(relative);
    std::filesystem::create_directories(std::filesystem::path(HostOf(path)).parent_path());
    std::ofstream(HostOf(path)) << text;
    return path;
  }

 private:
  AnsiStr root_;
};

// Seconds since 1970 of a universal datetime.
inline long long Epoch(const datetime& universal) { return QivGuiBase::DateTime2SimpleTime(universal); }

// The file's modification time, set by `touch -d @seconds`.
inline void Touch(const AnsiStr& path, const datetime& universal) {
  const std::string command = "touch -m -d @" + std::to_string(Epoch(universal)) + " '" + HostOf(path) + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline datetime UniversalNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  QivGuiBase::GetCurrentUniversalDateTime(day, month, year, hour, minute, second, millisecond);
  return datetime{year, month, day, hour, minute, second};
}

inline datetime Plus(datetime moment, LONG seconds) {
  QivGuiBase::AddSeconds(moment, seconds);
  return moment;
}

}  // namespace worktest
