#pragma once
// Reads written mail files back with independent readers: msgconvert for message files and
// Python's email package for MIME.

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QString>

namespace pelinor::test {

// The summary (see mime_summary.py) of a MIME file; an empty object when it cannot be read,
// with the reason in *error.
QJsonObject SummarizeMime(const QString& mimePath, QString* error);
// Converts a message file with msgconvert and summarizes the result.
QJsonObject SummarizeMsg(const QString& msgPath, QString* error);

// The same for many files with one run of each reader: a summary per path, in order.
QList<QJsonObject> SummarizeMimeFiles(const QStringList& mimePaths, QString* error);
QList<QJsonObject> SummarizeMsgFiles(const QStringList& msgPaths, QString* error);

}  // namespace pelinor::test
