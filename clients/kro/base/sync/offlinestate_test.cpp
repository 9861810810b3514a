/*
 * Checks the state predicates and texts against tables written out by hand, so that an accidental
 * change to a row of the implementation's table shows up as a mismatch. One test runs states
 * through all predicates and the text function, a second looks at the numbers that have no text,
 * and a third covers the access values. A state that is added or regrouped must be changed here
 * too.
 */
#include "clients/kro/base/sync/offlinestate.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace KroBase;

// Each predicate with the states it holds for, as the sync engine and the desktop client rely on.
struct Predicate {
  const char* name;
  bool (*test)(uint32_t);
  std::set<uint32_t> states;
};

const Predicate kPredicates[] = {
    {"IsAbandonedState", IsAbandonedState, {10, 11, 15, 20, 25}},
    {"IsNukedState", IsNukedState, {12, 22}},
    {"IsNukingState", IsNukingState, {14, 15, 16, 24, 25, 26}},
    {"IsOnlineOrDisconnectedState", IsOnlineOrDisconnectedState, {0, 15, 20, 25}},
    {"IsPausedState", IsPausedState, {1}},
    {"IsTrashedState", IsTrashedState, {13}},
    {"SawMissingConnection", SawMissingConnection, {15, 20, 25}},
    {"SawMissingCredentials", SawMissingCredentials, {16, 21, 26}},
    {"SawUnavailableFS", SawUnavailableFS, {2, 10, 11, 12, 13, 22}},
    {"SawUnavailableWS", SawUnavailableWS, {1, 2, 15, 16, 20, 21, 25, 26}},
};

// State 0 is left out on purpose: a state missing from this map is expected to give the empty
// text.
const std::map<uint32_t, std::string> kOfflineTexts = {
    {1, "OFFLINE: manually set by user"},
    {2, "OFFLINE: sync engine is shutting down"},
    {10, "OFFLINE: no connection to FS"},
    {11, "OFFLINE: no space on FS"},
    {12, "OFFLINE: no root"},
    {13, "OFFLINE: root recycled or moved by OS update"},
    {14, "OFFLINE: root removal triggered locally"},
    {15, "OFFLINE: no connection to WS while nuking"},
    {16, "OFFLINE: no credentials for WS while nuking"},
    {20, "OFFLINE: no connection to WS"},
    {21, "OFFLINE: no credentials for WS"},
    {22, "OFFLINE: no root, no sync feature"},
    {24, "OFFLINE: root removal triggered by WS"},
    {25, "OFFLINE: no connection to WS while nuking"},
    {26, "OFFLINE: no credentials for WS nuking"},
};

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

TEST(OfflineStates, MatrixOfStatesPredicatesAndTexts) {
  std::set<uint32_t> states;
  // The run from 0 to 30 takes in the gaps, such as 3 to 9 and 23, as well as the known states;
  // the next line adds large values up to the highest uint32_t.
  for (uint32_t state = 0; state <= 30; ++state) states.insert(state);
  for (uint32_t state : {31u, 100u, 0x7FFFFFFFu, 0xFFFFFFFFu}) states.insert(state);
  for (uint32_t state : states) {
    // A predicate must be true exactly for the states in its set, so a state too many fails just
    // as one too few does.
    for (const Predicate& predicate : kPredicates)
      EXPECT_EQ(predicate.test(state), predicate.states.count(state) == 1) << predicate.name << "(" << state << ")";
    const auto text = kOfflineTexts.find(state);
    EXPECT_EQ(S(SyncOffline2Str(state)), text != kOfflineTexts.end() ? text->second : "") << state;
  }
}

TEST(OfflineStates, StatesWithoutTextSatisfyNoPredicate) {
  // Starts at 1 because 0 has no text either and yet satisfies IsOnlineOrDisconnectedState.
  for (uint32_t state = 1; state <= 40; ++state) {
    if (kOfflineTexts.count(state) != 0) continue;
    for (const Predicate& predicate : kPredicates) EXPECT_FALSE(predicate.test(state)) << predicate.name << "(" << state << ")";
  }
}

TEST(UserAccess, TextsOfTheFourValues) {
  const std::map<uint32_t, std::string> texts = {
      {1, "ACCESS: BY TOKEN"}, {10, "ACCESS: NO TOKEN"}, {20, "ACCESS: NO CONNECTION"}, {21, "ACCESS: DENIED"}};
  // The values between the four known ones must give the empty text, as must the highest number
  // below.
  for (uint32_t access = 0; access <= 30; ++access) {
    const auto text = texts.find(access);
    EXPECT_EQ(S(SyncUserAccess2Str(access)), text != texts.end() ? text->second : "") << access;
  }
  EXPECT_EQ(S(SyncUserAccess2Str(0xFFFFFFFFu)), "");
}

}  // namespace
