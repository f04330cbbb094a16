#pragma once
// A file the program writes for itself (a snapshot, a report, a CSV, bookkeeping, profiles, a
// mapping), written whole or not at all: the bytes go to a new temporary file beside it, every
// write is checked, the data reaches the disk before the temporary file is renamed over the old
// one, and a failure leaves the old file as it was with the reason in words. A temporary file a
// killed run left is removed by the next write of the same file.

#include <QFileDevice>
#include <QIODevice>
#include <QString>

class WholeFileWriter : public QIODevice {
 public:
  // mode: the permissions of a new file (those of a file it replaces are kept); 0 gives the
  // usual ones (0666 less the umask).
  explicit WholeFileWriter(const QString& path, QFileDevice::Permissions mode = {});
  ~WholeFileWriter() override;  // a writer not committed removes its temporary file

  // Creates the temporary file. A symbolic link or anything but a regular file at the path is
  // refused, never written through.
  bool Open();
  // Writes what is buffered, makes it durable and renames it over the old file.
  bool Commit();
  // The reason of the first failure, in words ("the disk is full").
  QString Error() const { return m_error; }

  // Random access, for writers that go back to fill in a length.
  bool seek(qint64 pos) override;
  qint64 size() const override { return m_end; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override;

 private:
  bool Fail(int code);
  bool WriteOut(const char* data, qint64 size);
  void Discard();

  QString m_path;
  QString m_tempPath;
  QFileDevice::Permissions m_mode;
  int m_fd = -1;
  QByteArray m_buffer;
  qint64 m_end = 0;
  QString m_error;
};

// Writes bytes to path whole or not at all (see WholeFileWriter). False with the reason on failure.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                    QFileDevice::Permissions mode = {});
