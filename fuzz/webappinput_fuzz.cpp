// What the web application hands the desktop client for its windows, zones and folders: a zone-map
// pattern and an Office address, the arguments of an application URL, and a folder's display name.
// The first byte chooses the reader; the rest splits at the first NUL into two texts.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clients/kro/base/text/friendlytext.h"
#include "clients/online/wincx/webapp/appload.h"
#include "clients/online/wincx/webapp/seczones.h"
#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/source/combind/serveruris.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = rest.find('\0');
  const std::string first = rest.substr(0, nul);
  const std::string second = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  if (second.find('\0') != std::string::npos) return 0;
  switch (data[0] % 3) {
    case 0: {
      CX::ZonePattern pattern, office;
      const AnsiStr normalised = CX::NormalizeZonePattern(AnsiStr(first.c_str()));
      FUZZ_CHECK(std::strstr(normalised.GetStr(), "://") != nullptr);
      if (CX::ParseZonePattern(normalised, true, pattern)) {
        FUZZ_CHECK(!pattern.host.empty());
        // A pattern is its own sub-pattern.
        FUZZ_CHECK(CX::IsSubPattern(pattern, pattern));
        CX::PatternCovers(pattern, second, second);
        if (CX::ParseZonePattern(CX::NormalizeZonePattern(AnsiStr(second.c_str())), false, office))
          CX::IsSubPattern(office, pattern);
      }
      CX::HostAllowedBySuffixes(first, {second});
      break;
    }
    case 1: {
      const QivGuiBase::UriReference base(AnsiStr(first.c_str()));
      QivTP::UriArgTransfer transfers[] = {{QivTP::UriArgTransfer::Set, AnsiStr("ax"), AnsiStr(second.c_str())}};
      const char* const removed[] = {"x"};
      const AnsiStr url = QivTP::TransformUri(base, removed, 1, CX::kAppLoadPath, transfers, 1, second.c_str());
      // A base without scheme or authority gives no address; any other keeps the path asked for.
      const std::string text = url.IsValid() ? url.GetStr() : "";
      FUZZ_CHECK(text.empty() || text.find(CX::kAppLoadPath) != std::string::npos);
      if (text.empty()) break;
      AnsiStr display;
      CX::VAppObjectFromUrl(QivGuiBase::UriReference(url), display);
      break;
    }
    default: {
      const unsigned limit = second.empty() ? 255u : static_cast<unsigned char>(second[0]);
      const AnsiStr name = KroBase::FriendlyText(AnsiStr(first.c_str()), limit, false);
      const std::string out = name.GetStr();
      FUZZ_CHECK(out.size() <= limit);
      for (const char c : out) FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 && std::strchr("\"*/:<>?\\|", c) == nullptr);
      break;
    }
  }
  return 0;
}
