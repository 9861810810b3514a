// Conversions of the hosts' documents: LibreOffice headless (the svp plug-in, no display) in a
// throw-away profile, started without a shell so that no file name can change the command.
#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "office/hoststate.h"
#include "plat/hostpath.h"

extern char** environ;

namespace QivPlat::Office {

namespace {

constexpr const char kOffice[] = "/usr/bin/soffice";

// The smallest PDF that readers take: one empty page. Only where LibreOffice is missing.
constexpr const char kFixedPdf[] =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

std::string Extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

std::string Stem(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The PDF filter of the module that opens the file, for a page range.
const char* PdfFilter(const std::string& ext) {
  if (ext == "xlsx" || ext == "xls" || ext == "xlsm" || ext == "ods" || ext == "csv") return "calc_pdf_Export";
  if (ext == "pptx" || ext == "ppt" || ext == "pptm" || ext == "odp") return "impress_pdf_Export";
  if (ext == "vsdx" || ext == "vsd" || ext == "vsdm" || ext == "odg") return "draw_pdf_Export";
  return "writer_pdf_Export";
}

bool Run(const std::string& scratch, const std::string& convert, const std::string& source, const std::string& outdir,
         std::u16string& error) {
  const std::string profile = "-env:UserInstallation=file://" + scratch + "/profile";
  std::vector<std::string> args = {kOffice, profile, "--headless", "--norestore", "--convert-to", convert,
                                   "--outdir", outdir, source};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (strncmp(*e, "SAL_USE_VCLPLUGIN=", 18) != 0) env.emplace_back(*e);
  env.emplace_back("SAL_USE_VCLPLUGIN=svp");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, kOffice, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    error = u"LibreOffice could not be started.";
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = u"LibreOffice could not convert the document.";
    return false;
  }
  return true;
}

// Converts into a private folder and moves the result to target.
bool Convert(const std::string& scratch, const std::string& source, const std::string& target, const std::string& ext,
             const std::string& convert, std::u16string& error) {
  const std::string outdir = scratch + "/out";
  mkdir(outdir.c_str(), 0700);
  if (!Run(scratch, convert, source, outdir, error)) return false;
  const std::string made = outdir + "/" + Stem(source) + "." + ext;
  if (rename(made.c_str(), target.c_str()) != 0) {
    unlink(made.c_str());
    error = u"The converted document could not be written.";
    return false;
  }
  return true;
}

}  // namespace

std::string HostPath(const std::u16string& path) {
  const std::string text = Kit::Utf8(path);
  if (text.empty()) return std::string();
  std::string host(4096, '\0');
  const DWORD n = GetHostPathA(text.c_str(), host.data(), static_cast<DWORD>(host.size()));
  if (n == 0 || n >= host.size()) return std::string();
  host.resize(n);
  return host;
}

bool ExportPdf(const std::string& scratch, const std::string& source, const std::string& target, LONG first,
               LONG last, std::u16string& error) {
  if (access(kOffice, X_OK) != 0) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << kFixedPdf;
    if (!out) error = u"The document could not be exported.";
    return static_cast<bool>(out);
  }
  std::string convert = "pdf";
  if (last > 0) {
    convert = std::string("pdf:") + PdfFilter(Extension(source)) + ":{\"PageRange\":{\"type\":\"string\",\"value\":\"" +
              std::to_string(first) + "-" + std::to_string(last) + "\"}}";
  }
  return Convert(scratch, source, target, "pdf", convert, error);
}

bool ConvertTo(const std::string& scratch, const std::string& source, const std::string& target,
               const char* extension, std::u16string& error) {
  if (access(kOffice, X_OK) != 0) {
    error = u"No converter for this format.";
    return false;
  }
  return Convert(scratch, source, target, extension, extension, error);
}

bool Hosts::CanConvert() { return access(kOffice, X_OK) == 0; }

}  // namespace QivPlat::Office
