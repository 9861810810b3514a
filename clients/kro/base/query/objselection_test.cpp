// Object queries: the texts normalised from a request, the state name's hash, the display text within
// 50 code units, the error texts, and the state files written and read back.
#include "clients/kro/base/query/objselection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kro/base/files/tempfiles.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace KroBase;
using QivGuiBase::Array;
using QivGuiBase::Directory;
using QivGuiBase::Val;

namespace {

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Builds the vector value that the request constructor expects. The items may have different
// types, which lets tests mix in elements that must be skipped; an empty list gives an empty
// vector, not a nil value.
Val Texts(const std::vector<Val>& items) {
  Array<Val> vector;
  for (const Val& item : items) vector.Append(item);
  return Val(vector);
}

// Measures in the unit of the display limit. Bytes would mislead: a character outside the basic
// plane has four bytes in UTF-8 but two units here.
unsigned Units(const AnsiStr& text) { return QivGuiBase::WideStr(text).GetLen(); }

class ObjQueryTest : public QivTest::TempFiles {
 protected:
  static std::string PythonStateName(const std::string& bytes);
};

// The hash computed apart from the code, over the bytes as signed numbers.
std::string ObjQueryTest::PythonStateName(const std::string& bytes) {
  std::string hex;
  // Read as unsigned char, so that a byte above 0x7F prints as two digits; sign extension would
  // print "ffffffc3" for 0xC3.
  for (unsigned char c : bytes) {
    char two[3];
    snprintf(two, sizeof(two), "%02x", c);
    hex += two;
  }
  // The bytes travel as hexadecimal digits, so blanks, quotes and accents need no shell quoting.
  // Python's remainder of a negative number by a positive one is not negative, which matches
  // unsigned 32-bit wrapping. The empty end keeps a line end out of the compared name.
  return Shell(
      "python3 -c 'import sys\nh=0\nfor b in bytes.fromhex(sys.argv[1]):\n h=(h*31+(b-256 if b>127 else b))%(1<<32)\n"
      "print(\"X-%d\" % h, end=\"\")' " + hex);
}

TEST_F(ObjQueryTest, TheStateNameIsTheHashOfArgumentsFormatAndQuery) {
  AnsiStr error;
  // The number and the empty text are skipped, the second "zeta" is dropped, and the capital
  // letter sorts before the small ones.
  ObjQuery query(error, Texts({Val("zeta"), Val("Alpha"), Val("beta"), Val("zeta"), Val(""), Val(3)}),
                 Val("?lx=b%20c&gx=1"), Val("pdf/a 2"), Val("P1"), Val(), Val(), Val(), Val(), AnsiStr());
  // Skipped elements give only a trace line, not an error.
  EXPECT_EQ(S(error), "");
  EXPECT_EQ(S(query.queryText), "Alpha;beta;zeta");
  EXPECT_EQ(S(query.arguments), "gx=1&lx=b%20c");
  EXPECT_EQ(S(query.format), S(QivGuiBase::EscapeURL(AnsiStr("pdf/a 2"))));
  // Joining the three texts without a separator gives the same hash as the chained calls in the
  // constructor.
  EXPECT_EQ(S(query.stateName), PythonStateName(S(query.arguments) + S(query.format) + S(query.queryText)));

  // Bytes above 0x7F count as negative numbers.
  ObjQuery accented(error, Texts({Val("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC")}), Val(), Val(), Val("P1"), Val(), Val(),
                    Val(), Val(), AnsiStr());
  EXPECT_EQ(S(accented.stateName), PythonStateName("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"));
}

// One request with its expected query text and display text; every case uses the parent "P1".
struct DisplayCase {
  const char* label;
  std::vector<Val> objects;
  Val first, second, title;
  const char* pattern;
  const char* query;
  const char* display;
};

TEST_F(ObjQueryTest, TheDisplayTextFromNamesTitleAndPattern) {
  const std::string sixty(60, 'a');
  // The cases with a number in front show that names are tied to positions: "A" belongs to the
  // skipped element and "B" to position 1, yet one object is counted, so neither name is used. The
  // title steps in, or the parent when there is no title. The two equal objects give one entry in
  // the query text but still show both names.
  const DisplayCase cases[] = {
      {"one object", {Val("o1")}, Val("  First "), Val("Second"), Val("T"), "", "o1", "First"},
      {"two equal objects count twice", {Val("o1"), Val("o1")}, Val("A"), Val("B"), Val(), "", "o1", "A, B"},
      {"non-text at 0", {Val(7), Val("o2")}, Val("A"), Val("B"), Val("Title"), "", "o2", "Title"},
      {"non-text at 0, no title", {Val(7), Val("o2")}, Val("A"), Val("B"), Val(), "", "o2", "P1"},
      {"five with placeholder", {Val("1"), Val("2"), Val("3"), Val("4"), Val("5")}, Val("First"), Val("Second"),
       Val(), "and %1$s more (%1$s)", "1;2;3;4;5", "First and 4 more (4)"},
      {"five without placeholder", {Val("1"), Val("2"), Val("3"), Val("4"), Val("5")}, Val("First"), Val(), Val(),
       "and more", "1;2;3;4;5", "First, ... [5]"},
      {"three, first name missing", {Val("1"), Val("2"), Val("3")}, Val(), Val("Second"), Val(), "", "1;2;3",
       "Second, ... [3]"},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.label);
    AnsiStr error;
    // The constructor takes the title before the two names, unlike the order of the members in
    // DisplayCase.
    ObjQuery query(error, Texts(c.objects), Val(), Val(), Val("P1"), Val(), c.title, c.first, c.second,
                   AnsiStr(c.pattern));
    EXPECT_EQ(S(error), "");
    EXPECT_EQ(S(query.queryText), c.query);
    EXPECT_EQ(S(query.displayText), c.display);
  }
}

TEST_F(ObjQueryTest, ALongDisplayTextIsCutToFiftyUnits) {
  AnsiStr error;
  const std::string sixty(60, 'a');
  // The second name is shorter than its share of 24 units and stays whole, so the first is cut
  // from 60 to 50 - 10 - 2 = 38.
  ObjQuery query(error, Texts({Val("o1"), Val("o2")}), Val(), Val(), Val("P"), Val(), Val(),
                 Val(sixty.c_str()), Val("0123456789"), AnsiStr());
  const std::string display = S(query.displayText);
  EXPECT_EQ(Units(query.displayText), 50u) << display;
  // The cut falls inside the name and leaves its beginning and its end.
  EXPECT_NE(display.find("a ... a"), std::string::npos) << display;
  // Twelve bytes are the separator's two and the ten digits.
  EXPECT_EQ(display.substr(display.size() - 12), ", 0123456789");

  // Both parts long: the second keeps its half, the first the rest.
  const std::string forty(40, 'b');
  // Here both are cut: 24 units of each and the two of the separator make 50.
  ObjQuery both(error, Texts({Val("o1"), Val("o2")}), Val(), Val(), Val("P"), Val(), Val(), Val(sixty.c_str()),
                Val(forty.c_str()), AnsiStr());
  EXPECT_EQ(Units(both.displayText), 50u) << S(both.displayText);
  // Characters outside the basic plane count two units and are never split.
  std::string emoji;
  for (int i = 0; i < 30; ++i) emoji += "\xF0\x9F\x98\x80";
  // Thirty characters are 60 units. With no second part and no separator the first may keep all
  // 50.
  ObjQuery wide(error, Texts({Val("o1")}), Val(), Val(), Val("P"), Val(), Val(), Val(emoji.c_str()), Val(),
                AnsiStr());
  // At most 50 and not exactly 50, since keeping a surrogate pair whole can cost a further unit.
  EXPECT_LE(Units(wide.displayText), 50u);
  // Half of a surrogate pair written as UTF-8 would start with the byte 0xED, which no byte of
  // this character equals.
  EXPECT_EQ(S(wide.displayText).find("\xED"), std::string::npos);
}

TEST_F(ObjQueryTest, ProblemsOfTheRequestAreJoinedInTheErrorText) {
  // The objects are checked before the parent, which sets the order of the joined messages. An
  // empty vector is no error: it only leaves the query text and the state name empty.
  const struct {
    Val objects;
    Val parent;
    const char* error;
  } cases[] = {
      {Val("o1"), Val("P"), "query text has type VAL_STR"},
      {Val("o1"), Val(""), "query text has type VAL_STR, missing query parent"},
      {Val("o1"), Val(5), "query text has type VAL_STR, query parent has type VAL_INT"},
      {Val(), Val(), "query text has type VAL_NIL, query parent has type VAL_NIL"},
      {Texts({Val("o1")}), Val(""), "missing query parent"},
      {Texts({}), Val("P"), ""},
  };
  for (const auto& c : cases) {
    // A fresh text for each case, because the constructor appends to what is already there.
    AnsiStr error;
    ObjQuery query(error, c.objects, Val(), Val(), c.parent, Val(), Val(), Val(), Val(), AnsiStr());
    EXPECT_EQ(S(error), c.error);
    if (c.objects.GetType() != QivGuiBase::VAL_VEC || c.objects.GetVec().GetCount() == 0) {
      EXPECT_EQ(S(query.queryText), "");
      EXPECT_EQ(S(query.stateName), "");
    }
  }
}

TEST_F(ObjQueryTest, AViewFollowsTheParentOnly) {
  AnsiStr error;
  ObjQuery withParent(error, Texts({Val("o1")}), Val(), Val(), Val("P"), Val("grid"), Val(), Val(), Val(),
                      AnsiStr());
  EXPECT_EQ(S(withParent.parent), "P$grid");
  // The parent fills an empty display text before the view is added.
  EXPECT_EQ(S(withParent.displayText), "P");
  // error is shared with the query above and now holds the message about the parent; only the
  // dropped view matters here.
  ObjQuery without(error, Texts({Val("o1")}), Val(), Val(), Val(""), Val("grid"), Val(), Val(), Val(), AnsiStr());
  EXPECT_EQ(S(without.parent), "");
}

TEST_F(ObjQueryTest, StateFilesAreWrittenAndReadBack) {
  AnsiStr error;
  ObjQuery query(error, Texts({Val("o2"), Val("o1")}), Val(), Val(), Val("P"), Val(), Val("Title"), Val(), Val(),
                 AnsiStr());
  ASSERT_EQ(S(error), "");
  // Without a state directory nothing is written.
  EXPECT_FALSE(query.InitializeState(error));
  // The query itself is complete, so the refusal comes from the unset state directory alone.
  EXPECT_FALSE(query.ActivateState(error, Directory(dir_.c_str())));

  // The directory is made by hand under a name unrelated to the hash: writing and reading a state
  // do not check the name against stateName.
  ASSERT_EQ(mkdir(Path("X-1").c_str(), 0700), 0);
  query.stateDirectory = Directory(Path("X-1").c_str());
  // Leftover text shows that success clears the error.
  error = "stale";
  ASSERT_TRUE(query.InitializeState(error));
  EXPECT_EQ(S(error), "");
  EXPECT_EQ(Read(Path("X-1/query.txt")), "\xEF\xBB\xBFo1;o2");
  // Empty arguments and an empty format still get their files. HasState requires both to be
  // readable, so without them the state would never match.
  EXPECT_EQ(Read(Path("X-1/args.txt")), "\xEF\xBB\xBF");
  EXPECT_EQ(Read(Path("X-1/filter.txt")), "\xEF\xBB\xBF");
  EXPECT_EQ(Read(Path("X-1/parent.txt")), "\xEF\xBB\xBFP");
  EXPECT_EQ(Read(Path("X-1/display.txt")), "\xEF\xBB\xBF" "Title");
  // SizeOf gives -1 here for a file that does not exist: writing the query files does not activate
  // the state.
  EXPECT_EQ(SizeOf(Path("X-1/data.db")), -1);

  // Old content shows that activation empties an existing marker instead of keeping it.
  Put(Path("X-1/data.db"), "old");
  const Directory where(Path("result").c_str());
  ASSERT_TRUE(query.ActivateState(error, where));
  EXPECT_EQ(SizeOf(Path("X-1/data.db")), 0);
  EXPECT_EQ(Read(Path("X-1/location.txt")), "\xEF\xBB\xBF" + S(where.GetName()));
  // Five query files, "location.txt" and "data.db" make seven.
  EXPECT_EQ(Shell("ls " + Path("X-1") + " | wc -l"), "7\n");
  EXPECT_TRUE(query.HasState(query.stateDirectory));

  // Reads through the second constructor, so the values below come from the files and not from the
  // query in memory.
  ObjQuery saved(AnsiStr("X-1"), Directory(dir_.c_str()));
  EXPECT_EQ(S(saved.queryText), "o1;o2");
  EXPECT_EQ(S(saved.parent), "P");
  EXPECT_EQ(S(saved.displayText), "Title");
  EXPECT_EQ(S(saved.location.GetName()), S(where.GetName()));
  EXPECT_EQ(S(saved.stateName), "");
  // Works although the state name is empty, because only file contents are compared.
  EXPECT_TRUE(saved.HasState(query.stateDirectory));

  // A name that is no single name below the base reads nothing.
  ObjQuery climbing(AnsiStr("..\\X-1"), Directory(Path("X-1").c_str()));
  // The base is the state directory itself, so following the name upwards would lead back to valid
  // files. Empty fields therefore show that the name was refused, not that files were lacking.
  EXPECT_EQ(S(climbing.queryText), "");
  EXPECT_EQ(S(climbing.stateDirectory.GetName()), "");
}

TEST_F(ObjQueryTest, AStateOfOtherArgumentsOrFormatIsAnotherState) {
  AnsiStr error;
  ObjQuery plain(error, Texts({Val("o1")}), Val(), Val(), Val("P"), Val(), Val(), Val(), Val(), AnsiStr());
  ObjQuery other(error, Texts({Val("o1")}), Val("gx=2"), Val(), Val("P"), Val(), Val(), Val(), Val(), AnsiStr());
  ObjQuery pdf(error, Texts({Val("o1")}), Val(), Val("pdf"), Val("P"), Val(), Val(), Val(), Val(), AnsiStr());
  ASSERT_EQ(mkdir(Path("s").c_str(), 0700), 0);
  other.stateDirectory = Directory(Path("s").c_str());
  ASSERT_TRUE(other.InitializeState(error));
  EXPECT_TRUE(other.HasState(other.stateDirectory));
  // The query text matches, so the difference is found only in the arguments; the pdf query
  // differs in its format as well.
  EXPECT_FALSE(plain.HasState(other.stateDirectory));
  EXPECT_FALSE(pdf.HasState(other.stateDirectory));
  // A directory that does not exist fails at the first file, as "query.txt" cannot be read.
  EXPECT_FALSE(plain.HasState(Directory(Path("none").c_str())));
}

// Queries built from the same object and arguments have the same state name, so separate objects
// can stand for separate requests. Without args the value is nil and the arguments stay empty. The
// error text is thrown away.
ObjQuery Query(const char* object, const char* args = nullptr) {
  AnsiStr error;
  return ObjQuery(error, Texts({Val(object)}), args != nullptr ? Val(args) : Val(), Val(), Val("P"), Val(), Val(),
                  Val(), Val(), AnsiStr());
}

TEST_F(ObjQueryTest, StatesAreCreatedAndFoundInTheSyncDataDirectory) {
  const WsContext context(AnsiStr("https://docs.example.com/"), AnsiStr("objquery-test"));
  const Directory sync = GetCXDataDir(AnsiStr("sync"), context.GetDomainHref(), context.GetUserId());
  // The sync directory does not belong to the fixture's temporary directory, so a run that stopped
  // early may have left states that would change the names created below.
  sync.Remove(true, true);

  ObjQuery query = Query("o1");
  EXPECT_FALSE(query.FindState(context));
  AnsiStr error;
  ASSERT_TRUE(query.CreateState(error, context)) << S(error);
  // The first state gets the plain name; a suffix comes only when that name is taken.
  EXPECT_EQ(S(query.stateDirectory.GetTail()), S(query.stateName));
  ASSERT_TRUE(query.ActivateState(error, Directory(dir_.c_str())));
  const std::string state = S(query.stateDirectory.GetName());
  for (const char* name : {"query.txt", "args.txt", "filter.txt", "parent.txt", "display.txt", "location.txt"})
    EXPECT_TRUE(QivGuiBase::File(query.stateDirectory, AnsiStr(name)).Exists()) << name;

  // A new object that shares nothing with the first one in memory, so it can find the state only
  // on disk.
  ObjQuery again = Query("o1");
  ASSERT_TRUE(again.FindState(context));
  EXPECT_EQ(S(again.stateDirectory.GetName()), state);

  // A second state of the same query takes the next free name.
  ObjQuery twin = Query("o1");
  // CreateState does not look for an existing state, so a caller that wants to reuse one has to
  // call FindState first.
  ASSERT_TRUE(twin.CreateState(error, context));
  EXPECT_EQ(S(twin.stateDirectory.GetTail()), S(query.stateName) + "-1");
  // The plain name is found first.
  ASSERT_TRUE(again.FindState(context));
  EXPECT_EQ(S(again.stateDirectory.GetName()), state);
  sync.Remove(true, true);
}

TEST_F(ObjQueryTest, FindStateTakesOnlyItsOwnNames) {
  const WsContext context(AnsiStr("https://docs.example.com/"), AnsiStr("objquery-names"));
  const Directory sync = GetCXDataDir(AnsiStr("sync"), context.GetDomainHref(), context.GetUserId());
  sync.Remove(true, true);
  AnsiStr error;
  ObjQuery query = Query("o1");
  const std::string name = S(query.stateName);

  // A state of the same objects whose name merely begins with this state name is
  // no state of this query, nor is one made for other arguments.
  ObjQuery other = Query("o1", "gx=2");
  // Made by hand because no CreateState call runs in this test and the directories below need
  // their parent.
  ASSERT_TRUE(sync.Create(true, false));
  // One tail lacks the dash, one has no digit and one has a leading zero. Their files are those of
  // a matching state, so only the names can rule them out.
  for (const std::string& tail : {name + "7", name + "-x", name + "-01"}) {
    query.stateDirectory = Directory(sync, AnsiStr(tail.c_str()));
    ASSERT_TRUE(query.stateDirectory.Create(true, false));
    ASSERT_TRUE(query.InitializeState(error));
  }
  // The reverse case: the plain name is accepted, but "args.txt" holds other arguments, so
  // HasState turns it down.
  other.stateDirectory = Directory(sync, AnsiStr(name.c_str()));
  ASSERT_TRUE(other.stateDirectory.Create(true, false));
  ASSERT_TRUE(other.InitializeState(error));
  EXPECT_FALSE(query.FindState(context));
  // The directory set in the loop above must be gone after the failed search.
  EXPECT_EQ(S(query.stateDirectory.GetName()), "");

  // The numbered names come by number.
  for (const char* suffix : {"-12", "-3"}) {
    query.stateDirectory = Directory(sync, AnsiStr((name + suffix).c_str()));
    ASSERT_TRUE(query.stateDirectory.Create(true, false));
    ASSERT_TRUE(query.InitializeState(error));
  }
  ASSERT_TRUE(query.FindState(context));
  EXPECT_EQ(S(query.stateDirectory.GetTail()), name + "-3");
  sync.Remove(true, true);
}

TEST_F(ObjQueryTest, StateCallsNeedObjectsAndParent) {
  const WsContext context(AnsiStr("https://docs.example.com/"), AnsiStr("objquery-none"));
  AnsiStr error;
  // The parent is given, so it is the empty query text alone that makes the query incomplete.
  ObjQuery empty(error, Texts({}), Val(), Val(), Val("P"), Val(), Val(), Val(), Val(), AnsiStr());
  EXPECT_FALSE(empty.CreateState(error, context));
  EXPECT_FALSE(empty.FindState(context));
  // Completeness is tested before the data directory is made, so a refused query leaves nothing on
  // disk.
  EXPECT_FALSE(GetCXDataDir(AnsiStr("sync"), context.GetDomainHref(), context.GetUserId()).Exists());
}

}  // namespace
