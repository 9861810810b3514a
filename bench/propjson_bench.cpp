// The property value files of 10,000 Outlook items (eight values each: a 32-bit number, a double,
// a flag, a UTF-16 subject, a time, a 48-byte binary, three 32-bit numbers and a missing value)
// written to one file each run, beside nlohmann-json and RapidJSON writing the same values; and the
// Base64 of a property's bytes beside OpenSSL's EVP_EncodeBlock.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>
#include <vector>

#include "qiv/etc/tp/QivTP.h"

namespace {

constexpr int kItems = 10000;

// The values point into the other members of the same item: the subject's text, the bytes and the
// numbers array. An item must therefore stay where it is once its values are filled; a copy's
// values would still point into the source.
struct Item {
  std::u16string subject;
  std::string subjectUtf8;
  std::vector<BYTE> bytes;
  LONG numbers[3];
  std::vector<SPropValue> values;
};

std::vector<Item>& Items() {
  static std::vector<Item> items = [] {
    // Sized in full at the start, so no later growth moves the items.
    std::vector<Item> made(kItems);
    for (int i = 0; i < kItems; ++i) {
      Item& item = made[i];
      // The quotation marks make every writer escape something in the subject.
      item.subjectUtf8 = "Re: Quarterly report " + std::to_string(i) + " \"draft\"";
      // Widening char by char gives correct UTF-16 only because the text is plain ASCII.
      item.subject.assign(item.subjectUtf8.begin(), item.subjectUtf8.end());
      item.bytes.resize(48);
      // The cast keeps the low eight bits: item 40 starts at 280, stored as 24.
      for (int b = 0; b < 48; ++b) item.bytes[b] = static_cast<BYTE>(i * 7 + b);
      item.numbers[0] = i;
      item.numbers[1] = -i;
      item.numbers[2] = 3;
    }
    for (Item& item : made) {
      SPropValue v{};
      v.ulPropTag = PROP_TAG(PT_LONG, 0x0E08);
      v.Value.l = item.numbers[0];
      item.values.push_back(v);
      v = {};
      v.ulPropTag = PROP_TAG(PT_DOUBLE, 0x8001);
      // Quarters are exact in binary, so item 3 holds exactly 0.75.
      v.Value.dbl = item.numbers[0] * 0.25;
      item.values.push_back(v);
      v = {};
      v.ulPropTag = PROP_TAG(PT_BOOLEAN, 0x0E1B);
      v.Value.b = 1;
      item.values.push_back(v);
      v = {};
      v.ulPropTag = PR_SUBJECT;
      v.Value.lpszW = item.subject.data();
      item.values.push_back(v);
      v = {};
      v.ulPropTag = PROP_TAG(PT_SYSTIME, 0x0039);
      // A FILETIME counts units of 100 ns, so 10,000,000 of them put each item one second after
      // the one before. The 64-bit count is then split into its low and high halves.
      const uint64_t ticks = 133000000000000000ull + static_cast<uint64_t>(item.numbers[0]) * 10000000ull;
      v.Value.ft = FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
      item.values.push_back(v);
      v = {};
      v.ulPropTag = PR_ENTRYID;
      v.Value.bin = SBinary{48, item.bytes.data()};
      item.values.push_back(v);
      v = {};
      v.ulPropTag = PROP_TAG(PT_MV_LONG, 0x8002);
      v.Value.MVl = SLongArray{3, item.numbers};
      item.values.push_back(v);
      v = {};
      v.ulPropTag = PROP_TAG(PT_ERROR, 0x8003);
      v.Value.err = MAPI_E_NOT_FOUND;
      item.values.push_back(v);
    }
    // Returning the vector hands over its storage without moving the items, so the pointers taken
    // above stay valid.
    return made;
  }();
  return items;
}

// Gives "M" and the tag as eight hexadecimal digits, with the property's id in the high half and
// its type in the low half: id 0x0E08 of type PT_LONG (3) becomes M0E080003.
std::string Key(ULONG tag) {
  char key[16];
  std::snprintf(key, sizeof(key), "M%08lX", static_cast<unsigned long>(tag));
  return key;
}

// The process id keeps two runs of the program apart. The three writers share the path, each
// creating the file afresh on every pass and unlinking it at the end.
std::string Path() { return "/tmp/qiv-propjson-bench-" + std::to_string(getpid()) + ".json"; }

void Ours(benchmark::State& state) {
  const std::string path = Path();
  for (auto _ : state) {
    QivGuiBase::DiskFile file;
    if (!file.Create(QivGuiBase::File(path.c_str()))) state.SkipWithError("create failed");
    for (const Item& item : Items()) {
      file.Write("{", 1);
      // A comma goes before every value but the first of an item, so none trails before the
      // closing brace.
      bool first = true;
      for (const SPropValue& value : item.values) {
        if (!first) file.Write(",", 1);
        first = false;
        // The key needs no escaping, as it holds only "M" and hexadecimal digits.
        const std::string key = "\"" + Key(value.ulPropTag) + "\":";
        file.Write(key.data(), static_cast<unsigned>(key.size()));
        const ULONG type = PROP_TYPE(value.ulPropTag);
        // A type with MV_FLAG set holds a counted array. The brackets are written here, around
        // what OUTL_WriteMultiple writes.
        if ((type & MV_FLAG) != 0) {
          file.Write("[", 1);
          QivTP::OUTL_WriteMultiple(file, value.Value, type);
          file.Write("]", 1);
        } else {
          QivTP::OUTL_WriteSingle(file, value.Value, type);
        }
      }
      // Each item is an object on its own line, so the file is a sequence of JSON texts and not
      // one array.
      file.Write("}\n", 2);
    }
    file.Close();
  }
  unlink(path.c_str());
}

void Nlohmann(benchmark::State& state) {
  const std::string path = Path();
  for (auto _ : state) {
    FILE* out = std::fopen(path.c_str(), "wb");
    for (const Item& item : Items()) {
      // ordered_json keeps the order of insertion, where the plain json type would sort the keys.
      // The indexes 0 to 7 below follow the order in which Items() pushes the values, so a change
      // there must be made here and in RapidJson too.
      nlohmann::ordered_json object;
      const std::vector<SPropValue>& v = item.values;
      object[Key(v[0].ulPropTag)] = v[0].Value.l;
      object[Key(v[1].ulPropTag)] = v[1].Value.dbl;
      object[Key(v[2].ulPropTag)] = v[2].Value.b != 0;
      // The temporary AnsiStr lives until the end of the statement, by which time the object has
      // its own copy of the text.
      object[Key(v[3].ulPropTag)] = QivGuiBase::AnsiStr(v[3].Value.lpszW).GetStr();
      object[Key(v[4].ulPropTag)] = QivTP::FileTime2Str(v[4].Value.ft).GetStr();
      object[Key(v[5].ulPropTag)] = QivTP::SBinary2Str(v[5].Value.bin).GetStr();
      object[Key(v[6].ulPropTag)] = std::vector<LONG>(v[6].Value.MVl.lpl, v[6].Value.MVl.lpl + v[6].Value.MVl.cValues);
      // The missing value is written as null whatever its error code.
      object[Key(v[7].ulPropTag)] = nullptr;
      const std::string text = object.dump() + "\n";
      std::fwrite(text.data(), 1, text.size(), out);
    }
    std::fclose(out);
  }
  unlink(path.c_str());
}

// Unlike the nlohmann version, this builds no tree: the writer puts each token into the buffer as
// it is called, so the calls must come in the order of the output, each key just before its value.
void RapidJson(benchmark::State& state) {
  const std::string path = Path();
  for (auto _ : state) {
    FILE* out = std::fopen(path.c_str(), "wb");
    for (const Item& item : Items()) {
      // A new buffer for each item, so that it holds one line's object when it is written out.
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      const std::vector<SPropValue>& v = item.values;
      writer.StartObject();
      writer.Key(Key(v[0].ulPropTag).c_str());
      writer.Int(v[0].Value.l);
      writer.Key(Key(v[1].ulPropTag).c_str());
      writer.Double(v[1].Value.dbl);
      writer.Key(Key(v[2].ulPropTag).c_str());
      writer.Bool(v[2].Value.b != 0);
      writer.Key(Key(v[3].ulPropTag).c_str());
      writer.String(QivGuiBase::AnsiStr(v[3].Value.lpszW).GetStr());
      writer.Key(Key(v[4].ulPropTag).c_str());
      writer.String(QivTP::FileTime2Str(v[4].Value.ft).GetStr());
      writer.Key(Key(v[5].ulPropTag).c_str());
      writer.String(QivTP::SBinary2Str(v[5].Value.bin).GetStr());
      writer.Key(Key(v[6].ulPropTag).c_str());
      writer.StartArray();
      for (ULONG i = 0; i < v[6].Value.MVl.cValues; ++i) writer.Int(v[6].Value.MVl.lpl[i]);
      writer.EndArray();
      writer.Key(Key(v[7].ulPropTag).c_str());
      writer.Null();
      writer.EndObject();
      std::fwrite(buffer.GetString(), 1, buffer.GetSize(), out);
      std::fputc('\n', out);
    }
    std::fclose(out);
  }
  unlink(path.c_str());
}

std::vector<BYTE> Blob() {
  // 65,536 is 3 x 21,845 + 1, so the encoding ends in a group of one byte and its padding is
  // exercised as well.
  std::vector<BYTE> bytes(64 * 1024);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 31 + 7);
  return bytes;
}

void Base64Ours(benchmark::State& state) {
  std::vector<BYTE> bytes = Blob();
  // Only points at the bytes, so the vector must outlive the loop.
  const SBinary binary{static_cast<ULONG>(bytes.size()), bytes.data()};
  for (auto _ : state) {
    QivGuiBase::AnsiStr text = QivTP::SBinary2Str(binary);
    benchmark::DoNotOptimize(text.GetStr());
  }
  // The rate counts the bytes read, not the characters made, in both Base64 benchmarks.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void Base64OpenSSL(benchmark::State& state) {
  std::vector<BYTE> bytes = Blob();
  // Four characters for each started group of three bytes, and one for the terminator
  // EVP_EncodeBlock adds: 4 x 21,846 + 1 = 87,385. The buffer is allocated once, outside the timed
  // loop.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  for (auto _ : state) {
    const int n = EVP_EncodeBlock(out.data(), bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

}  // namespace

BENCHMARK(Ours)->Name("outlook_value_files/10000::ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Nlohmann)->Name("outlook_value_files/10000::nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJson)->Name("outlook_value_files/10000::rapidjson")->Unit(benchmark::kMillisecond);
BENCHMARK(Base64Ours)->Name("property_base64/64KiB::ours");
BENCHMARK(Base64OpenSSL)->Name("property_base64/64KiB::openssl");

BENCHMARK_MAIN();
