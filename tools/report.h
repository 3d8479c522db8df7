#pragma once
// How the file analyser prints its results: one line of text per file, or JSON
// lines whose field names scripts rely on (see the README's "Analyse files").
#include <string>

#include "tools/file_analysis.h"

namespace tavrin {

// "song.flac: Am 8A (alt C 8B), conf 0.74 | 128 BPM stable, conf 0.92 | A = 441.3 Hz, +5.2 cents,
// conf 0.81 | overall Am 8A, 128 BPM"
std::string textLine(const FileReport& r);
// "song.flac 12.48 s: Am 8A (alt C 8B), conf 0.74 | 128 BPM settling, conf 0.40 | no tuning",
// or at a mark of a new piece "song.flac 61.02 s: new piece 2"
std::string textTimelineLine(const std::string& file, const TimedReading& e);
// {"file", "sampleRate", "channels", "seconds", "final", "overall", "damage"}, or {"file",
// "error"}.
std::string jsonLine(const FileReport& r);
// {"file", "t", "key", "bpm", "tuning", "damage"}; a mark of a new piece is
// {"file", "t", "newPiece"}
std::string jsonTimelineLine(const FileReport& r, const TimedReading& e);
// One piece of a recording (--tracks): "mix.flac track 2 at 1:02.5: Am 8A, 128 BPM"
std::string textTrackLine(const std::string& file, std::size_t number, const Piece& p);
// {"file", "track", "start", "key", "bpm"}
std::string jsonTrackLine(const std::string& file, std::size_t number, const Piece& p);

// The damage mark of a text line, "damaged: heard 4.70 of 20.00 s, 3 bad packets
// (CRC mismatch)"; empty for an intact file.
std::string damageText(const FileReport& r);

// What became of the tags with --write-tags: "tags written: key Am, BPM 128",
// "tags already say: …", "tags: nothing to write", "tags not written"; empty
// without --write-tags.
std::string tagsText(const FileReport& r);

// A file name as a terminal may show it: unchanged unless it holds control
// characters or bytes that are not UTF-8; then quoted the way `ls` quotes it
// ('a'$'\n''b.wav'), so that it neither breaks a line nor drives the terminal.
std::string shownName(const std::string& name);

// The tuning as the window shows it: "+5.2 cents", "−12.3 cents", "in tune".
std::string centsText(double cents);
double tuningHz(double cents);

// Shortest text that reads back as the same double; "null" for NaN and infinities.
std::string jsonNumber(double x);
// A JSON string literal; bytes that are not UTF-8 become U+FFFD, and control
// characters (C0, DEL, C1) are escaped as \u00XX.
std::string jsonString(const std::string& s);

}  // namespace tavrin
