/*
 * Opens a message file as an item, choosing the reader by the file's first eight bytes rather than
 * by its name or the requested format alone. Files that begin with the compound-file signature go
 * to MsgFileReader, which reopens the path itself. Other content goes to the MIME reader, but only
 * when the caller accepts MIME. Every failure returns nothing and reports a MapiCode with a detail
 * through the optional failure pointer.
 */
#include "companions/mapi/formats/MessageFiles.h"

#include "companions/mapi/formats/MimeMessageReader.h"
#include "companions/mapi/formats/MsgFileReader.h"

#include <QFile>
#include <QFileInfo>

namespace mapi {

namespace {
const QByteArray kCompoundFileSignature = QByteArray::fromHex("D0CF11E0A1B11AE1");
}

std::optional<MapiMessage> ReadMessageFile(const QString& path, int format, MapiFailure* failure) {
  // Fills *failure only when the caller passed one, so a null pointer just gets the empty result.
  const auto fail = [&](MapiCode code, const QString& detail) -> std::optional<MapiMessage> {
    if (failure) *failure = {code, detail};
    return std::nullopt;
  };
  if (format != kImportMsgAnsi && format != kImportMsgUnicode && format != kImportMime && format != kImportAnyByContent)
    return fail(MapiCode::NoSupport, QStringLiteral("import format %1").arg(format));
  QFile file(path);
  // A missing path or a directory is caught here as NotFound, before open could report it as
  // NoAccess.
  if (!QFileInfo(path).isFile()) return fail(MapiCode::NotFound, QStringLiteral("\"%1\" does not exist").arg(path));
  if (!file.open(QIODevice::ReadOnly)) return fail(MapiCode::NoAccess, file.errorString());
  const QByteArray head = file.read(8);
  // A file shorter than eight bytes never matches; an empty one reads as CorruptData rather than
  // NoSupport.
  if (head != kCompoundFileSignature) {
    // Not a compound file: an Internet message when the caller allows one (the kind is decided
    // by the content, never by the name).
    if (format != kImportMime && format != kImportAnyByContent)
      return fail(head.isEmpty() ? MapiCode::CorruptData : MapiCode::NoSupport,
                  QStringLiteral("\"%1\" is no Outlook message file").arg(path));
    // The signature check consumed eight bytes, so the MIME reader must start again from offset
    // zero.
    file.seek(0);
    auto message = ReadMimeMessage(file.readAll());
    if (!message) return fail(MapiCode::CorruptData, QStringLiteral("\"%1\" is no message file").arg(path));
    return message;
  }
  // MsgFileReader::Read opens the file by path, so this handle is closed first.
  file.close();
  MapiMessage message;
  QString error;
  if (!MsgFileReader::Read(path, &message, &error)) return fail(MapiCode::CorruptData, error);
  return message;
}

}  // namespace mapi
