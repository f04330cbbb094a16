#pragma once
// Decoding of the 8-bit ("ANSI") text of recovered properties and the tests that decide
// whether raw bytes hold UTF-16 or 8-bit text.

#include <QString>
#include <cstdint>

namespace QMText {

// 8-bit text in a Windows code page to UTF-16. Code page 0 and 1252 use Windows-1252;
// 65001 is UTF-8; other code pages go through iconv, and one iconv does not know falls
// back to Windows-1252. Bytes that do not convert become U+FFFD. Stops at nothing: zero
// bytes inside the range are converted too.
QString AnsiToUnicode(const std::uint8_t* bytes, std::size_t size, std::uint32_t codePage);

// Every character, lower-cased, is white space, a to z, 0 to 9 or one of
// `"~!@#$%^&*()_+|-=\{}:<>?[];',./ .
bool IsPrintableText(const QString& text);

// Letters a to z and digits hold their own against the other characters; any character
// below code 19 or above 254 (other than white space) fails the test.
bool IsMostlyAlnum(const QString& text);

// Any of the first count bytes below 8.
bool HasControlBytes(const std::uint8_t* bytes, std::size_t count);

// Whether size bytes look like UTF-16LE text: an even size of at least 2, and either the
// byte-order mark FF FE, or code units that are all assigned, non-control, non-private
// characters with correctly paired surrogates, whose letters all belong to one script
// (Chinese, Japanese and Korean scripts counting as one: the way real text in one
// language looks, unlike 8-bit text read two bytes at a time).
// The reversed mark FE FF, a lone or reversed surrogate, a control or an unassigned code
// point fail it.
bool IsUnicodeText(const std::uint8_t* bytes, std::size_t size);

}  // namespace QMText
