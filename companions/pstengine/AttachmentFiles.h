#pragma once
// Attachment files: names from damaged files made safe, unique within their folder.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>

namespace pstengine {

// An attachment's name as the engine saves it: the program's name rule with "_" for each bad
// character, cut to leave room for a counter while keeping its extension; empty becomes fallback.
QString CleanFileName(const QString& name, const QString& fallback = QStringLiteral("Attachment"));

// Writes data to folder/name, or to "base1.ext", "base2.ext", ... when that name is taken (also
// in another letter case), chosen as the program chooses every free file name; never overwrites. Returns the path written, or empty with *error set.
QString WriteUniqueFile(const QString& folder, const QString& name, const QByteArray& data,
                        QString* error);
// The same, with the content written by write into the new file; a false from write removes
// the file (write sets *error).
QString WriteUniqueFile(const QString& folder, const QString& name,
                        const std::function<bool(QFile&, QString*)>& write, QString* error);

}  // namespace pstengine
