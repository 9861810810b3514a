// Test helper: a link that keeps every message written for the browser, for tests that drive the host
// object in their own process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "clients/online/nmhost/link/browserlink.h"

namespace nmtest {

class RecordingLink final : public NM::NMHostBrowserLink {
 public:
  void Write(const NM::AnsiStr& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    written_.emplace_back(text.GetStr(), text.GetLen());
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> taken;
    taken.swap(written_);
    return taken;
  }

 private:
  ~RecordingLink() override = default;
  std::mutex lock_;
  std::vector<std::string> written_;
};

}  // namespace nmtest
