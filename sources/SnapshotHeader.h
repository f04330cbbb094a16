#pragma once
// Header of a recovery snapshot (.svspt): which PST it was made from. Everything behind the
// two texts belongs to the PST engine.
//
// Layout, little-endian: int32 L1, int32 L2 (byte lengths of the two texts, each >= 4, together
// not more than the file's length), a mode byte, three alignment bytes, twelve int32, then the
// PST path (L1 bytes) and a second text (L2 bytes), both UTF-16LE and possibly NUL-ended.

#include <QFile>
#include <QString>

#include <array>
#include <cstdint>

struct ST_SNAPSHOT_HEADER
{
    static constexpr int kSize = 60;

    QString m_strPSTPath;
    QString m_strSecond;
    std::uint8_t m_nMode = 0;
    std::array<std::int32_t, 12> m_nReserved{};
};

class CSnapshotReader
{
public:
    CSnapshotReader() = default;
    ~CSnapshotReader();
    CSnapshotReader(const CSnapshotReader&) = delete;
    CSnapshotReader& operator=(const CSnapshotReader&) = delete;

    bool Open(const QString& path);
    // Fills the record when the header passes the length checks; otherwise leaves it as it was
    // and returns false.
    bool ReadHeader(ST_SNAPSHOT_HEADER& header);
    void ReadText(QString& text, std::int64_t lengthInBytes);
    void Close();
    // Why the last Open or ReadHeader failed, for the user.
    QString ErrorText() const { return m_strError; }

    std::uint8_t m_bOpen = 0;

private:
    QFile m_file;
    QString m_strError;
};

// Writes the 60-byte header and the two texts at the start of the device; false when the device
// did not take every byte.
bool WriteSnapshotHeader(QIODevice& device, const ST_SNAPSHOT_HEADER& header);
// Text bytes as the header stores them: UTF-16LE with a NUL unit, at least 4 bytes.
QByteArray EncodeSnapshotText(const QString& text);
