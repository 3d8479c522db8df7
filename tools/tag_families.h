#pragma once
// The key and tempo fields of each tag family, read and set: ID3v2 (MP3, WAV,
// AIFF: TKEY, TBPM), MP4 (initialkey, tmpo), ASF (WM/InitialKey,
// WM/BeatsPerMinute) and Xiph comments (FLAC and Ogg: INITIALKEY, BPM).
#include <string>

#include <taglib/asftag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/tstring.h>
#include <taglib/xiphcomment.h>

#include "tools/tags.h"

namespace tavrin {

// MP4's key field, a free-form iTunes item.
inline constexpr const char* kMp4Key = "----:com.apple.iTunes:initialkey";

std::string utf8(const TagLib::String& s);

// ID3v2. The version a tag is saved in: a new tag 2.3 (what every DJ program
// and most players read); an existing 2.4 tag stays 2.4.
TagFields id3Fields(const TagLib::ID3v2::Tag* t);
void setId3Fields(TagLib::ID3v2::Tag* t, const TagFields& f);
TagLib::ID3v2::Version id3Version(bool had, const TagLib::ID3v2::Tag* t);

// MP4 and ASF; a file without a tag (null) has no fields and takes none.
TagFields mp4Fields(const TagLib::MP4::Tag* t);
bool setMp4Fields(TagLib::MP4::Tag* t, const TagFields& f);
TagFields asfFields(const TagLib::ASF::Tag* t);
bool setAsfFields(TagLib::ASF::Tag* t, const TagFields& f);

// Xiph comments.
TagFields xiphFields(const TagLib::Ogg::XiphComment* x);
void setXiphFields(TagLib::Ogg::XiphComment* x, const TagFields& f);

}  // namespace tavrin
