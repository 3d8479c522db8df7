// The printed results: the JSON shape scripts depend on, numbers that read back
// exactly, strings that stay valid JSON whatever the file name, and the text line.
#include "tools/report.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tools/support/json_check.h"

namespace tavrin {
namespace {

using testing::Json;
using testing::parseJson;

// A file with every reading present, values chosen off the round numbers.
FileReport fullReport() {
  // The error, damage and new-piece fields stay at their defaults, so this report takes the
  // ordinary path: no error object and a null "damage".
  FileReport r;
  r.file = "set/track 01.flac";
  r.sampleRate = 44100;
  r.channels = 2;
  r.seconds = 183.456;
  r.final.t = r.seconds;
  // The fields are tonic, minor, alternative tonic, alternative minor and confidence, so this is
  // Am with C as the alternative. The overall key below swaps the two, so a mix-up of final and
  // overall shows.
  r.final.key = KeyResult{9, true, 0, false, 0.7412345};
  // Value, stable, confidence. The unstable final tempo and the stable overall one cover both
  // states.
  r.final.bpm = BPMResult{127.7, false, 0.45};
  r.final.tuning = Tuning{-12.34, 0.81};
  r.overallKey = KeyResult{0, false, 9, true, 0.6};
  r.overallBpm = BPMResult{128, true, 0.92};
  return r;
}

TEST(JsonNumber, ReadsBackAsTheSameDouble) {
  // Besides ordinary readings, the list holds fractions with no exact binary form (0.1, 1/3) and
  // both ends of the double range, where printing too few digits would lose the value.
  for (double x : {0.0, 1.0, 128.0, 127.7, 0.1, 1.0 / 3.0, 440.0 * std::pow(2.0, -12.34 / 1200),
                   -50.0, 1e-300, 6.02214076e23, std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::denorm_min()}) {
    const std::string s = jsonNumber(x);
    auto v = parseJson(s);
    // Stops here on a parse failure, since the next line dereferences the result.
    ASSERT_TRUE(v) << s;
    EXPECT_EQ(v->num, x) << s;
  }
  // JSON has no literal for NaN or infinity, so both become null and the line still parses.
  EXPECT_EQ(jsonNumber(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(jsonNumber(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonString, EscapesAndKeepsUtf8Valid) {
  struct Case {
    std::string in;
    std::string want;  // the JSON literal
  };
  const std::vector<Case> cases = {
      {"plain.wav", "\"plain.wav\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\tc\x01", "\"a\\u000ab\\u0009c\\u0001\""},
      {"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5.flac",
       "\"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5.flac\""},
      // Not UTF-8: a Latin-1 byte, a cut sequence, an overlong slash, a surrogate.
      {"Caf\xE9.wav", "\"Caf\\ufffd.wav\""},
      {"x\xE2\x80", "\"x\\ufffd\\ufffd\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      // DEL and C1 controls (a CSI as U+009B) are text, but terminals may act on them.
      {"a\x7f\xC2\x9B[2J\xC2\xA0", "\"a\\u007f\\u009b[2J\xC2\xA0\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonString(c.in), c.want);
    // The expected literals are typed by hand, so parsing separately confirms that the output
    // really is JSON.
    EXPECT_TRUE(parseJson(jsonString(c.in))) << c.want;
  }
}

// Key, tempo and tuning objects have exactly the documented members.
void expectKey(const Json* k, std::int64_t tonic, bool minor, const char* name, const char* cam) {
  // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->keys(),
            (std::vector<std::string>{"tonic", "minor", "name", "camelot", "alt", "conf"}));
  EXPECT_EQ(k->get("tonic")->num, static_cast<double>(tonic));
  EXPECT_EQ(k->get("minor")->b, minor);
  EXPECT_EQ(k->get("name")->str, name);
  EXPECT_EQ(k->get("camelot")->str, cam);
  // The alternative carries neither a confidence nor a further alternative. Its values are not
  // compared here, so a caller that cares must check them itself.
  EXPECT_EQ(k->get("alt")->keys(), (std::vector<std::string>{"tonic", "minor", "name", "camelot"}));
}

TEST(JsonLine, FileObjectHasTheDocumentedShape) {
  const FileReport r = fullReport();
  std::string err;
  auto v = parseJson(jsonLine(r), &err);
  ASSERT_TRUE(v) << err << "\n" << jsonLine(r);
  ASSERT_EQ(v->keys(), (std::vector<std::string>{"file", "sampleRate", "channels", "seconds",
                                                 "final", "overall", "damage"}));
  EXPECT_TRUE(v->get("damage")->isNull());  // an intact file carries no mark
  EXPECT_EQ(v->get("file")->str, r.file);
  EXPECT_EQ(v->get("sampleRate")->num, 44100);
  EXPECT_EQ(v->get("channels")->num, 2);
  EXPECT_EQ(v->get("seconds")->num, 183.456);

  const Json* fin = v->get("final");
  ASSERT_EQ(fin->keys(), (std::vector<std::string>{"key", "bpm", "tuning"}));
  // Tonics count semitones up from C = 0, so 9 is A and, with minor set, the name is "Am".
  expectKey(fin->get("key"), 9, true, "Am", "8A");
  EXPECT_EQ(fin->get("key")->get("alt")->get("name")->str, "C");
  EXPECT_EQ(fin->get("key")->get("alt")->get("camelot")->str, "8B");
  EXPECT_EQ(fin->get("key")->get("conf")->num, 0.7412345);
  const Json* b = fin->get("bpm");
  ASSERT_EQ(b->keys(), (std::vector<std::string>{"value", "text", "stable", "conf"}));
  EXPECT_EQ(b->get("value")->num, 127.7);
  EXPECT_EQ(b->get("text")->str, "127.7");
  EXPECT_FALSE(b->get("stable")->b);
  const Json* t = fin->get("tuning");
  ASSERT_EQ(t->keys(), (std::vector<std::string>{"cents", "hz", "conf"}));
  EXPECT_EQ(t->get("cents")->num, -12.34);
  // About 436.87 Hz. The comparison is exact, so the report must not round the frequency before
  // writing it.
  EXPECT_EQ(t->get("hz")->num, 440.0 * std::pow(2.0, -12.34 / 1200.0));

  const Json* all = v->get("overall");
  // The overall object has no tuning member, unlike the final one.
  ASSERT_EQ(all->keys(), (std::vector<std::string>{"key", "bpm"}));
  expectKey(all->get("key"), 0, false, "C", "8B");
  EXPECT_EQ(all->get("bpm")->get("text")->str, "128");
  EXPECT_TRUE(all->get("bpm")->get("stable")->b);
}

TEST(JsonLine, MissingReadingsAreNullAndFailuresCarryTheReason) {
  FileReport r;
  r.file = "short.wav";
  r.sampleRate = 48000;
  r.channels = 1;
  r.seconds = 0.25;
  auto v = parseJson(jsonLine(r));
  ASSERT_TRUE(v);
  // A missing reading keeps its member and sets it to null, so scripts can look up the same names
  // for every readable file.
  for (const char* f : {"key", "bpm", "tuning"})
    EXPECT_TRUE(v->get("final")->get(f)->isNull()) << f;
  for (const char* f : {"key", "bpm"}) EXPECT_TRUE(v->get("overall")->get(f)->isNull()) << f;

  // A non-empty error replaces the whole shape: only the file name and the reason are written,
  // with no null readings beside them.
  FileReport bad;
  bad.file = "gone.wav";
  bad.error = "no such file or directory";
  auto e = parseJson(jsonLine(bad));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->keys(), (std::vector<std::string>{"file", "error"}));
  EXPECT_EQ(e->get("error")->str, bad.error);
}

TEST(JsonTimelineLine, EstimateObjectHasTheDocumentedShape) {
  TimedReading e;
  e.t = 0.49922902494331066;
  e.key = KeyResult{3, false, 0, true, 0.5};
  FileReport r;
  r.file = "a.wav";
  auto v = parseJson(jsonTimelineLine(r, e));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->keys(), (std::vector<std::string>{"file", "t", "key", "bpm", "tuning", "damage"}));
  EXPECT_TRUE(v->get("damage")->isNull());
  EXPECT_EQ(v->get("t")->num, e.t);
  // Tonic 3 is three semitones above C and is spelled Eb, not D#.
  expectKey(v->get("key"), 3, false, "Eb", "5B");
  EXPECT_TRUE(v->get("bpm")->isNull());
  EXPECT_TRUE(v->get("tuning")->isNull());
}

// A mark in the timeline where a new piece was taken to begin, and the lines of
// --tracks, in text and JSON.
TEST(NewPieceLines, MarksAndTracks) {
  TimedReading mark;
  mark.t = 61.0249;
  // A set piece number turns the timeline entry into a mark, whose JSON drops the reading and
  // damage members altogether instead of writing them as null.
  mark.newPiece = 2;
  FileReport r;
  r.file = "mix.flac";
  // Text rounds 61.0249 to 61.02, while the JSON below keeps the full value.
  EXPECT_EQ(textTimelineLine(r.file, mark), "mix.flac 61.02 s: new piece 2");
  auto m = parseJson(jsonTimelineLine(r, mark));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->keys(), (std::vector<std::string>{"file", "t", "newPiece"}));
  EXPECT_EQ(m->get("t")->num, mark.t);
  EXPECT_EQ(m->get("newPiece")->num, 2);

  struct Case {
    Piece piece;
    std::size_t number;
    const char* text;
  };
  // Starts are rounded to tenths: 62.46 s is one minute and 2.46 s, shown as 1:02.5. Hours appear
  // once reached, so 3605 s is 1:00:05.0. An unstable tempo is not called "settling" here, unlike
  // in the file's text line.
  const Case cases[] = {
      {{0.0, KeyResult{9, true, 0, false, 0.7}, BPMResult{128, true, 0.9}},
       1,
       "mix.flac track 1 at 0:00.0: Am 8A, 128 BPM"},
      {{62.46, KeyResult{4, false, 1, true, 0.5}, BPMResult{99.5, false, 0.4}},
       2,
       "mix.flac track 2 at 1:02.5: E 12B, 99.5 BPM"},
      {{3605.0, std::nullopt, std::nullopt},
       14,
       "mix.flac track 14 at 1:00:05.0: no key, no tempo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textTrackLine("mix.flac", c.number, c.piece), c.text);
    auto v = parseJson(jsonTrackLine("mix.flac", c.number, c.piece));
    ASSERT_TRUE(v) << c.text;
    ASSERT_EQ(v->keys(), (std::vector<std::string>{"file", "track", "start", "key", "bpm"}));
    EXPECT_EQ(v->get("track")->num, static_cast<double>(c.number));
    EXPECT_EQ(v->get("start")->num, c.piece.start);
    // Null must appear exactly when the piece lacks the reading; the third case has neither.
    EXPECT_EQ(v->get("key")->isNull(), !c.piece.key);
    EXPECT_EQ(v->get("bpm")->isNull(), !c.piece.bpm);
  }
}

TEST(TextLine, ShowsTheWindowsTextsAndBothReadings) {
  // Text rounds for reading: 0.7412345 becomes 0.74 and -12.34 becomes 12.3 behind a true minus
  // sign (U+2212). The overall part shows no confidence.
  EXPECT_EQ(textLine(fullReport()),
            "set/track 01.flac: Am 8A (alt C 8B), conf 0.74 | 127.7 BPM settling, conf 0.45 | "
            "A = 436.9 Hz, \u221212.3 cents, conf 0.81 | overall C 8B, 128 BPM");
  // The stated reasons stand in for the three final readings, while the overall part falls back to
  // its own fixed words.
  FileReport r;
  r.file = "short.wav";
  r.noKey = "no key: under 0.5 s of sound";
  r.noBpm = "no tempo: under 5 s of sound";
  r.noTuning = "no tuning: too little pitched sound";
  EXPECT_EQ(textLine(r),
            "short.wav: no key: under 0.5 s of sound | no tempo: under 5 s of sound | "
            "no tuning: too little pitched sound | overall no key, no tempo");
}

// Names that need no escaping are shown as they are; others as `ls` quotes
// them (the program's output is compared with ls itself in cli_test).
TEST(ShownName, QuotesOnlyWhatATerminalMustNotSee) {
  struct Case {
    std::string in, want;
  };
  // An apostrophe alone does not trigger quoting, but inside a quoted name it becomes '\''. Plain
  // runs go in '...' and unsafe bytes in $'...', so a, newline, b gives three adjoining pieces.
  // Bytes without a short escape are written in octal: FF is \377.
  const std::vector<Case> cases = {
      {"set/track 01.flac", "set/track 01.flac"},
      {"Caf\xC3\xA9 it's.mp3", "Caf\xC3\xA9 it's.mp3"},
      {"a\nb", "'a'$'\\n''b'"},
      {"\x1b[31m", "$'\\033''[31m'"},
      {"it's\t", "'it'\\''s'$'\\t'"},
      {"bad\xff", "'bad'$'\\377'"},
      {"c1\xC2\x9B", "'c1'$'\\302\\233'"},
  };
  for (const Case& c : cases) EXPECT_EQ(shownName(c.in), c.want) << c.want;
}

// The damage mark: how much was heard, of how much, and what went wrong.
TEST(DamageText, SaysHowMuchWasHeard) {
  FileReport r;
  r.seconds = 4.7;
  // The damage flag decides, not the lengths: without it the text is empty.
  EXPECT_EQ(damageText(r), "");  // intact
  r.damaged = true;
  r.announcedSeconds = 20;
  EXPECT_EQ(damageText(r), "damaged: heard 4.70 of 20.00 s");
  // One packet and twelve errors check singular and plural; the first message follows the error
  // count in brackets.
  r.trouble.badPackets = 1;
  r.trouble.errors = 12;
  r.trouble.firstMessage = "CRC mismatch";
  EXPECT_EQ(damageText(r),
            "damaged: heard 4.70 of 20.00 s, 1 bad packet, 12 decoding errors (CRC mismatch)");
  // A negative announced length means none is known, so the "of" part disappears.
  r.announcedSeconds = -1;
  // Clears the earlier counts and message, which would otherwise show up in the next text.
  r.trouble = {};
  r.trouble.badPackets = 2;
  r.trouble.stoppedEarly = true;
  EXPECT_EQ(damageText(r), "damaged: heard 4.70 s, 2 bad packets, reading stopped early");
  EXPECT_TRUE(textLine(r).ends_with(" | " + damageText(r)));
}

TEST(CentsText, AsTheWindowShowsIt) {
  struct Case {
    double cents;
    const char* want;
  };
  // The value is rounded to tenths before the wording is chosen: 0.04 becomes 0.0 and reads "in
  // tune", 0.05 reads "+0.1". So -0.04 never appears as a signed zero.
  for (const Case& c : {Case{0, "in tune"}, Case{0.04, "in tune"}, Case{-0.04, "in tune"},
                        Case{-12.34, "\u221212.3 cents"}, Case{3.96, "+4.0 cents"},
                        Case{0.05, "+0.1 cents"}, Case{-50, "\u221250.0 cents"}}) {
    EXPECT_EQ(centsText(c.cents), c.want) << c.cents;
  }
}

}  // namespace
}  // namespace tavrin
