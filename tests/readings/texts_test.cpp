/*
 * Checks the exact strings shown for keys, integers, Camelot codes, tuning and tempo, mostly by
 * running tables of inputs against literal texts. Tonics are semitones above C, 0 to 11, in all
 * the tables. The two decimal formatters deliberately differ on halves: bpmString turns 30.25 into
 * 30.2, ftoa1 turns it into 30.3, so one cannot stand in for the other. The tests share no state
 * and can run in any order.
 */
#include "readings/texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavrin {
namespace {

// Fixes the fields that the texts here do not depend on, leaving tonic and mode to the caller.
KeyResult key(std::int64_t tonic, bool minor) {
  return KeyResult{tonic, minor, 0, false, 0.5};
}

TEST(KeyNames, ShortAndLongForEveryTonic) {
  const char* shortMajor[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
  const char* longMinor[12] = {"C minor",  "C# minor", "D minor",  "Eb minor",
                               "E minor",  "F minor",  "F# minor", "G minor",
                               "Ab minor", "A minor",  "Bb minor", "B minor"};
  const char* shortMinor[12] = {"Cm",  "C#m", "Dm",  "Ebm", "Em",  "Fm",
                                "F#m", "Gm",  "Abm", "Am",  "Bbm", "Bm"};
  const char* longMajor[12] = {"C major",  "C# major", "D major",  "Eb major",
                               "E major",  "F major",  "F# major", "G major",
                               "Ab major", "A major",  "Bb major", "B major"};
  for (int t = 0; t < 12; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(keyShort(t, false), shortMajor[t]);
    EXPECT_EQ(keyShort(t, true), shortMinor[t]);
    EXPECT_EQ(keyLong(t, false), longMajor[t]);
    EXPECT_EQ(keyLong(t, true), longMinor[t]);
  }
  EXPECT_EQ(keyLong(6, true), "F# minor");
}

TEST(Itoa, Integers) {
  const struct {
    // The smallest value is the hard row: its magnitude does not fit in int64_t, so negating it
    // before taking digits would overflow.
    std::int64_t n;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-12, "-12"},
               {440, "440"},
               {INT64_MAX, "9223372036854775807"},
               {INT64_MIN, "-9223372036854775808"}};
  for (const auto& c : cases) EXPECT_EQ(itoa(c.n), c.text) << c.n;
}

// The whole wheel: number, then the minor and the major key that carry it.
TEST(Camelot, AllTwentyFourKeys) {
  // Each step up the wheel adds a fifth, 7 semitones modulo 12: minor tonics run 8, 3, 10, 5. The
  // major key in a row is the relative one, 3 semitones above the minor: 10 + 3 = 13, which wraps
  // to 1.
  const struct {
    int number;
    std::int64_t minorTonic, majorTonic;
  } wheel[] = {{1, 8, 11}, {2, 3, 6}, {3, 10, 1}, {4, 5, 8},   {5, 0, 3},  {6, 7, 10},
               {7, 2, 5},  {8, 9, 0}, {9, 4, 7},  {10, 11, 2}, {11, 6, 9}, {12, 1, 4}};
  int seenMinor = 0, seenMajor = 0;
  for (const auto& w : wheel) {
    EXPECT_EQ(camelot(w.minorTonic, true), std::to_string(w.number) + "A")
        << keyShort(w.minorTonic, true);
    EXPECT_EQ(camelot(w.majorTonic, false), std::to_string(w.number) + "B")
        << keyShort(w.majorTonic, false);
    // One bit per tonic. With twelve rows, a repeated tonic would leave another one's bit clear.
    seenMinor |= 1 << w.minorTonic;
    seenMajor |= 1 << w.majorTonic;
  }
  EXPECT_EQ(seenMinor, 0xFFF);  // the table names every tonic once per mode
  EXPECT_EQ(seenMajor, 0xFFF);
}

// Up to 4 cents either way counts as in tune; 5 is the first deviation named. With a key, the
// label adds the neighbouring semitone on the side of the deviation, with the offset measured from
// there: +23 becomes 23 - 100 = -77 above, -23 becomes +77 below.
TEST(TuningLabel, Texts) {
  const std::optional<KeyResult> none;
  const struct {
    std::int64_t cents;
    std::optional<KeyResult> key;
    const char* text;
  } cases[] = {
      {4, none, "in tune with A=440"},
      {-4, none, "in tune with A=440"},
      {0, key(9, true), "in tune with A=440"},
      {4, key(9, true), "in tune with A=440"},
      {-4, key(0, false), "in tune with A=440"},
      {5, none, "5 cents sharp"},
      {-5, none, "5 cents flat"},
      {-17, none, "17 cents flat"},
      {50, none, "50 cents sharp"},
      {23, key(9, true), "Am +23\u00A2  =  Bbm -77\u00A2"},
      {-23, key(9, true), "Am -23\u00A2  =  Abm +77\u00A2"},
      // wrap-around of the neighbouring semitone
      {30, key(11, false), "B +30\u00A2  =  C -70\u00A2"},
      {-12, key(0, false), "C -12\u00A2  =  B +88\u00A2"},
      {5, key(11, true), "Bm +5\u00A2  =  Cm -95\u00A2"},
      {-5, key(0, true), "Cm -5\u00A2  =  Bm +95\u00A2"},
      {-50, key(3, false), "Eb -50\u00A2  =  D +50\u00A2"},
  };
  for (const auto& c : cases) EXPECT_EQ(tuningLabel(c.cents, c.key), c.text) << c.cents;
}

TEST(TuningLabel, UsesAsciiHyphenAndCentSign) {
  const std::string s = tuningLabel(-23, key(9, true));
  EXPECT_EQ(s.find("\u2212"), std::string::npos);
  EXPECT_NE(s.find("Am -23\xC2\xA2"), std::string::npos);
}

// Rounding comes before the choice of form: 119.96 rounds to 120.0 and loses its decimal, while
// 120.06 rounds to 120.1 and keeps it.
TEST(BpmString, WholeOrOneDecimal) {
  const struct {
    double bpm;
    const char* text;
  } cases[] = {{120.0, "120"},    {119.96, "120"},  {120.04, "120"},  {120.06, "120.1"},
               {99.94, "99.9"},   {120.5, "120.5"}, {60, "60"},       {0, "0"},
               {30.25, "30.2"},  // "%.1f": correctly rounded, 30.25 is exact, ties to even
               {127.75, "127.8"}, {0.125, "0.1"},   {255.95, "255.9"}};  // 255.95 is stored just
                                                                         // below the half
  for (const auto& c : cases) EXPECT_EQ(bpmString(c.bpm), c.text) << c.bpm;
}

// Unlike bpmString, a zero decimal stays. 0.35 and 9.95 are stored just below the half, so "%.1f"
// would give 0.3 and 9.9; here they must still round up.
TEST(Ftoa1, OneDecimalHalvesAwayFromZero) {
  const struct {
    double x;
    const char* text;
  } cases[] = {{440, "440.0"},    {439.96, "440.0"}, {0, "0.0"},     {0.04, "0.0"},
               {0.05, "0.1"},     {0.25, "0.3"},     {0.35, "0.4"},  {12.34, "12.3"},
               {436.87, "436.9"}, {9.95, "10.0"},    {30.25, "30.3"}};
  for (const auto& c : cases) EXPECT_EQ(ftoa1(c.x), c.text) << c.x;
}

}  // namespace
}  // namespace tavrin
