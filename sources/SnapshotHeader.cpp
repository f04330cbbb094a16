#include "sources/SnapshotHeader.h"

#include <QtEndian>

#include <algorithm>

namespace {
// A text longer than this is not a path or a label; reading stops there.
constexpr std::int64_t kMaxTextBytes = 1 << 20;

std::int32_t ReadInt32(const char* p)
{
    return qFromLittleEndian<std::int32_t>(p);
}
}  // namespace

CSnapshotReader::~CSnapshotReader()
{
    Close();
}

bool CSnapshotReader::Open(const QString& path)
{
    Close();
    m_strError.clear();
    m_file.setFileName(path);
    // Only read: a snapshot on read-only media must still load.
    if (m_file.open(QIODevice::ReadOnly)) {
        m_bOpen = 1;
        return true;
    }
    m_strError = m_file.errorString();
    m_bOpen = 0;
    return false;
}

bool CSnapshotReader::ReadHeader(ST_SNAPSHOT_HEADER& header)
{
    if (!m_bOpen) {
        m_strError = QStringLiteral("The snapshot file is not open.");
        return false;
    }
    char raw[ST_SNAPSHOT_HEADER::kSize] = {};
    if (!m_file.seek(0)) {
        m_strError = m_file.errorString();
        return false;
    }
    const qint64 got = m_file.read(raw, sizeof raw);
    if (got < 0) {
        m_strError = m_file.errorString();
        return false;
    }
    const std::int32_t l1 = ReadInt32(raw);
    const std::int32_t l2 = ReadInt32(raw + 4);
    if (l1 < 4 || l2 < 4 || std::int64_t(l1) + std::int64_t(l2) > m_file.size()) {
        m_strError = QStringLiteral("The snapshot file header is damaged.");
        return false;
    }
    header.m_nMode = std::uint8_t(raw[8]);
    for (int i = 0; i < 12; ++i)
        header.m_nReserved[std::size_t(i)] = ReadInt32(raw + 12 + 4 * i);
    // The texts start right behind the header, even when the file is shorter than that.
    m_file.seek(ST_SNAPSHOT_HEADER::kSize);
    ReadText(header.m_strPSTPath, l1);
    m_file.seek(ST_SNAPSHOT_HEADER::kSize + std::int64_t(l1));
    ReadText(header.m_strSecond, l2);
    return true;
}

void CSnapshotReader::ReadText(QString& text, std::int64_t lengthInBytes)
{
    text.clear();
    if (!m_bOpen || lengthInBytes <= 0)
        return;
    const std::int64_t wanted = std::min(lengthInBytes, kMaxTextBytes) & ~std::int64_t(1);
    QByteArray bytes = m_file.read(wanted);
    bytes.resize(qsizetype(wanted), '\0');  // bytes the file lacks count as NUL
    const qsizetype units = bytes.size() / 2;
    QString result;
    result.reserve(units);
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t unit = qFromLittleEndian<char16_t>(bytes.constData() + 2 * i);
        if (unit == 0)
            break;
        result.append(QChar(unit));
    }
    text = result;
}

void CSnapshotReader::Close()
{
    if (m_bOpen == 1)
        m_file.close();
    m_bOpen = 0;
}

QByteArray EncodeSnapshotText(const QString& text)
{
    QByteArray bytes;
    bytes.reserve((text.size() + 2) * 2);
    for (QChar c : text) {
        char unit[2];
        qToLittleEndian<char16_t>(c.unicode(), unit);
        bytes.append(unit, 2);
    }
    bytes.append(2, '\0');
    if (bytes.size() < 4)
        bytes.append(4 - bytes.size(), '\0');
    return bytes;
}

bool WriteSnapshotHeader(QIODevice& device, const ST_SNAPSHOT_HEADER& header)
{
    const QByteArray path = EncodeSnapshotText(header.m_strPSTPath);
    const QByteArray second = EncodeSnapshotText(header.m_strSecond);
    char raw[ST_SNAPSHOT_HEADER::kSize] = {};
    qToLittleEndian<std::int32_t>(std::int32_t(path.size()), raw);
    qToLittleEndian<std::int32_t>(std::int32_t(second.size()), raw + 4);
    raw[8] = char(header.m_nMode);
    for (int i = 0; i < 12; ++i)
        qToLittleEndian<std::int32_t>(header.m_nReserved[std::size_t(i)], raw + 12 + 4 * i);
    if (!device.isSequential() && !device.seek(0))
        return false;
    QByteArray all(raw, sizeof raw);
    all += path;
    all += second;
    return device.write(all) == all.size();
}
