#pragma once
// Attachment files: names from damaged files made safe, unique within their folder.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>

namespace pstengine {

// A name that stays one level inside its folder: path separators, characters Windows refuses
// and control characters become "_", "." and ".." are replaced, and the name is cut to 255
// UTF-8 bytes keeping its extension. An empty name becomes fallback.
QString CleanFileName(const QString& name, const QString& fallback = QStringLiteral("Attachment"));

// Writes data to folder/name, or to "base1.ext", "base2.ext", ... when that name is taken;
// never overwrites. Returns the path written, or empty with *error set.
QString WriteUniqueFile(const QString& folder, const QString& name, const QByteArray& data,
                        QString* error);
// The same, with the content written by write into the new file; a false from write removes
// the file (write sets *error).
QString WriteUniqueFile(const QString& folder, const QString& name,
                        const std::function<bool(QFile&, QString*)>& write, QString* error);

}  // namespace pstengine
