// A power cut in the middle of a commit: the writes a commit makes between two syncs may reach
// the disk in any order, or not at all. This test records the writer's writes, truncations and
// syncs on its file (the calls below stand in for the C library's in this program only), then
// rebuilds the file as a disk may have kept it at each point: every write before the last
// completed sync present, any subset of the later ones in any order. Each such file must hold
// the state before the commit or the one after it, with allocation maps that are true where the
// header calls them valid, and must take a later append without writing over a live block.

#include "PstFileChecker.h"
#include "PstReadBack.h"
#include "PstSampleContent.h"
#include "companions/pstformat/MessageStoreWriter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <mutex>
#include <numeric>
#include <random>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

struct FileOp {
  enum Kind { Write, Truncate, Sync } kind = Write;
  std::uint64_t offset = 0;  // where written, or the new size
  QByteArray bytes;
};

struct Recorder {
  std::mutex lock;
  bool on = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<FileOp> ops;

  bool Watches(int fd) {
    if (!on) return false;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
  }
};

Recorder& Recording() {
  static Recorder recorder;
  return recorder;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The writer's file calls pass through here: the call is made, and on the watched file what it
// did is recorded in the order the calls returned.
extern "C" ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
  static const auto real = Next<ssize_t (*)(int, const iovec*, int, off_t)>("pwritev");
  const ssize_t n = real(fd, parts, count, offset);
  Recorder& r = Recording();
  std::lock_guard guard(r.lock);
  if (n > 0 && r.Watches(fd)) {
    QByteArray bytes;
    for (int i = 0; i < count && bytes.size() < n; ++i)
      bytes.append(static_cast<const char*>(parts[i].iov_base),
                   std::min<qsizetype>(qsizetype(parts[i].iov_len), qsizetype(n) - bytes.size()));
    r.ops.push_back({FileOp::Write, std::uint64_t(offset), bytes});
  }
  return n;
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const ssize_t n = real(fd, data, size, offset);
  Recorder& r = Recording();
  std::lock_guard guard(r.lock);
  if (n > 0 && r.Watches(fd)) r.ops.push_back({FileOp::Write, std::uint64_t(offset), QByteArray(static_cast<const char*>(data), n)});
  return n;
}

extern "C" int ftruncate(int fd, off_t size) {
  static const auto real = Next<int (*)(int, off_t)>("ftruncate");
  const int result = real(fd, size);
  Recorder& r = Recording();
  std::lock_guard guard(r.lock);
  if (result == 0 && r.Watches(fd)) r.ops.push_back({FileOp::Truncate, std::uint64_t(size), {}});
  return result;
}

extern "C" int fdatasync(int fd) {
  static const auto real = Next<int (*)(int)>("fdatasync");
  const int result = real(fd);
  Recorder& r = Recording();
  std::lock_guard guard(r.lock);
  if (result == 0 && r.Watches(fd)) r.ops.push_back({FileOp::Sync, 0, {}});
  return result;
}

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  const int result = real(fd);
  Recorder& r = Recording();
  std::lock_guard guard(r.lock);
  if (result == 0 && r.Watches(fd)) r.ops.push_back({FileOp::Sync, 0, {}});
  return result;
}

namespace {

using namespace pelinor::pst;

void Apply(QByteArray& image, const FileOp& op) {
  if (op.kind == FileOp::Truncate) {
    image.resize(qsizetype(op.offset), '\0');
  } else if (op.kind == FileOp::Write) {
    const qsizetype end = qsizetype(op.offset) + op.bytes.size();
    if (image.size() < end) image.resize(end, '\0');
    std::copy(op.bytes.begin(), op.bytes.end(), image.begin() + qsizetype(op.offset));
  }
}

// The orders of the writes of one stretch between syncs that a test tries: every subset in
// every order where that is few, else the whole and the empty stretch, each write alone, each
// left out, and seeded random subsets in random orders.
std::vector<std::vector<int>> OrdersToTry(int n) {
  std::vector<std::vector<int>> orders;
  if (n <= 7) {
    for (int mask = 0; mask < (1 << n); ++mask) {
      std::vector<int> subset;
      for (int i = 0; i < n; ++i)
        if (mask & (1 << i)) subset.push_back(i);
      if (subset.size() <= 5) {
        do orders.push_back(subset);
        while (std::next_permutation(subset.begin(), subset.end()));
      } else {
        orders.push_back(subset);
        orders.emplace_back(subset.rbegin(), subset.rend());
      }
    }
    return orders;
  }
  std::vector<int> all(static_cast<std::size_t>(n));
  std::iota(all.begin(), all.end(), 0);
  orders.push_back({});
  orders.push_back(all);
  orders.emplace_back(all.rbegin(), all.rend());
  for (int i = 0; i < n; ++i) {
    orders.push_back({i});
    std::vector<int> without = all;
    without.erase(without.begin() + i);
    orders.push_back(without);
  }
  std::mt19937 random(20261216u + unsigned(n));
  for (int k = 0; k < 200; ++k) {
    std::vector<int> subset;
    for (int i = 0; i < n; ++i)
      if (random() % 2) subset.push_back(i);
    std::shuffle(subset.begin(), subset.end(), random);
    orders.push_back(subset);
  }
  return orders;
}

// Every file a disk may hold after a power cut during ops, started from base.
std::vector<QByteArray> FilesAfterPowerCut(const QByteArray& base, const std::vector<FileOp>& ops) {
  std::vector<QByteArray> files;
  QSet<QByteArray> seen;
  QByteArray synced = base;  // everything before the last completed sync
  std::size_t start = 0;
  while (start <= ops.size()) {
    std::size_t end = start;
    while (end < ops.size() && ops[end].kind != FileOp::Sync) ++end;
    const int n = int(end - start);
    for (const std::vector<int>& order : OrdersToTry(n)) {
      QByteArray image = synced;
      for (int i : order) Apply(image, ops[start + std::size_t(i)]);
      const QByteArray digest = QCryptographicHash::hash(image, QCryptographicHash::Sha256);
      if (seen.contains(digest)) continue;
      seen.insert(digest);
      files.push_back(image);
    }
    for (std::size_t i = start; i < end; ++i) Apply(synced, ops[i]);
    start = end + 1;
  }
  return files;
}

int CountAll(const QString& path, QString* error) {
  int count = 0;
  for (const auto& [folder, n] : readback::CountMessages(path, error)) count += n;
  return count;
}

std::vector<QByteArray> AllDigests(const QString& path, QString* error) {
  std::vector<QByteArray> all;
  for (const auto& [folder, digests] : readback::MessageDigests(path, error))
    all.insert(all.end(), digests.begin(), digests.end());
  std::sort(all.begin(), all.end());
  return all;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

TEST(PstCommitOrder, APowerCutAtAnyPointOfACommitLeavesOneStateWithTrueMaps) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("store.pst"));
  sample::Options small;
  small.attachments = 1;
  constexpr int kBefore = 4;
  {
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, QStringLiteral("Store"), QString(), &error)) << error.toStdString();
    const std::uint32_t inbox = writer.GetOrCreateFolderPath({QStringLiteral("Inbox")}, {QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(inbox, 0u) << error.toStdString();
    for (int i = 0; i < kBefore; ++i) ASSERT_TRUE(writer.AppendMessage(inbox, sample::MakeMessage(0, i, small), &error));
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  QFile baseFile(path);
  ASSERT_TRUE(baseFile.open(QIODevice::ReadOnly));
  const QByteArray base = baseFile.readAll();
  baseFile.close();

  // The commit under test: messages added to the folder (its tables are rewritten and their old
  // blocks freed) and a new folder, with attachments large enough to grow the file by regions.
  constexpr int kAdded = 3;
  {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    Recorder& r = Recording();
    {
      std::lock_guard guard(r.lock);
      r.device = st.st_dev;
      r.inode = st.st_ino;
      r.ops.clear();
      r.on = true;
    }
    PstWriter writer;
    writer.SetSyncOnFlush(true);
    QString error;
    ASSERT_TRUE(writer.Open(path, QString(), &error)) << error.toStdString();
    const std::uint32_t inbox = writer.GetOrCreateFolderPath({QStringLiteral("Inbox")}, {QStringLiteral("IPF.Note")}, &error);
    const std::uint32_t other = writer.GetOrCreateFolderPath({QStringLiteral("Projects")}, {QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(other, 0u) << error.toStdString();
    sample::Options large = small;
    large.attachmentBytes = 150000;
    for (int i = 0; i < kAdded; ++i)
      ASSERT_TRUE(writer.AppendMessage(i == 0 ? other : inbox, sample::MakeMessage(1, i, large), &error));
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
    std::lock_guard guard(r.lock);
    r.on = false;
  }
  const std::vector<FileOp> ops = Recording().ops;
  ASSERT_GE(std::count_if(ops.begin(), ops.end(), [](const FileOp& op) { return op.kind == FileOp::Sync; }), 2);

  const std::vector<QByteArray> files = FilesAfterPowerCut(base, ops);
  ASSERT_GT(files.size(), 10u);
  const QString crashed = dir.filePath(QStringLiteral("crashed.pst"));
  int newState = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(testing::Message() << "file " << f << " of " << files.size());
    ASSERT_TRUE(WriteFile(crashed, files[f]));
    const QStringList problems = checker::CheckFile(crashed, false);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QStringLiteral("; ")).toStdString();
    QString error;
    const int count = CountAll(crashed, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(count == kBefore || count == kBefore + kAdded) << count;
    if (count == kBefore + kAdded) ++newState;
    const std::vector<QByteArray> held = AllDigests(crashed, &error);

    // A later append finds its free space where the file's state says it is.
    PstWriter writer;
    ASSERT_TRUE(writer.Open(crashed, QString(), &error)) << error.toStdString();
    const std::uint32_t inbox = writer.GetOrCreateFolderPath({QStringLiteral("Inbox")}, {QStringLiteral("IPF.Note")}, &error);
    sample::Options big = small;
    big.attachmentBytes = 60000;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(writer.AppendMessage(inbox, sample::MakeMessage(2, i, big), &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
    const QStringList after = checker::CheckFile(crashed, true);
    EXPECT_TRUE(after.isEmpty()) << after.join(QStringLiteral("; ")).toStdString();
    std::vector<QByteArray> now = AllDigests(crashed, &error);
    EXPECT_EQ(now.size(), held.size() + 2);
    std::vector<QByteArray> kept;
    std::set_intersection(held.begin(), held.end(), now.begin(), now.end(), std::back_inserter(kept));
    EXPECT_EQ(kept.size(), held.size()) << "a message the file held was written over";
    if (HasFailure()) break;  // one file's story is enough to read
  }
  EXPECT_GT(newState, 0) << "no order kept the whole commit";
}

}  // namespace
