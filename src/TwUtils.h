// Shared helpers: number grouping, words, trimming, upper-casing, path pieces, "%s" formatting.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tw {

// 1234567 gives "1.234.567"; N >= 0.
std::u16string GroupThousands(int64_t n);

// The N-th (1-based) run of characters other than U+0020; empty when S has fewer.
std::u16string ExtractWord(int n, std::u16string_view s);

// Removes characters of code U+0020 or less at both ends / at the start.
std::u16string Trim(std::u16string_view s);
std::u16string TrimLeft(std::u16string_view s);

// Unit-for-unit upper-case form; never changes the length.
std::u16string UpperCase(std::u16string_view s);

// A text from outside (a file name, an argument, a message of the system) as
// it may be shown: the control characters U+0000 to U+001F and U+007F to
// U+009F and the bidirectional controls U+202A to U+202E and U+2066 to U+2069
// become "?", so that it can neither steer the terminal nor break a line.
std::u16string ShownText(std::u16string_view s);
// A line of a file's text as it may be shown: as ShownText, but a tab stays.
std::u16string ShownLine(std::u16string_view s);

// Replaces each "%s" of Format, left to right, by the next argument as
// ShownText shows it: the arguments are texts from outside or plain words, and
// the program's own line ends belong in Format.
std::u16string Fmt(std::u16string_view format, std::initializer_list<std::u16string_view> args);

// Path pieces with the platform's delimiter.
std::u16string FileNamePart(std::u16string_view path);  // after the last delimiter
std::u16string FolderPart(std::u16string_view path);    // up to and including it
std::u16string ChangeFileExt(std::u16string_view path, std::u16string_view ext);
// Made absolute against the current folder (platform rules), wildcards kept.
std::u16string ExpandFileName(std::u16string_view path);

// UTF-8 of a text, for messages built from C++ exceptions.
std::u16string FromUtf8(std::string_view s);
std::string ToUtf8(std::u16string_view s);

}  // namespace tw
