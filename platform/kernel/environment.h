// The process environment inside the layer. setenv and getenv are not safe against each other, so
// every read and change that the layer makes goes through one process-wide lock.
#pragma once

#include <mutex>
#include <string>

namespace QivPlat {

std::mutex& EnvironmentLock();

// The value of the variable with exactly this name (Linux spelling, e.g. XDG_RUNTIME_DIR).
bool ReadEnvironment(const char* name, std::string& value);

}  // namespace QivPlat
