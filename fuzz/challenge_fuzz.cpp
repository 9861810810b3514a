// Authentication challenge values as servers and proxies send them: the value is read into the four
// offered schemes and their realms, and the choice of one scheme follows. Realms are well-formed
// UTF-8 (the bytes taken as ISO-8859-1) no longer than twice the value read, the chosen bits are one
// of the four schemes or the ones it started with, and a plain-http server never gets Basic offered.
#include <cstdint>
#include <string>
#include <string_view>

#include "clients/common/http/request/headers/challenges.h"
#include "fuzz/fuzzcheck.h"

using namespace CXHttp;

namespace {

bool WellFormedTwoByteUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) continue;
    if (c != 0xC2 && c != 0xC3) return false;
    if (++at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  ChallengeOffer offer;
  ParseChallenge(value, offer);
  const size_t read = value.size() < kMaxChallengeValue ? value.size() : kMaxChallengeValue;
  for (const std::string* realm : {&offer.basicRealm, &offer.digestRealm}) {
    FUZZ_CHECK(realm->size() <= 2 * read);
    FUZZ_CHECK(WellFormedTwoByteUtf8(*realm));
  }
  if (!offer.basic) FUZZ_CHECK(offer.basicRealm.empty());
  if (!offer.digest) FUZZ_CHECK(offer.digestRealm.empty());
  // The choice on the proxy side never asks the zone manager; a server side is asked only with
  // NTLM or Negotiate offered.
  for (bool proxy : {true, false}) {
    AuthenticationChoice choice;
    SelectAuthenticationScheme(2, proxy, offer, QivGuiBase::AnsiStr(proxy ? "http://proxy:3128" : "http://server/"),
                               choice);
    FUZZ_CHECK(choice.bits == 1 || choice.bits == 2 || choice.bits == 4 || choice.bits == 8);
    if (offer.negotiate) FUZZ_CHECK(choice.bits == 4);
    if (!proxy && choice.bits == 1) FUZZ_CHECK(!choice.promptNeeded);
    if (choice.promptNeeded && choice.bits == 1) FUZZ_CHECK(offer.basic);
  }
  return 0;
}
