// Snapshot header: round trip, and damaged headers that must be refused without reading.
#include "sources/SnapshotHeader.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <climits>

namespace {

// Builds a header of kSize zero bytes with the two lengths as little-endian int32 at offsets 0 and
// 4 and the mode byte at offset 8, so each test can write lengths a writer would never produce.
QByteArray RawHeader(std::int32_t l1, std::int32_t l2, char mode = 0)
{
    QByteArray raw(ST_SNAPSHOT_HEADER::kSize, '\0');
    qToLittleEndian<std::int32_t>(l1, raw.data());
    qToLittleEndian<std::int32_t>(l2, raw.data() + 4);
    raw[8] = mode;
    return raw;
}

// Encodes each QChar as two little-endian bytes with no terminator; "ab" becomes 4 bytes and
// "/a/b.pst" 16.
QByteArray Utf16(const QString& s)
{
    QByteArray out;
    for (QChar c : s) {
        char u[2];
        qToLittleEndian<char16_t>(c.unicode(), u);
        out.append(u, 2);
    }
    return out;
}

// A failed open is recorded as a non-fatal failure and the path is still returned, so the caller's
// later checks report the effect.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

TEST(SnapshotHeader, RoundTripKeepsEveryField)
{
    QTemporaryDir dir;
    ST_SNAPSHOT_HEADER written;
    written.m_strPSTPath = QString::fromUtf8("/home/ana/Pošta/archive 2019.pst");
    written.m_strSecond = QStringLiteral("engine-v1");
    written.m_nMode = 3;
    // Values run from -5 upward, so a sign lost in writing or reading shows in the comparison.
    for (int i = 0; i < 12; ++i)
        written.m_nReserved[std::size_t(i)] = i * 1000 - 5;

    const QString path = dir.filePath("a.svspt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(WriteSnapshotHeader(f, written));
        // Bytes after the header must not leak into either text.
        f.write("engine body follows");
    }
    CSnapshotReader reader;
    ASSERT_TRUE(reader.Open(path));
    ST_SNAPSHOT_HEADER read;
    ASSERT_TRUE(reader.ReadHeader(read));
    EXPECT_EQ(read.m_strPSTPath, written.m_strPSTPath);
    EXPECT_EQ(read.m_strSecond, written.m_strSecond);
    EXPECT_EQ(read.m_nMode, 3);
    EXPECT_EQ(read.m_nReserved, written.m_nReserved);

    // An empty second text still takes the minimum of four bytes.
    EXPECT_EQ(EncodeSnapshotText(QString()).size(), 4);
}

TEST(SnapshotHeader, BadLengthsAreRefusedAndNothingIsRead)
{
    // extraBytes is how much follows the header; it is kept large except where the lengths are
    // meant to pass the minimum but reach beyond the file.
    struct Case { const char* name; std::int32_t l1, l2; int extraBytes; };
    const Case cases[] = {
        {"first below four", 3, 4, 64},
        {"second below four", 8, 2, 64},
        {"negative", -8, 8, 64},
        {"sum past end", 40, 40, 19},
        {"sum overflows 32 bits", INT_MAX - 2, 8, 64},
        {"both huge", INT_MAX, INT_MAX, 64},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = WriteFile(dir, c.name, RawHeader(c.l1, c.l2, 7) + QByteArray(c.extraBytes, 'A'));
        CSnapshotReader reader;
        ASSERT_TRUE(reader.Open(path)) << c.name;
        ST_SNAPSHOT_HEADER header;
        EXPECT_FALSE(reader.ReadHeader(header)) << c.name;
        // Defaults left untouched show the texts and mode were not read before the lengths were
        // refused.
        EXPECT_TRUE(header.m_strPSTPath.isEmpty()) << c.name;
        EXPECT_EQ(header.m_nMode, 0) << c.name;
        EXPECT_FALSE(reader.ErrorText().isEmpty()) << c.name;
    }
}

TEST(SnapshotHeader, TextsEndAtNulOrLengthAndShortFilesReadAsZero)
{
    QTemporaryDir dir;
    // Eight bytes: the lengths pass (the sum counts against the whole file) and both texts are empty.
    QByteArray tiny(8, '\0');
    qToLittleEndian<std::int32_t>(4, tiny.data());
    qToLittleEndian<std::int32_t>(4, tiny.data() + 4);
    {
        CSnapshotReader reader;
        ASSERT_TRUE(reader.Open(WriteFile(dir, "tiny", tiny)));
        ST_SNAPSHOT_HEADER header;
        EXPECT_TRUE(reader.ReadHeader(header));
        EXPECT_TRUE(header.m_strPSTPath.isEmpty());
        EXPECT_TRUE(header.m_strSecond.isEmpty());
    }
    // No NUL unit: exactly L1 / 2 characters; an odd L1 drops its last byte and the second text
    // still starts at 60 + L1.
    {
        const QByteArray path = Utf16("/a/b.pst");  // 16 bytes
        // L1 = 17 covers the 16 path bytes plus "X"; the odd byte is dropped, giving 8 characters.
        // L2 = 6 covers "ok" and one NUL unit.
        const QByteArray bytes = RawHeader(17, 6) + path + "X" + Utf16("ok") + QByteArray(2, '\0');
        CSnapshotReader reader;
        ASSERT_TRUE(reader.Open(WriteFile(dir, "odd", bytes)));
        ST_SNAPSHOT_HEADER header;
        ASSERT_TRUE(reader.ReadHeader(header));
        EXPECT_EQ(header.m_strPSTPath, "/a/b.pst");
        EXPECT_EQ(header.m_strSecond, "ok");
    }
    {
        // L1 = 10 covers "ab", a NUL unit and "cd"; the text stops at the NUL, and the second text
        // begins after all 10 bytes, at "zz".
        const QByteArray bytes = RawHeader(10, 4) + Utf16("ab") + QByteArray(2, '\0') + Utf16("cd") + Utf16("zz");
        CSnapshotReader reader;
        ASSERT_TRUE(reader.Open(WriteFile(dir, "nul", bytes)));
        ST_SNAPSHOT_HEADER header;
        ASSERT_TRUE(reader.ReadHeader(header));
        EXPECT_EQ(header.m_strPSTPath, "ab");
        EXPECT_EQ(header.m_strSecond, "zz");
    }
}

TEST(SnapshotHeader, MissingFileIsReportedAndReadOnlyFileStillLoads)
{
    QTemporaryDir dir;
    CSnapshotReader reader;
    EXPECT_FALSE(reader.Open(dir.filePath("none.svspt")));
    // A failed Open leaves m_bOpen at 0, and ErrorText explains why.
    EXPECT_EQ(reader.m_bOpen, 0);
    EXPECT_FALSE(reader.ErrorText().isEmpty());

    const QString path = dir.filePath("ro.svspt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ST_SNAPSHOT_HEADER h;
        h.m_strPSTPath = "/x.pst";
        ASSERT_TRUE(WriteSnapshotHeader(f, h));
    }
    // Owner read only: Open must succeed without asking for write access.
    QFile::setPermissions(path, QFile::ReadOwner);
    ASSERT_TRUE(reader.Open(path));
    ST_SNAPSHOT_HEADER h;
    ASSERT_TRUE(reader.ReadHeader(h));
    EXPECT_EQ(h.m_strPSTPath, "/x.pst");
    reader.Close();
    // Close resets m_bOpen.
    EXPECT_EQ(reader.m_bOpen, 0);
}

TEST(SnapshotHeader, RandomDamageNeverReadsPastTheFile)
{
    QTemporaryDir dir;
    // A fixed seed makes every round repeat exactly, so a failure can be reproduced.
    QRandomGenerator random(20261214);
    for (int round = 0; round < 300; ++round) {
        // Headers with small plausible lengths, so that many pass the checks and read texts.
        QByteArray bytes = RawHeader(std::int32_t(random.bounded(-8, 200)), std::int32_t(random.bounded(-8, 200)));
        const int extra = int(random.bounded(0, 240));
        for (int i = 0; i < extra; ++i)
            bytes.append(char(random.bounded(256)));
        // One round in four is cut to a random length from 0 to its full size, sometimes inside
        // the header itself.
        if (random.bounded(4) == 0)
            bytes.truncate(random.bounded(0, int(bytes.size()) + 1));
        const QString path = WriteFile(dir, QStringLiteral("r%1").arg(round), bytes);
        CSnapshotReader reader;
        ASSERT_TRUE(reader.Open(path));
        ST_SNAPSHOT_HEADER header;
        if (reader.ReadHeader(header)) {
            const std::int32_t l1 = qFromLittleEndian<std::int32_t>(bytes.constData());
            // An accepted path never holds more UTF-16 units than its length allows: two bytes per
            // character.
            EXPECT_LE(header.m_strPSTPath.size() * 2, l1);
            // The two lengths are added in 64 bits here, so the check itself cannot overflow.
            EXPECT_LE(std::int64_t(l1) + qFromLittleEndian<std::int32_t>(bytes.constData() + 4), bytes.size());
        } else {
            EXPECT_TRUE(header.m_strPSTPath.isEmpty());
        }
    }
}

}  // namespace
