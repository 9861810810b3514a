// The address of a new window: see newwindow.h.
#include "clients/online/wincx/host/newwindow.h"

#include <string>

#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"

namespace CX {

using QivGuiBase::AnsiStr;

NewWindowAddress ReadNewWindowAddress(const AnsiStr& address) {
  NewWindowAddress read;
  const QivGuiBase::UriReference parsed(address);
  read.scheme = parsed.GetScheme();
  read.host = parsed.GetHost();
  read.path = parsed.GetPath();
  read.web = AnsiStr::Compare(read.scheme.GetStr(), "http", true) == 0 ||
             AnsiStr::Compare(read.scheme.GetStr(), "https", true) == 0;
  const std::string query(parsed.GetQuery().GetStr(), parsed.GetQuery().GetLen());
  size_t at = 0;
  while (!query.empty() && at <= query.size() && read.parameters.size() < kMaxNewWindowParameters) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string parameter = query.substr(at, end - at);
    at = end + 1;
    const size_t equals = parameter.find('=');
    const std::string name = parameter.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : parameter.substr(equals + 1);
    read.parameters.emplace_back(QivGuiBase::UnEscapeURL(AnsiStr(name.c_str(), static_cast<unsigned>(name.size()))),
                                 QivGuiBase::UnEscapeURL(AnsiStr(value.c_str(), static_cast<unsigned>(value.size()))));
  }
  return read;
}

}  // namespace CX
