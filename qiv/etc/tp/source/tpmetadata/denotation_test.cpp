// Object denotations and paths of references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/tp/QivTP.h"

using QivGuiBase::AnsiStr;
using QivTP::ObjectDenotation;

namespace {

std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

}  // namespace

TEST(ObjectDenotation, Table) {
  struct Row {
    const char* text;
    unsigned length;
    const char* denotation;
    bool address;
  };
  const Row rows[] = {
      {"QOZ.1.1001.1.17", 15, "QOZ.1.1001.1.17", true},
      {"QOZ.001.1001.1.17", 17, "QOZ.1.1001.1.17", true},
      {"QOZ.0.00.000.0 rest", 14, "QOZ.0.0.0.0", true},
      {"QOZ.1.1001.1.17@tomorrow", 3, "QOZ", false},
      {"QOZ.1.1001.1.17@", 3, "QOZ", false},
      {"QOZ.1.2.3", 3, "QOZ", false},
      {"qoz.1.2.3.4", 3, "qoz", false},
      {"QOZSYSTEM@1.1:objname", 21, "objname", false},
      {"QOZSYSTEM_1_1_objname", 21, "objname", false},
      {"QOZSYSTEM@01.001:objname", 24, "objname", false},
      {"QOZSYSTEM@1.2:objname", 21, "QOZSYSTEM@1.2:objname", false},
      {"Comp_1_2_My_Type", 16, "Comp@1.2:My_Type", false},
      {"Comp@01.2:Type rest", 14, "Comp@1.2:Type", false},
      {"Comp@1.2", 8, "Comp@1.2", false},
      {"My__Name_1_2", 12, "My_Name@1.2", false},
      {"name@1.2:3", 4, "name", false},
      {"name@1.x", 4, "name", false},
      {"name(0007)", 10, "name(7)", false},
      {"name(000)", 9, "name(0)", false},
      {"name(x)", 0, "", false},
      {"name(7", 0, "", false},
      {"QOZ.1.2.3.4(5)", 14, "QOZ.1.2.3.4(5)", true},
      {"1name", 0, "", false},
      {" name", 0, "", false},
      {"", 0, "", false},
      {"_abc1 x", 5, "_abc1", false},
      {"_", 1, "_", false},
      {"Ab__", 4, "Ab__", false},
      {"Ab__@1.2", 8, "Ab__@1.2", false},
      {"A__@_1_2", 8, "A_@@1.2", false},
      {"x.y", 1, "x", false},
  };
  for (const Row& r : rows) {
    ObjectDenotation d(r.text);
    EXPECT_EQ(d.length, r.length) << r.text;
    EXPECT_EQ(S(d.denotation), r.denotation) << r.text;
    EXPECT_EQ(d.address, r.address) << r.text;
    EXPECT_EQ(S(d.text), r.text);
  }
}

TEST(ObjectDenotation, AddressWithDate) {
  ObjectDenotation d("QOZ.1.1001.1.17@2024-02-29T13:14:15 and more");
  EXPECT_TRUE(d.address);
  EXPECT_EQ(S(d.denotation), "QOZ.1.1001.1.17");
  EXPECT_EQ(d.length, 35u);
  EXPECT_EQ(d.date.year, 2024);
  EXPECT_EQ(d.date.month, 2);
  EXPECT_EQ(d.date.day, 29);
  EXPECT_EQ(d.date.hour, 13);
  EXPECT_EQ(d.date.minute, 14);
  EXPECT_EQ(d.date.second, 15);
  ObjectDenotation plain("QOZ.1.1001.1.17");
  EXPECT_EQ(plain.date.year, 0);
  // An invalid calendar date is no date: the address fails.
  ObjectDenotation invalid("QOZ.1.1001.1.17@2023-02-29");
  EXPECT_FALSE(invalid.address);
  EXPECT_EQ(S(invalid.denotation), "QOZ");
  EXPECT_EQ(invalid.date.year, 0);
  // A list of denotations is read by constructing again on the remainder.
  const char* list = "QOZ.1.2.3.4,Comp_1_2_Type,x";
  std::vector<std::string> found;
  for (const char* p = list; *p != 0;) {
    ObjectDenotation one(p);
    if (one.length == 0) break;
    found.push_back(S(one.denotation));
    p += one.length;
    if (*p == ',') ++p;
  }
  EXPECT_EQ(found, (std::vector<std::string>{"QOZ.1.2.3.4", "Comp@1.2:Type", "x"}));
}

namespace {

// Records what the parse offers and decides by a list of refused references.
class RecordingReference : public QivTP::QuirkyReference {
 public:
  RecordingReference(const char* text, char separator, std::vector<std::string> refused = {})
      : QuirkyReference(AnsiStr(text), separator), refused_(std::move(refused)) {}
  // Refuses every candidate that ends in suffix.
  RecordingReference(const char* text, char separator, const char* refusedSuffix)
      : QuirkyReference(AnsiStr(text), separator), suffix_(refusedSuffix) {}

  std::vector<std::string> offers;    // every candidate, in order
  std::vector<std::string> accepted;  // what stands accepted now
  std::vector<std::string> events;    // config path entries and leaves, accepted and rejected

 protected:
  bool AcceptReference(const AnsiStr& reference) override {
    const std::string r = S(reference);
    offers.push_back(r);
    for (const std::string& no : refused_)
      if (no == r) return false;
    if (!suffix_.empty() && r.size() >= suffix_.size() && r.compare(r.size() - suffix_.size(), suffix_.size(), suffix_) == 0)
      return false;
    accepted.push_back(r);
    events.push_back("+" + r);
    return true;
  }
  void RejectReference() override {
    events.push_back("-" + accepted.back());
    accepted.pop_back();
  }
  void EnterConfigPath(int64_t segment) override { events.push_back("enter " + std::to_string(segment)); }
  void LeaveConfigPath() override { events.push_back("leave"); }

 private:
  std::vector<std::string> refused_;
  std::string suffix_;
};

}  // namespace

TEST(QuirkyReference, ObjectPathOffersShortestNamesFirst) {
  {
    RecordingReference path("objname.attr", '.');
    EXPECT_TRUE(path.ObjectPath(0, 12));
    EXPECT_EQ(path.offers, (std::vector<std::string>{"QOZSYSTEM@1.1:objname", "QOZSYSTEM@1.1:attr"}));
    EXPECT_EQ(path.accepted, path.offers);
  }
  {
    RecordingReference path("objname.attr", '.', {"QOZSYSTEM@1.1:objname"});
    EXPECT_TRUE(path.ObjectPath(0, 12));
    EXPECT_EQ(path.offers, (std::vector<std::string>{"QOZSYSTEM@1.1:objname", "QOZSYSTEM@1.1:objname.attr"}));
    EXPECT_EQ(path.accepted, (std::vector<std::string>{"QOZSYSTEM@1.1:objname.attr"}));
  }
  {
    // The rest fails: the accepted name is rejected again and the longer one tried.
    RecordingReference path("a.b", '.', {"QOZSYSTEM@1.1:b"});
    EXPECT_TRUE(path.ObjectPath(0, 3));
    EXPECT_EQ(path.events, (std::vector<std::string>{"+QOZSYSTEM@1.1:a", "-QOZSYSTEM@1.1:a", "+QOZSYSTEM@1.1:a.b"}));
  }
  {
    RecordingReference path("x", '.', {"QOZSYSTEM@1.1:x"});
    EXPECT_FALSE(path.ObjectPath(0, 1));
    EXPECT_FALSE(path.ObjectPath(1, 1)) << "an empty range";
    EXPECT_FALSE(path.ObjectPath(0, 5)) << "a range beyond the text";
  }
}

TEST(QuirkyReference, ComponentIndicators) {
  {
    RecordingReference path("Comp.1.2.Type.attr", '.');
    EXPECT_TRUE(path.ObjectPath(0, 18));
    EXPECT_EQ(path.accepted, (std::vector<std::string>{"Comp@1.2:Type", "QOZSYSTEM@1.1:attr"}));
  }
  {
    // Numbers outside 1..65535 are no indicator: the dots then split plain names.
    RecordingReference path("Comp.0.2.Type", '.');
    EXPECT_TRUE(path.ObjectPath(0, 13));
    EXPECT_EQ(path.accepted.front(), "QOZSYSTEM@1.1:Comp");
    RecordingReference big("Comp.65536.2.Type", '.');
    EXPECT_TRUE(big.ObjectPath(0, 17));
    EXPECT_EQ(big.accepted.front(), "QOZSYSTEM@1.1:Comp");
  }
  {
    // An indicator whose own names are all refused falls back to reading the text as plain names.
    RecordingReference path("C/3/4/T", '/', {"C@3.4:T"});
    EXPECT_TRUE(path.ObjectPath(0, 7));
    EXPECT_EQ(path.offers.front(), "C@3.4:T");
    EXPECT_EQ(path.accepted.front(), "QOZSYSTEM@1.1:C");
  }
}

TEST(QuirkyReference, ConfigPaths) {
  RecordingReference path("a..7.b", '.');
  EXPECT_TRUE(path.ConfigPath(0, 6));
  EXPECT_EQ(path.events,
            (std::vector<std::string>{"enter 7", "+QOZSYSTEM@1.1:a", "enter -1", "+QOZSYSTEM@1.1:b"}));
  // No reading works when every name that ends the text is refused.
  RecordingReference failing("a..7.b", '.', "b");
  EXPECT_FALSE(failing.ConfigPath(0, 6));
  EXPECT_EQ(failing.events.front(), "enter 7");
  // Every entered segment is left again.
  int depth = 0;
  for (const std::string& e : failing.events) depth += e.rfind("enter", 0) == 0 ? 1 : e == "leave" ? -1 : 0;
  EXPECT_EQ(depth, 0);
}
