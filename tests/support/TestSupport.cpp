/*
 * Implements the shared test helpers: sandbox and fixture paths, fixture copies, startup hooks,
 * load-scaled waits, running tools, and a scoped drop of the capabilities that override file
 * permissions. SandboxDir reads PELINOR_TEST_SANDBOX, which the test main sets, so paths built
 * from it need that main to have run.
 */
#include "tests/support/TestSupport.h"
#include "tests/support/FileModes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <linux/capability.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace pelinor::test {

namespace {
// The vector is built on first use, so a hook may be added from another file's static initializer.
std::vector<std::function<void()>>& Hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}
}  // namespace

QString SandboxDir() { return qEnvironmentVariable("PELINOR_TEST_SANDBOX"); }

QString FixturesDir() {
  QString dir = qEnvironmentVariable("PELINOR_FIXTURES");
  if (dir.isEmpty()) dir = QStringLiteral(PELINOR_DEFAULT_FIXTURES);
  // A folder counts only if it holds pst/; a relative path is resolved against the current
  // directory.
  if (QFileInfo(dir + "/pst").isDir()) return QDir(dir).absolutePath();
  return {};
}

QString FixturePst(const QString& fileName) {
  const QString dir = FixturesDir();
  return dir.isEmpty() ? QString() : dir + "/pst/" + fileName;
}

QStringList FilesBelow(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
  files.sort();
  return files;
}

QString CopyFixtureToTemp(const QString& fileName) {
  const QString source = FixturePst(fileName);
  if (source.isEmpty()) return {};
  // The mutex serializes the counter and folder creation, so each copy gets its own numbered
  // folder and two copies of one file never collide.
  static std::mutex lock;
  std::lock_guard guard(lock);
  static int counter = 0;
  const QString dir = SandboxDir() + "/fixture-copies/" + QString::number(++counter);
  QDir().mkpath(dir);
  const QString target = dir + "/" + fileName;
  if (!QFile::copy(source, target)) return {};
  QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
  return target;
}

QString TestHookLibrary(const QString& name) {
  return QStringLiteral(PELINOR_TEST_HOOKS_DIR) + QLatin1Char('/') + name;
}

bool FixturesRequired() {
  // "TRUE" and " 1 " count after trimming and lowercasing; an unset CI does not.
  const QString ci = qEnvironmentVariable("CI").trimmed().toLower();
  return ci == QLatin1String("true") || ci == QLatin1String("1");
}

bool ToolWithheld(const QString& name) {
  return qEnvironmentVariable("PELINOR_TEST_MISSING").split(QLatin1Char(','), Qt::SkipEmptyParts).contains(name);
}

void AddStartupHook(std::function<void()> hook) { Hooks().push_back(std::move(hook)); }

void RunStartupHooks() {
  for (auto& hook : Hooks()) hook();
}

int WaitScale() {
  double load[1] = {0};
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  // Load 6.0 on 4 cores, for example, is 1.5 per core, rounded up to 2 below; a failed query
  // counts as 1.
  const double perCore = ::getloadavg(load, 1) == 1 && cores > 0 ? load[0] / double(cores) : 1.0;
  return kWaitScale * std::clamp(int(std::ceil(perCore)), 1, 10);
}

// The product is computed in 64 bits and capped at the int maximum, so a large scale cannot
// overflow it.
int ScaledMs(int ms) { return int(std::min<qint64>(qint64(ms) * WaitScale(), std::numeric_limits<int>::max())); }

QString Python() {
  static const QString interpreter = [] {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import sys; sys.stdout.write(sys.executable)")});
    const QString path = python.waitForFinished(ScaledMs(60000)) && python.exitCode() == 0
                             ? QString::fromUtf8(python.readAllStandardOutput())
                             : QString();
    // The lambda runs once per program; if python3 fails or prints no executable path, the bare
    // name is used.
    return QFileInfo(path).isExecutable() ? path : QStringLiteral("python3");
  }();
  return interpreter;
}

int RunTool(const QString& program, const QStringList& args, QString* output) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForStarted(ScaledMs(10000))) return -1;
  p.waitForFinished(ScaledMs(120000));
  *output = QString::fromUtf8(p.readAll());
  // A crash gives -1, like a failure to start.
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

namespace {

// The version-3 header takes two data words, for capabilities 0–31 and 32–63; pid 0 means the
// calling thread.
bool Capabilities(__user_cap_data_struct (&data)[2], bool set) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

// Both capabilities are below 32, so they sit in the first data word.
constexpr unsigned kFileOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

}  // namespace

WithoutFileOverride::WithoutFileOverride() {
  __user_cap_data_struct data[2] = {};
  if (!Capabilities(data, false)) return;
  m_effective[0] = data[0].effective;
  m_effective[1] = data[1].effective;
  if (!(data[0].effective & kFileOverride)) return;
  // Only the effective set is lowered; the permitted set keeps both capabilities, which lets the
  // destructor raise them again.
  data[0].effective &= ~kFileOverride;
  m_dropped = Capabilities(data, true);
}

WithoutFileOverride::~WithoutFileOverride() {
  if (!m_dropped) return;
  __user_cap_data_struct data[2] = {};
  if (!Capabilities(data, false)) return;
  data[0].effective = m_effective[0];
  data[1].effective = m_effective[1];
  Capabilities(data, true);
}

}  // namespace pelinor::test
