#pragma once
// Outlook's standard folders that a source folder can stand for in a target store, numbered as
// the object model's GetDefaultFolder takes them. A source folder that is one of them lands in
// the target's own folder of that kind rather than in a new folder of the source's name.

enum StandardFolder : int {
  kNoStandardFolder = 0,
  kStandardDeletedItems = 3,
  kStandardSentItems = 5,
  kStandardInbox = 6,
  kStandardDrafts = 16,
  kStandardJunk = 23,
};
