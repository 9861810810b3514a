// Test helper: what the engine's stand-ins for the desktop client share: a record of every call, a
// failure scripted for the next call of a named operation, and the red state and text of the last
// failure.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/types.h"

namespace TyvoTest {

class CallRecord {
 public:
  // The call's line: the operation's name, then its arguments as the double writes them.
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(line);
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  // The calls whose line starts with the operation's name and a blank (or is just the name).
  size_t Count(const std::string& operation) const {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const std::string& call : calls_) {
      if (call == operation || call.rfind(operation + " ", 0) == 0) ++n;
    }
    return n;
  }

  // The next call of operation fails with result; the store's last red state and text become red
  // and text.
  void FailNext(const std::string& operation, HRESULT result, int32_t red, const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    failures_[operation] = Failure{result, red, text};
  }
  // The scripted failure of operation, once; S_OK when none is waiting.
  HRESULT TakeFailure(const std::string& operation) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = failures_.find(operation);
    if (found == failures_.end()) return S_OK;
    const Failure failure = found->second;
    failures_.erase(found);
    lastRed_ = failure.red;
    lastText_ = failure.text;
    return failure.result;
  }
  void SetLast(int32_t red, const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    lastRed_ = red;
    lastText_ = text;
  }
  int32_t LastRed() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lastRed_;
  }
  std::string LastText() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lastText_;
  }

 private:
  struct Failure {
    HRESULT result;
    int32_t red;
    std::string text;
  };
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::map<std::string, Failure> failures_;
  int32_t lastRed_ = 0;
  std::string lastText_;
};

}  // namespace TyvoTest
