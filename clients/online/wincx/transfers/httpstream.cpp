// The stream over a provider's body, status results and merged header lines: see httpstream.h.
#include "clients/online/wincx/transfers/httpstream.h"

#include <strings.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace CX {

using QivGuiBase::AnsiStr;

HttpStream::HttpStream(IHttpRequestProvider* provider, uint64_t length, uint64_t startOffset)
    : provider_(provider), length_(length), start_(startOffset), rest_(length) {
  provider_->Link();
  stat_.type = STGTY_STREAM;
  stat_.cbSize.QuadPart = length;
}

HttpStream::~HttpStream() { provider_->Unlink(); }

HRESULT HttpStream::Read(void* buffer, ULONG count, ULONG* read) {
  ULONG n = 0;
  HRESULT hr = S_OK;
  if (rest_ > 0) {
    n = rest_ < count ? static_cast<ULONG>(rest_) : count;
    // The provider's counts are signed 32-bit.
    if (n > 0x7FFFFFFFu) n = 0x7FFFFFFFu;
    hr = provider_->ProvideData(static_cast<LONG>(n), buffer);
    if (SUCCEEDED(hr)) rest_ -= n;
  }
  if (read != nullptr) *read = SUCCEEDED(hr) ? n : 0;
  return hr;
}

HRESULT HttpStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  const uint64_t at = length_ - rest_;
  uint64_t target = 0;
  const int64_t delta = move.QuadPart;
  switch (origin) {
    case STREAM_SEEK_SET:
      if (delta < 0) return STG_E_INVALIDFUNCTION;
      target = static_cast<uint64_t>(delta) < length_ ? static_cast<uint64_t>(delta) : length_;
      break;
    case STREAM_SEEK_CUR:
      if (delta >= 0) {
        target = static_cast<uint64_t>(delta) > rest_ ? length_ : at + static_cast<uint64_t>(delta);
      } else {
        if (static_cast<uint64_t>(0 - static_cast<uint64_t>(delta)) > at) return STG_E_INVALIDFUNCTION;
        target = at - (0 - static_cast<uint64_t>(delta));
      }
      break;
    case STREAM_SEEK_END:
      if (delta != 0) return STG_E_INVALIDFUNCTION;
      target = length_;
      break;
    default: return STG_E_INVALIDFUNCTION;
  }
  const HRESULT hr = provider_->SetPosition(static_cast<int64_t>(start_ + target));
  if (FAILED(hr)) return hr;
  rest_ = length_ - target;
  if (position != nullptr) position->QuadPart = target;
  return S_OK;
}

HRESULT HttpStream::Stat(STATSTG* stat, DWORD) {
  if (stat == nullptr) return E_POINTER;
  *stat = stat_;
  return S_OK;
}

HRESULT HttpStatusToResult(uint32_t status) {
  if (status == 206) return E_UNEXPECTED;
  if (status >= 200 && status <= 299) return S_OK;
  if (status == 302 || status == 401 || status == 407 || status == 409) return E_ACCESSDENIED;
  return E_FAIL;
}

namespace {

std::vector<std::string_view> Lines(const AnsiStr& block) {
  std::vector<std::string_view> lines;
  std::string_view rest(block.GetStr(), block.GetLen());
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return lines;
}

std::string_view NameOf(std::string_view line) { return line.substr(0, line.find(':')); }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

AnsiStr MergeRequestHeaders(const AnsiStr& first, const AnsiStr& second) {
  const std::vector<std::string_view> overrides = Lines(second);
  std::string merged;
  for (std::string_view line : Lines(first)) {
    const std::string_view name = NameOf(line);
    std::string_view emitted = line;
    for (std::string_view other : overrides) {
      if (SameName(NameOf(other), name)) {
        const size_t colon = other.find(':');
        merged.append(name);
        emitted = colon == std::string_view::npos ? std::string_view() : other.substr(colon);
        break;
      }
    }
    merged.append(emitted);
    merged.append("\r\n");
  }
  return AnsiStr(merged.c_str(), static_cast<unsigned>(merged.size()));
}

}  // namespace CX
