#include "clients/monitoring/agent/apmrender.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "clients/monitoring/agent/apmjson.h"
#include "plat/systime.h"

namespace Monitoring {

namespace {

constexpr char kVersion[] = "21.0.52";

// Escaped length of a text by the rules of ApmJsonStream: six bytes become two, other control bytes
// vanish, everything else is copied as it stands.
uint64_t EscapedLength(const std::string& text) {
  uint64_t n = 2;
  for (unsigned char c : text) {
    switch (c) {
      case '\b': case '\t': case '\n': case '\f': case '\r': case '"': case '/': case '\\': n += 2; break;
      default: if (c >= 0x20) n += 1; break;
    }
  }
  return n;
}

// A writer over a fixed buffer: every write checks the room left after the bytes reserved for the
// closing characters of the levels that are open.
class Out {
 public:
  Out(char* buffer, uint32_t size) : buffer_(buffer), size_(size) {}

  bool Room(uint64_t n) const { return static_cast<uint64_t>(position_) + reserved_ + n <= size_; }
  bool Raw(const char* text, uint32_t n) {
    if (!Room(n)) return false;
    std::memcpy(buffer_ + position_, text, n);
    position_ += n;
    return true;
  }
  bool Raw(const char* text) { return Raw(text, static_cast<uint32_t>(std::strlen(text))); }
  bool Number(uint64_t value) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    if (!Room(static_cast<uint64_t>(n))) return false;
    while (n) buffer_[position_++] = digits[--n];
    return true;
  }
  bool String(const std::string& text) {
    if (!Room(EscapedLength(text))) return false;
    buffer_[position_++] = '"';
    for (unsigned char c : text) {
      const char* escape = nullptr;
      switch (c) {
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        case '"': escape = "\\\""; break;
        case '/': escape = "\\/"; break;
        case '\\': escape = "\\\\"; break;
        default: break;
      }
      if (escape) {
        buffer_[position_++] = escape[0];
        buffer_[position_++] = escape[1];
      } else if (c >= 0x20) {
        buffer_[position_++] = static_cast<char>(c);
      }
    }
    buffer_[position_++] = '"';
    return true;
  }
  // Opens a level: its opening text and the room of its closer, both checked at once.
  bool Open(const char* text, uint32_t closer) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (!Room(static_cast<uint64_t>(n) + closer)) return false;
    Raw(text, n);
    reserved_ += closer;
    return true;
  }
  // Closes a level: its closer always fits, having been reserved.
  void Close(const char* text) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    reserved_ -= n;
    std::memcpy(buffer_ + position_, text, n);
    position_ += n;
  }
  void Unreserve(uint32_t n) { reserved_ -= n; }
  void Reserve(uint32_t n) { reserved_ += n; }
  // Copies n ring bytes from position p, wrapping at the end; the caller checked the room.
  void Ring(const uint8_t* data, uint32_t capacity, uint32_t p, uint32_t n) {
    uint32_t first = capacity - p;
    if (first > n) first = n;
    std::memcpy(buffer_ + position_, data + p, first);
    std::memcpy(buffer_ + position_ + first, data, n - first);
    position_ += n;
  }
  uint32_t Position() const { return position_; }
  void Rewind(uint32_t position) { position_ = position; }

 private:
  char* buffer_;
  uint32_t size_;
  uint32_t position_ = 0;
  uint32_t reserved_ = 0;
};

uint32_t ReadLength(const uint8_t* data, uint32_t capacity, uint32_t p) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{data[(p + static_cast<uint32_t>(i)) % capacity]} << (8 * i);
  return value;
}

bool WriteTexts(Out& out, const ApmApplicationRecord& application) {
  if (!out.String(application.instanceToken)) return false;
  for (const std::string& text : application.texts) {
    if (!out.Raw(",") || !out.String(text)) return false;
  }
  return true;
}

bool WriteValues(Out& out, const ApmApplicationRecord& application) {
  if (!out.Open("[", 1)) return false;
  bool first = true;
  for (const auto& [name, value] : application.values) {
    if (!out.Raw(first ? "[" : ",[") || !out.String(value.key) || !out.Raw(",") || !out.String(value.description) ||
        !out.Raw(",") || !out.String(value.value) || !out.Raw("]")) {
      return false;
    }
    first = false;
  }
  out.Close("]");
  return true;
}

bool WriteDefinition(Out& out, uint64_t id, const ApmEventDefinition& definition, bool first) {
  if (!out.Raw(first ? "[" : ",[") || !out.Number(id) || !out.Raw(",") || !out.String(definition.name)) return false;
  if (!definition.description.empty() && (!out.Raw(",") || !out.String(definition.description))) return false;
  return out.Raw("]");
}

}  // namespace

void ApmUtcText(char (&out)[48]) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  std::snprintf(out, sizeof out, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", unsigned{now.wYear}, unsigned{now.wMonth},
                unsigned{now.wDay}, unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond},
                unsigned{now.wMilliseconds});
}

ApmRenderResult ApmRenderUpload(ApmApplicationRecord& app, std::map<uint32_t, ApmModuleRecord>& modules,
                                uint64_t now, uint64_t frequency, const char* utcText, char* buffer,
                                uint32_t* length) {
  if (!buffer || !length) return ApmRenderResult::kNoRoom;
  // Start: a full document when none was sent yet or the last one is too old.
  app.pendingModules.clear();
  if (app.lastFullResend == 0 || now - app.lastFullResend > kApmFullResendSeconds * frequency) {
    app.committedModules.clear();
    app.lastFullResend = now;
    for (auto& [key, value] : app.filterValues) value.pending = true;
  }
  Out out(buffer, *length);
  // Filter values, definitions and records set it: a later item that does not fit waits for the
  // next document instead of being given up.
  bool something = false;

  if (!out.Open("{\"apm\":[", 2)) return ApmRenderResult::kNoRoom;
  if (!out.Open("[", 1) || !out.String(kVersion) || !out.Raw(",") || !out.Number(now) || !out.Raw(",") ||
      !out.Number(frequency) || !out.Raw(",") || !out.String(utcText ? utcText : "") || !out.Raw(",") ||
      !out.String(app.guid)) {
    return ApmRenderResult::kNoRoom;
  }
  out.Close("]");

  // The application array.
  if (!out.Open(",[", 1) || !WriteTexts(out, app) || !out.Raw(",")) return ApmRenderResult::kNoRoom;

  // Filter values: room for "null" stays reserved while the object is filled.
  const uint32_t filterStart = out.Position();
  if (!out.Open("{", 3)) return ApmRenderResult::kNoRoom;
  bool anyFilter = false;
  for (auto& [key, value] : app.filterValues) {
    if (!value.pending) continue;
    const uint32_t mark = out.Position();
    if ((anyFilter && !out.Raw(",")) || !out.String(key) || !out.Raw(":") || !out.String(value.value)) {
      out.Rewind(mark);
      if (!something) value.pending = false;
      continue;
    }
    value.pending = false;
    anyFilter = true;
    something = true;
  }
  out.Unreserve(3);
  if (anyFilter) {
    out.Raw("}");
  } else {
    out.Rewind(filterStart);
    out.Raw("null");
  }

  // Modules with their changed definitions.
  if (!out.Raw(",") || !out.Open("[", 1)) return ApmRenderResult::kNoRoom;
  bool firstModule = true;
  for (auto& [id, module] : modules) {
    if (!app.committedModules.count(id) && !app.pendingModules.count(id)) {
      app.pendingModules.insert(id);
      module.changed = true;
      for (auto& [eventId, definition] : module.events) definition.changed = true;
    }
    if (!module.changed) continue;
    if (!out.Raw(firstModule ? "" : ",") || !out.Open("[", 2) || !out.Number(id) || !out.Raw(",") ||
        !out.String(module.name) || !out.Raw(",[")) {
      return ApmRenderResult::kNoRoom;
    }
    firstModule = false;
    bool complete = true;
    bool firstDefinition = true;
    for (auto& [eventId, definition] : module.events) {
      if (!definition.changed) continue;
      const uint32_t mark = out.Position();
      if (!WriteDefinition(out, eventId, definition, firstDefinition)) {
        out.Rewind(mark);
        if (!something) {
          definition.changed = false;
          continue;
        }
        complete = false;
        break;
      }
      definition.changed = false;
      firstDefinition = false;
      something = true;
    }
    out.Close("]]");
    if (complete) {
      module.changed = false;
    } else {
      // The document is full: the modules after this one keep their marks for the next one.
      break;
    }
  }
  out.Close("]");

  if (!out.Raw(",") || !WriteValues(out, app)) return ApmRenderResult::kNoRoom;
  out.Close("]");

  // Records, from the read position on.
  uint32_t p = 0;
  if (app.ringHeader && app.ringData) {
    const ApmRingHeader ring = *app.ringHeader;
    p = ring.read;
    if (ring.capacity != 0 && ring.read < ring.capacity && ring.write < ring.capacity) {
      bool listOpen = false;
      while (p != ring.write) {
        const uint32_t available = (ring.write + ring.capacity - p) % ring.capacity;
        if (available < 4) {
          p = ring.write;
          break;
        }
        const uint32_t size = ReadLength(app.ringData, ring.capacity, p);
        if (available - 4 < size) {
          p = ring.write;  // an incomplete rest is skipped
          break;
        }
        const uint32_t text = (p + 4) % ring.capacity;
        const uint32_t next = static_cast<uint32_t>((static_cast<uint64_t>(text) + size) % ring.capacity);
        const uint64_t need = (listOpen ? 1u : 2u) + 2u + static_cast<uint64_t>(size) + (listOpen ? 0u : 1u);
        if (!out.Room(need)) {
          if (something) break;  // it opens the next document
          p = next;              // alone it never fits: skipped
          continue;
        }
        out.Raw(listOpen ? ",[" : ",[[");
        if (!listOpen) {
          out.Reserve(1);
          listOpen = true;
        }
        out.Ring(app.ringData, ring.capacity, text, size);
        out.Raw("]");
        something = true;
        p = next;
      }
      if (listOpen) out.Close("]");
    }
  }
  app.handedOut = p;
  out.Close("]}");
  *length = out.Position();
  return ApmRenderResult::kRendered;
}

bool ApmRenderDescription(const ApmApplicationRecord& app, const std::map<uint32_t, ApmModuleRecord>& modules,
                          char* buffer, uint32_t size, uint32_t* length) {
  if (!buffer || !length) return false;
  Out out(buffer, size);
  if (!out.Raw("[[") || !out.String(kVersion) || !out.Raw(",") || !out.String(app.guid) || !out.Raw("],[") ||
      !WriteTexts(out, app) || !out.Raw(",")) {
    return false;
  }
  if (app.filterValues.empty()) {
    if (!out.Raw("null")) return false;
  } else {
    bool first = true;
    for (const auto& [key, value] : app.filterValues) {
      if (!out.Raw(first ? "{" : ",") || !out.String(key) || !out.Raw(":") || !out.String(value.value)) return false;
      first = false;
    }
    if (!out.Raw("}")) return false;
  }
  if (!out.Raw(",[")) return false;
  bool firstModule = true;
  for (const auto& [id, module] : modules) {
    if (!out.Raw(firstModule ? "[" : ",[") || !out.Number(id) || !out.Raw(",") || !out.String(module.name) ||
        !out.Raw(",[")) {
      return false;
    }
    firstModule = false;
    bool first = true;
    for (const auto& [eventId, definition] : module.events) {
      if (!WriteDefinition(out, eventId, definition, first)) return false;
      first = false;
    }
    if (!out.Raw("]]")) return false;
  }
  if (!out.Raw("],") || !WriteValues(out, app) || !out.Raw("]]")) return false;
  *length = out.Position();
  return true;
}

uint64_t ApmDescriptionHash(const ApmApplicationRecord& app, const std::map<uint32_t, ApmModuleRecord>& modules) {
  uint64_t hash = app.changeTime;
  for (const auto& [id, module] : modules) {
    hash *= 16777619u;
    hash ^= module.changeTime;
  }
  return hash;
}

namespace {

class Parser {
 public:
  Parser(const char* text, size_t length) : scanner_(text, length) { Advance(); }
  const ApmToken& Peek() const { return token_; }
  bool Take(ApmTokenKind kind) {
    if (token_.kind != kind) return false;
    Advance();
    return true;
  }
  bool TakeString(std::string& out) {
    if (token_.kind != ApmTokenKind::kString) return false;
    out = std::move(token_.text);
    Advance();
    return true;
  }
  bool TakeNumber(int64_t& out) {
    if (token_.kind != ApmTokenKind::kNumber) return false;
    out = token_.number;
    Advance();
    return true;
  }

 private:
  void Advance() { token_ = scanner_.Next(); }
  ApmJsonScanner scanner_;
  ApmToken token_;
};

bool ParseDefinitions(Parser& in, ApmModuleRecord& module) {
  if (!in.Take(ApmTokenKind::kBracketOpen)) return false;
  if (in.Take(ApmTokenKind::kBracketClose)) return true;
  for (;;) {
    int64_t id = 0;
    ApmEventDefinition definition;
    if (!in.Take(ApmTokenKind::kBracketOpen) || !in.TakeNumber(id) || !in.Take(ApmTokenKind::kComma) ||
        !in.TakeString(definition.name)) {
      return false;
    }
    if (in.Take(ApmTokenKind::kComma) && !in.TakeString(definition.description)) return false;
    if (!in.Take(ApmTokenKind::kBracketClose)) return false;
    module.events[static_cast<uint64_t>(id)] = std::move(definition);
    if (in.Take(ApmTokenKind::kBracketClose)) return true;
    if (!in.Take(ApmTokenKind::kComma)) return false;
  }
}

bool ParseModules(Parser& in, std::map<uint32_t, ApmModuleRecord>& modules) {
  if (!in.Take(ApmTokenKind::kBracketOpen)) return false;
  if (in.Take(ApmTokenKind::kBracketClose)) return true;
  for (;;) {
    int64_t id = 0;
    ApmModuleRecord module;
    if (!in.Take(ApmTokenKind::kBracketOpen) || !in.TakeNumber(id) || !in.Take(ApmTokenKind::kComma) ||
        !in.TakeString(module.name) || !in.Take(ApmTokenKind::kComma) || !ParseDefinitions(in, module) ||
        !in.Take(ApmTokenKind::kBracketClose)) {
      return false;
    }
    modules[static_cast<uint32_t>(id)] = std::move(module);
    if (in.Take(ApmTokenKind::kBracketClose)) return true;
    if (!in.Take(ApmTokenKind::kComma)) return false;
  }
}

bool ParseValues(Parser& in, std::map<std::string, ApmApplicationValue>& values) {
  if (!in.Take(ApmTokenKind::kBracketOpen)) return false;
  if (in.Take(ApmTokenKind::kBracketClose)) return true;
  for (;;) {
    ApmApplicationValue value;
    if (!in.Take(ApmTokenKind::kBracketOpen) || !in.TakeString(value.key) || !in.Take(ApmTokenKind::kComma) ||
        !in.TakeString(value.description) || !in.Take(ApmTokenKind::kComma) || !in.TakeString(value.value) ||
        !in.Take(ApmTokenKind::kBracketClose)) {
      return false;
    }
    std::string key = value.key;
    values[key] = std::move(value);
    if (in.Take(ApmTokenKind::kBracketClose)) return true;
    if (!in.Take(ApmTokenKind::kComma)) return false;
  }
}

bool ParseFilters(Parser& in, std::map<std::string, ApmFilterValue>& filters) {
  if (in.Take(ApmTokenKind::kNull)) return true;
  if (!in.Take(ApmTokenKind::kBraceOpen)) return false;
  if (in.Take(ApmTokenKind::kBraceClose)) return true;
  for (;;) {
    std::string key;
    ApmFilterValue value;
    if (!in.TakeString(key) || !in.Take(ApmTokenKind::kColon) || !in.TakeString(value.value)) return false;
    filters[key] = std::move(value);
    if (in.Take(ApmTokenKind::kBraceClose)) return true;
    if (!in.Take(ApmTokenKind::kComma)) return false;
  }
}

}  // namespace

bool ApmLoadDescription(ApmApplicationRecord& app, std::map<uint32_t, ApmModuleRecord>& modules, const char* text,
                        size_t length) {
  if (!text || length == 0) return false;
  Parser in(text, length);
  std::string version;
  if (!in.Take(ApmTokenKind::kBracketOpen) || !in.Take(ApmTokenKind::kBracketOpen) || !in.TakeString(version) ||
      !in.Take(ApmTokenKind::kComma) || !in.TakeString(app.guid) || !in.Take(ApmTokenKind::kBracketClose) ||
      !in.Take(ApmTokenKind::kComma) || !in.Take(ApmTokenKind::kBracketOpen) || !in.TakeString(app.instanceToken)) {
    return false;
  }
  for (std::string& t : app.texts) {
    if (!in.Take(ApmTokenKind::kComma) || !in.TakeString(t)) return false;
  }
  if (!in.Take(ApmTokenKind::kComma) || !ParseFilters(in, app.filterValues) || !in.Take(ApmTokenKind::kComma) ||
      !ParseModules(in, modules)) {
    return false;
  }
  if (in.Take(ApmTokenKind::kComma) && !ParseValues(in, app.values)) return false;
  return in.Take(ApmTokenKind::kBracketClose) && in.Take(ApmTokenKind::kBracketClose) &&
         in.Peek().kind == ApmTokenKind::kEnd;
}

}  // namespace Monitoring
