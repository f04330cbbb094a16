#pragma once
// The one rule by which a name taken from mail data, a user or a setting becomes one level of a
// path: subjects, attachment names, folder names, mailbox and profile names, snapshot names.

#include <QString>

// Longest name one path level may have, in UTF-8 bytes (the file system's limit).
constexpr int kMaxPathLevelBytes = 255;

// How CleanFileNameLevel treats a name.
struct FileNameRule {
  // Each character a name may not hold becomes "_" instead of being dropped.
  bool replace = false;
  // The result's limit in UTF-8 bytes; leave room here for what the caller appends.
  int maxBytes = kMaxPathLevelBytes;
  // A cut keeps the text from the last "." on when it is short, so that the file still opens
  // with its program.
  bool keepExtension = false;
  // The text is an extension, the part after a name's last dot: device names do not apply.
  bool extension = false;
  // What an empty result becomes (empty: the caller decides).
  QString fallback = QString();
};

// A name made fit to be exactly one path level here and on Windows, where the files are often
// copied:
// - a run of line ends and tabs becomes one blank, so words stay apart;
// - the characters \ / : * ? " < > | and every control character (NUL, line ends, tabs, DEL and
//   the C1 range) are dropped, or become "_" with rule.replace;
// - format characters (Unicode category Cf: bidirectional controls, zero-width characters, U+FEFF)
//   are always dropped: unseen, they make a name show as another ("report" U+202E "txt.exe");
// - a surrogate without its other half becomes U+FFFD, the character the name on disk holds;
// - white space is trimmed at both ends and dots are removed with it, so "." and ".." never
//   stay a name, no name is hidden by a leading dot ("../../x" gives "x") and none loses a
//   trailing dot on Windows (which drops trailing dots and blanks itself);
// - a Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$, in any
//   letter case, alone or before an extension) gets a leading "_", unless rule.extension;
// - the name is cut to rule.maxBytes bytes of UTF-8 (the bytes the name takes on disk) without
//   splitting a character;
// - an empty result becomes rule.fallback.
QString CleanFileNameLevel(const QString& name, const FileNameRule& rule = {});

// A folder's name from a file as one level of a saved path: CleanFileNameLevel's. A name of
// which it leaves nothing (only dots, reserved, control or unseen characters: ".", "..", "*?",
// a zero-width space) is named by its characters' code points ("U+002E U+002E"), so that such a
// folder keeps a level of its own and two of them stay apart. Empty only for an empty name.
QString FolderLevelName(const QString& name);

// The text without the characters that show as nothing yet change how the rest shows, by the
// rule CleanFileNameLevel drops them: for a name shown elsewhere than on disk (a mail's
// attachment file name). With keepJoiners the zero-width non-joiner and joiner (U+200C, U+200D)
// stay: they shape letters (Persian, Indic scripts) and bind emoji sequences, and move no text.
QString WithoutFormatCharacters(const QString& text, bool keepJoiners = false);

// The text with each surrogate that has no other half replaced by U+FFFD, as UTF-8 writes it.
QString WithoutLoneSurrogates(const QString& text);

// The forms the program's callers use by name: bad characters dropped, or each one replaced by
// "_"; cut to kMaxPathLevelBytes, empty when nothing is left.
QString RemoveInvalidFileNameChars(const QString& text);
QString ReplaceInvalidPathChars(const QString& text);

// The longest leading part of text whose UTF-8 form fits in maxBytes; never splits a
// surrogate pair, and counts a surrogate alone as the 3 bytes of U+FFFD it becomes on disk.
QString LimitUtf8Bytes(const QString& text, int maxBytes);
