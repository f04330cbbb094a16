/*
 * Runs external readers over written mail files and turns what they print into JSON summaries.
 * RunTool starts one program, waits for it within a scaled timeout and returns its standard
 * output, or sets *error to the program's error output. SummarizeMsg first converts a message file
 * to MIME with msgconvert and then hands the result to SummarizeMime, which runs mime_summary.py.
 * The list forms do the same with one run per reader and read back an array rather than a single
 * object.
 */
#include "tests/companions/mapi/MimeSummary.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace pelinor::test {

namespace {

bool RunTool(const QString& program, const QStringList& args, QByteArray* out, QString* error) {
  QProcess process;
  process.start(program, args);
  // A crash, a timeout or a nonzero exit code all count as failure.
  if (!process.waitForFinished(ScaledMs(60000)) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    if (error)
      *error = program + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAllStandardError())
          + process.errorString();
    return false;
  }
  if (out) *out = process.readAllStandardOutput();
  return true;
}

}  // namespace

QJsonObject SummarizeMime(const QString& mimePath, QString* error) {
  QByteArray json;
  const QString script = QStringLiteral(PELINOR_SOURCE_DIR "/tests/companions/mapi/mime_summary.py");
  if (!RunTool(pelinor::test::Python(), {script, mimePath}, &json, error)) return {};
  // Output that does not parse as a JSON object yields an empty object.
  return QJsonDocument::fromJson(json).object();
}

QJsonObject SummarizeMsg(const QString& msgPath, QString* error) {
  // For example, "a.msg" is converted to "a.msg.eml". The file is removed first so that no output
  // from an earlier run is left in its place.
  const QString eml = msgPath + QStringLiteral(".eml");
  QFile::remove(eml);
  if (!RunTool(QStringLiteral("msgconvert"), {QStringLiteral("--outfile"), eml, msgPath}, nullptr, error)) return {};
  return SummarizeMime(eml, error);
}

QList<QJsonObject> SummarizeMimeFiles(const QStringList& mimePaths, QString* error) {
  // With one path, the script's output is read as a single object and wrapped in a list. With
  // several paths, it is read as an array whose order follows mimePaths.
  if (mimePaths.size() == 1) return {SummarizeMime(mimePaths.first(), error)};
  QByteArray json;
  const QString script = QStringLiteral(PELINOR_SOURCE_DIR "/tests/companions/mapi/mime_summary.py");
  if (mimePaths.isEmpty() || !RunTool(pelinor::test::Python(), QStringList{script} + mimePaths, &json, error)) return {};
  QList<QJsonObject> out;
  for (const QJsonValue& value : QJsonDocument::fromJson(json).array()) out << value.toObject();
  return out;
}

QList<QJsonObject> SummarizeMsgFiles(const QStringList& msgPaths, QString* error) {
  // msgconvert writes name.eml next to the current folder for each name.msg it is given.
  QStringList emls;
  QProcess process;
  for (const QString& path : msgPaths) {
    const QFileInfo info(path);
    // completeBaseName drops only the last suffix, so "x.y.msg" maps to "x.y.eml".
    emls << info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".eml");
    QFile::remove(emls.last());
  }
  if (msgPaths.isEmpty()) return {};
  process.setWorkingDirectory(QFileInfo(msgPaths.first()).absolutePath());
  process.start(QStringLiteral("msgconvert"), msgPaths);
  // This allows five times RunTool's timeout, because every file goes through a single run.
  if (!process.waitForFinished(ScaledMs(300000)) || process.exitCode() != 0) {
    if (error) *error = QStringLiteral("msgconvert failed: ") + QString::fromUtf8(process.readAllStandardError());
    return {};
  }
  return SummarizeMimeFiles(emls, error);
}

}  // namespace pelinor::test
