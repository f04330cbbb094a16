#pragma once
// The form in which item keys (message ids, marker keys, date-and-subject keys) are stored and
// compared by the duplicate register and the item logs of incremental export. Keys are bound
// values of the database statements, so nothing in them needs escaping: two keys are the same
// item only when their texts are the same, case and every character included.

#include <QString>

// The longest key stored as it stands; a longer one is stored as its digest.
inline constexpr int kItemKeyMaxLength = 255;

// The key without white space at its ends; a key longer than kItemKeyMaxLength becomes its first
// characters, "#" and the SHA-256 of the whole key in hex (kItemKeyMaxLength characters in all),
// so that long keys differing anywhere stay apart. Empty when the key is blank.
QString NormaliseItemKey(const QString& key);

// The key by which the duplicate check of a live export knows an item: a digest of its older key
// (message id, or dates and subject) and of its content (the body in every form the item holds),
// so that items differing only in body stay apart. It begins with a mark that no older key
// begins with, so that a target written by an earlier run tells which of its items carry one.
QString ContentItemKey(const QString& olderKey, const QByteArray& content);
bool IsContentItemKey(const QString& key);
