#include "companions/pstengine/SnapshotFile.h"

#include "util/RelativePath.h"
#include "util/WholeFile.h"

#include <QFile>
#include <QtEndian>
#include <cstring>

namespace pstengine {

namespace {

constexpr quint32 kBodyMagic = 0x504C534E;  // "PLSN"
// Snapshots of the first layouts (no lost values; no identity of the PST) still load.
constexpr quint32 kBodyVersion = kContentVersion;
constexpr quint32 kOldestBodyVersion = 1;

QByteArray Utf16WithNul(const QString& text) {
  QByteArray bytes;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    bytes.append(char(u & 0xFF));
    bytes.append(char(u >> 8));
  }
  bytes.append('\0');
  bytes.append('\0');
  return bytes;
}

QString Utf16Text(const QByteArray& bytes) {
  QString text;
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t u = char16_t(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8));
    if (u == 0) break;
    text.append(QChar(u));
  }
  return text;
}

}  // namespace

bool WriteSnapshot(const QString& path, const Snapshot& snapshot, QString* error,
                   const SnapshotContentSource& contentOf, const AttachmentOpener& openData) {
  WholeFileWriter file(path);
  if (!file.Open()) {
    if (error) *error = QStringLiteral("Cannot create \"%1\": %2").arg(path, file.Error());
    return false;
  }
  const QByteArray pstText = Utf16WithNul(snapshot.pstPath);
  const QByteArray kindText = Utf16WithNul(kSnapshotKind);
  char header[kSnapshotHeaderSize] = {};
  qToLittleEndian<qint32>(qint32(pstText.size()), header);
  qToLittleEndian<qint32>(qint32(kindText.size()), header + 4);
  header[8] = snapshot.advanced ? 1 : 0;
  qint32 numbers[12] = {};
  numbers[0] = qint32(kBodyVersion);
  numbers[1] = qint32(snapshot.items.size());
  numbers[2] = qint32(snapshot.pstSize & 0xFFFFFFFF);
  numbers[3] = qint32(snapshot.pstSize >> 32);
  for (int i = 0; i < 12; ++i) qToLittleEndian<qint32>(numbers[i], header + 12 + 4 * i);
  file.write(header, sizeof header);
  file.write(pstText);
  file.write(kindText);

  QDataStream out(&file);
  out.setVersion(QDataStream::Qt_6_0);
  // The scan state takes the byte a plain "advanced" flag had: 0 none, 1 scanned, 2 skipped.
  const quint8 scanState = snapshot.advanced ? (snapshot.scanSkipped ? 2 : 1) : 0;
  out << kBodyMagic << kBodyVersion << snapshot.pstSize << snapshot.pstModified << snapshot.pstFingerprint << scanState
      << quint32(snapshot.items.size());
  for (const SnapshotItem& item : snapshot.items) {
    out << quint32(item.source) << item.identifier << qint32(item.index);
    const std::shared_ptr<MessageContent> content =
        item.content || !contentOf ? item.content : contentOf(item);
    out << bool(content);
    if (content) WriteContent(out, *content, openData);
  }
  // A write refused on the way (a full disk) fails the stream; nothing replaces the old snapshot then.
  if (out.status() != QDataStream::Ok || !file.Commit()) {
    const QString reason = file.Error().isEmpty() ? QStringLiteral("the data could not be written") : file.Error();
    if (error) *error = QStringLiteral("Cannot write \"%1\": %2").arg(path, reason);
    return false;
  }
  return true;
}

bool ReadSnapshot(const QString& path, Snapshot* snapshot, QString* error) {
  auto fail = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  // Kept open by the items whose attachment data stays in it.
  const auto shared = std::make_shared<QFile>(path);
  QFile& file = *shared;
  if (!file.open(QIODevice::ReadOnly))
    return fail(QStringLiteral("Cannot open \"%1\": %2").arg(path, file.errorString()));
  char header[kSnapshotHeaderSize] = {};
  if (file.read(header, sizeof header) != sizeof header)
    return fail(QStringLiteral("\"%1\" is not a recovery snapshot.").arg(path));
  const qint64 l1 = qFromLittleEndian<qint32>(header);
  const qint64 l2 = qFromLittleEndian<qint32>(header + 4);
  if (l1 < 4 || l2 < 4 || kSnapshotHeaderSize + l1 + l2 > file.size()) {
    // A header as this program writes it (the kind's length, a body version it knows) over too
    // short a file is a snapshot cut short, not another kind of file.
    const quint32 headerVersion = qFromLittleEndian<quint32>(header + 12);
    const bool ours = l1 >= 4 && l1 % 2 == 0 && l2 == Utf16WithNul(kSnapshotKind).size() &&
                      headerVersion >= kOldestBodyVersion && headerVersion <= kBodyVersion;
    return fail(ours ? QStringLiteral("The recovery snapshot \"%1\" is damaged.").arg(path)
                     : QStringLiteral("\"%1\" is not a recovery snapshot.").arg(path));
  }
  snapshot->pstPath = PathFromFileFolder(Utf16Text(file.read(l1)), path);
  const QString kind = Utf16Text(file.read(l2));
  if (kind != kSnapshotKind || snapshot->pstPath.isEmpty())
    return fail(QStringLiteral("\"%1\" was not written by this program.").arg(path));

  QDataStream in(&file);
  in.setVersion(QDataStream::Qt_6_0);
  quint32 magic = 0, version = 0, count = 0;
  quint8 scanState = 0;
  in >> magic >> version >> snapshot->pstSize;
  snapshot->pstModified = -1;
  snapshot->pstFingerprint.clear();
  if (version >= 3) in >> snapshot->pstModified >> snapshot->pstFingerprint;
  in >> scanState >> count;
  snapshot->advanced = scanState != 0;
  snapshot->scanSkipped = scanState == 2;
  if (in.status() != QDataStream::Ok || magic != kBodyMagic || version < kOldestBodyVersion ||
      version > kBodyVersion ||
      count > 10000000)
    return fail(QStringLiteral("The recovery snapshot \"%1\" is damaged.").arg(path));
  snapshot->items.clear();
  for (quint32 i = 0; i < count; ++i) {
    SnapshotItem item;
    quint32 source = 0;
    qint32 index = 0;
    bool hasContent = false;
    in >> source >> item.identifier >> index >> hasContent;
    if (in.status() != QDataStream::Ok || source > 2)
      return fail(QStringLiteral("The recovery snapshot \"%1\" is damaged.").arg(path));
    item.source = ItemSource(source);
    item.index = index;
    if (hasContent) {
      item.content = std::make_shared<MessageContent>();
      if (!ReadContent(in, item.content.get(), shared, 0, version))
        return fail(QStringLiteral("The recovery snapshot \"%1\" is damaged.").arg(path));
    }
    snapshot->items.push_back(std::move(item));
  }
  return true;
}

}  // namespace pstengine
