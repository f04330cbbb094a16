/*
 * Watches the generator's "flushed <n>" output lines until `stopAfter` of them are seen, then
 * kills it after a random pause of under four milliseconds.
 */
#include "PstGeneratorRun.h"

#include <QThread>

namespace pelinor::pst::generatorrun {

long long KillAfterFlushes(QProcess& child, int stopAfter, QRandomGenerator& random) {
  int flushes = 0;
  long long flushed = 0;
  const auto readFlushes = [&] {
    while (child.canReadLine()) {
      const QByteArray line = child.readLine().trimmed();
      if (line.startsWith("flushed ")) {
        flushed = line.mid(8).toLongLong();
        ++flushes;
      }
    }
  };
  while (flushes < stopAfter && child.state() == QProcess::Running) {
    // Twenty seconds without a line, or the child ending, stops the wait early.
    if (!child.canReadLine() && !child.waitForReadyRead(20000)) break;
    readFlushes();
  }
  QThread::usleep(random.bounded(4000));
  child.kill();
  child.waitForFinished(10000);
  readFlushes();
  return flushed;
}

}  // namespace pelinor::pst::generatorrun
