#include "companions/mapi/imap/ImapConnection.h"

#include "companions/mapi/imap/ImapArguments.h"
#include "companions/mapi/imap/ImapTlsVersion.h"

#include "companions/mapi/logon/KerberosTicket.h"
#include "companions/o365list/SignInRefusals.h"
#include "platform/Settings.h"
#include "util/TextHelpers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <algorithm>
#include <atomic>
#include <set>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>
#include <mutex>
#include <utility>
#include <gnutls/x509.h>
#include <libetpan/libetpan.h>

namespace mapi {

namespace {

bool IsLinkFailure(int result) {
  switch (result) {
    case MAILIMAP_ERROR_STREAM:
    case MAILIMAP_ERROR_CONNECTION_REFUSED:
    case MAILIMAP_ERROR_SSL:
    case MAILIMAP_ERROR_PARSE:
      return true;
    default:
      return false;
  }
}

QString CertificateDate(time_t when) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(when), Qt::UTC).toString(QStringLiteral("yyyy-MM-dd"));
}

// The names a certificate is issued for: its DNS and IP subject names, else its common name.
QStringList CertificateNames(gnutls_x509_crt_t cert) {
  QStringList names;
  for (unsigned i = 0;; ++i) {
    char name[512];
    size_t size = sizeof name;
    const int type = gnutls_x509_crt_get_subject_alt_name(cert, i, name, &size, nullptr);
    if (type < 0) break;
    if (type == GNUTLS_SAN_DNSNAME) names << QString::fromUtf8(name, static_cast<qsizetype>(size));
    if (type == GNUTLS_SAN_IPADDRESS && (size == 4 || size == 16)) {
      char text[64] = {};
      if (inet_ntop(size == 4 ? AF_INET : AF_INET6, name, text, sizeof text)) names << QString::fromLatin1(text);
    }
  }
  if (names.isEmpty()) {
    char name[512];
    size_t size = sizeof name;
    if (gnutls_x509_crt_get_dn_by_oid(cert, GNUTLS_OID_X520_COMMON_NAME, 0, 0, name, &size) == 0)
      names << QString::fromUtf8(name, static_cast<qsizetype>(size));
  }
  return names;
}

QString IssuerName(gnutls_x509_crt_t cert) {
  gnutls_datum_t dn{};
  if (gnutls_x509_crt_get_issuer_dn3(cert, &dn, 0) != 0) return {};
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(dn.data), static_cast<qsizetype>(dn.size));
  gnutls_free(dn.data);
  return text;
}

// Why the server's certificate chain is not trusted for the host, in words a user acts on; empty
// when it leads to an authority the system trusts (or the one the setting names) and names the
// host. libetpan itself accepts any certificate.
QString ServerCertificateProblem(mailstream* stream, const QByteArray& host) {
  carray* chain = stream ? mailstream_get_certificate_chain(stream) : nullptr;
  if (!chain || carray_count(chain) == 0) {
    if (chain) mailstream_certificate_chain_free(chain);
    return QStringLiteral("the server showed no certificate");
  }
  std::vector<gnutls_x509_crt_t> certs;
  bool ok = true;
  for (unsigned i = 0; i < carray_count(chain) && ok; ++i) {
    auto* der = static_cast<MMAPString*>(carray_get(chain, i));
    gnutls_x509_crt_t cert = nullptr;
    gnutls_datum_t datum{reinterpret_cast<unsigned char*>(der->str), static_cast<unsigned>(der->len)};
    ok = gnutls_x509_crt_init(&cert) == 0 && gnutls_x509_crt_import(cert, &datum, GNUTLS_X509_FMT_DER) == 0;
    if (cert) certs.push_back(cert);
  }
  mailstream_certificate_chain_free(chain);
  QStringList why;
  gnutls_x509_trust_list_t trust = nullptr;
  unsigned status = 0;
  if (!ok || gnutls_x509_trust_list_init(&trust, 0) != 0) {
    why << QStringLiteral("its certificate could not be read");
  } else {
    gnutls_x509_trust_list_add_system_trust(trust, 0, 0);
    const QByteArray caFile = QFile::encodeName(TrustedCaFile());
    if (!caFile.isEmpty() && gnutls_x509_trust_list_add_trust_file(trust, caFile.constData(), nullptr, GNUTLS_X509_FMT_PEM, 0, 0) <= 0)
      why << QStringLiteral("the authority file \"%1\" named in the settings could not be read").arg(TrustedCaFile());
    if (gnutls_x509_trust_list_verify_crt(trust, certs.data(), static_cast<unsigned>(certs.size()), 0, &status, nullptr) != 0)
      status |= GNUTLS_CERT_INVALID;
    gnutls_x509_crt_t leaf = certs.front();
    if (status & GNUTLS_CERT_EXPIRED) {
      time_t expired = gnutls_x509_crt_get_expiration_time(leaf);
      for (gnutls_x509_crt_t cert : certs) expired = std::min(expired, gnutls_x509_crt_get_expiration_time(cert));
      why << QStringLiteral("it expired on %1").arg(CertificateDate(expired));
    }
    if (status & GNUTLS_CERT_NOT_ACTIVATED)
      why << QStringLiteral("it is valid only from %1").arg(CertificateDate(gnutls_x509_crt_get_activation_time(leaf)));
    if (status & (GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA)) {
      const bool selfSigned = certs.size() == 1 && gnutls_x509_crt_check_issuer(leaf, leaf) != 0;
      why << (selfSigned ? QStringLiteral("it is self-signed")
                         : QStringLiteral("its issuer \"%1\" is not a trusted authority").arg(IssuerName(certs.back())));
    } else if ((status & GNUTLS_CERT_INVALID) && why.isEmpty()) {
      why << QStringLiteral("its signature does not check out");
    }
    if (gnutls_x509_crt_check_hostname(leaf, host.constData()) == 0)
      why << QStringLiteral("it was issued for %1, not %2")
                 .arg(CertificateNames(leaf).join(QStringLiteral(", ")), QString::fromUtf8(host));
  }
  if (trust) gnutls_x509_trust_list_deinit(trust, 1);
  for (gnutls_x509_crt_t cert : certs) gnutls_x509_crt_deinit(cert);
  return why.join(QStringLiteral("; "));
}

bool OffersCapability(mailimap* imap, const char* name) {
  if (!imap->imap_connection_info || !imap->imap_connection_info->imap_capability) {
    mailimap_capability_data* capabilities = nullptr;
    if (mailimap_capability(imap, &capabilities) != MAILIMAP_NO_ERROR) return false;
    mailimap_capability_data_free(capabilities);
  }
  return mailimap_has_extension(imap, name) != 0;
}

QByteArray ResponseText(mailimap* imap) {
  return imap && imap->imap_response ? QByteArray(imap->imap_response) : QByteArray();
}

// The response code of the server's last answer ("UNAVAILABLE", "AUTHENTICATIONFAILED"), upper
// case; empty where it gave none. libetpan keeps it apart from the text.
QByteArray ResponseCode(mailimap* imap) {
  const mailimap_response_info* info = imap ? imap->imap_response_info : nullptr;
  if (info && !info->rsp_atom && info->rsp_trycreate) return "TRYCREATE";  // libetpan keeps it apart
  return info && info->rsp_atom ? QByteArray(info->rsp_atom).toUpper() : QByteArray();
}

// Response codes of a logon refused for now: the server is busy or in trouble, or the user has as
// many connections as it allows. The same credential may be taken later; only a refusal that
// names the credential (AUTHENTICATIONFAILED, or a NO with none of these) stands.
bool IsPassingLogonCode(const QByteArray& code) {
  return code == "UNAVAILABLE" || code == "LIMIT" || code == "INUSE" || code == "SERVERBUG";
}

// libetpan reads a literal until it has every byte and takes a read of nothing for "not yet":
// when the server closes the link inside a literal it would read for ever. The stream's own
// driver is kept, except that the end of the stream reads as an error, and a read or write that
// fails is told apart when it failed because its wait for the server ran out (libetpan says a
// closed link and a silent server alike).
struct EndIsErrorDriver {
  mailstream_low_driver driver;  // first, so the stream's driver pointer is this object
  const mailstream_low_driver* original;
};

// Set when a read or write of the thread's current command gave up waiting; Check takes it.
thread_local bool t_waitRanOut = false;
// Bytes the thread's commands handed to their links.
thread_local std::size_t t_written = 0;

// Whether a wait of at most limit seconds that began then failed because it ran out: libetpan
// waits exactly its timeout, and fails sooner where the link was closed or broke.
bool RanOut(std::chrono::steady_clock::time_point began, time_t limit) {
  if (limit <= 0) limit = mailstream_network_delay.tv_sec;
  return std::chrono::steady_clock::now() - began >= std::chrono::seconds(limit) - std::chrono::milliseconds(100);
}

void NoteRanOut(mailstream_low* low, std::chrono::steady_clock::time_point began) {
  if (RanOut(began, mailstream_low_get_timeout(low))) t_waitRanOut = true;
}

struct AppendAnswerWatch;
// Whether the brief wait a stop leaves an APPEND's answer (ImapLogonGate::AwaitAnswer) is over:
// its link is then shut, and the read that follows fails as on any link the stop shut.
bool StopWaitOver(const AppendAnswerWatch* watch);

// Whether what the connection wrote has left its send queue (SIOCOUTQ) by the time its wait for
// the server would run out: on a slow link a large body is still on its way long after the last
// write returned, and the server cannot answer a body it has not had. The wait runs out only
// where the queue did not shrink for a whole wait; an answer that comes early ends it, as does the
// end of a stop's wait for an APPEND's answer (watch).
bool SendQueueLeft(mailstream_low* low, const AppendAnswerWatch* watch = nullptr) {
  const int fd = mailstream_low_get_fd(low);
  int queued = 0;
  if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued <= 0) return true;
  time_t limit = mailstream_low_get_timeout(low);
  if (limit <= 0) limit = mailstream_network_delay.tv_sec;
  auto moved = std::chrono::steady_clock::now();
  for (;;) {
    pollfd answer{fd, POLLIN, 0};
    if (::poll(&answer, 1, 50) != 0 || StopWaitOver(watch)) return true;
    int left = 0;
    if (::ioctl(fd, SIOCOUTQ, &left) != 0 || left <= 0) return true;
    if (left < queued) moved = std::chrono::steady_clock::now();
    queued = left;
    if (std::chrono::steady_clock::now() - moved >= std::chrono::seconds(limit)) return false;
  }
}

// The APPEND whose answer the thread awaits (ImapConnection::Append with a way to ask whether the
// server answers). Once its message left whole, a hop that took the message in at once may still
// be passing it on long after the answer wait ran out: while the server answers elsewhere, the
// answer is waited for on, on this same link (closing it would lose the message on its way).
struct AppendAnswerWatch {
  mailstream_low* low = nullptr;
  std::size_t leftWhole = 0;  // t_written once the message was handed to the link whole
  int reads = 0;              // reads of the command before that (the go-ahead)
  bool answering = false;     // bytes of the answer came: later reads are as any other
  int waitSeconds = 0;        // AppendWaitSeconds
  int longestSeconds = 0;     // AppendLongestWaitSeconds
  const ImapConnection::ServerAnswers* answers = nullptr;
  int waitedSeconds = 0;  // how long the answer was waited for, where that wait ran out
  bool answeredElsewhere = false;  // a look found the server answering
  bool outlasted = false;          // the wait ran to longestSeconds while the server answered elsewhere
  // The link's gate and socket, where a stop shuts it: once the message left whole the stop leaves
  // the link open and the answer is waited for stopWaitSeconds after the stop (AwaitAnswer).
  ImapLogonGate* gate = nullptr;
  int fd = -1;
  int stopWaitSeconds = 0;
  bool awaiting = false;  // the gate leaves the link open at a stop
};
thread_local AppendAnswerWatch* t_appendWatch = nullptr;

bool StopWaitOver(const AppendAnswerWatch* watch) {
  if (!watch || !watch->awaiting) return false;
  const auto end = watch->gate->StopAnswerDeadline(watch->stopWaitSeconds);
  if (!end || std::chrono::steady_clock::now() < *end) return false;
  ::shutdown(watch->fd, SHUT_RDWR);
  return true;
}

// The read of an APPEND's answer under a watch: in slices of a second (libetpan's shortest wait;
// a slice that ends with nothing leaves the session as it was), the server asked elsewhere each
// kAppendLookSeconds once the answer wait ran out. A link that breaks ends it at once; a stop
// bounds it (ImapLogonGate::AwaitAnswer).
ssize_t ReadAppendAnswer(mailstream_low* low, void* buffer, size_t count, AppendAnswerWatch& watch) {
  using Clock = std::chrono::steady_clock;
  const auto* self = reinterpret_cast<const EndIsErrorDriver*>(low->driver);
  const auto began = Clock::now();
  const auto longest = began + std::chrono::seconds(watch.longestSeconds);
  auto lookAt = began + std::chrono::seconds(watch.waitSeconds);
  const time_t timeout = mailstream_low_get_timeout(low);
  mailstream_low_set_timeout(low, 1);
  const auto restore = qScopeGuard([&] { mailstream_low_set_timeout(low, timeout); });
  for (;;) {
    const auto slice = Clock::now();
    const ssize_t got = self->original->mailstream_read(low, buffer, count);
    if (got > 0) {
      watch.answering = true;
      return got;
    }
    if (got == 0 || !RanOut(slice, 1)) return -1;  // closed or broken
    const auto now = Clock::now();
    // After a stop the message on its way may still be stored, and its answer says so: waited for
    // briefly, whatever was left of the wait, and nobody else is asked. Then the link is shut, as
    // the stop shut the others.
    if (watch.awaiting && watch.gate->Stopped()) {
      if (StopWaitOver(&watch)) return -1;
      continue;
    }
    if (now < lookAt) continue;
    bool answers = now < longest && watch.answers && *watch.answers;
    if (answers) {
      // The look runs commands of its own on this thread: what they note is not this command's.
      const bool ranOut = t_waitRanOut;
      const std::size_t written = t_written;
      answers = (*watch.answers)();
      t_waitRanOut = ranOut;
      t_written = written;
      // A stop met by that look leaves this wait to the stop's bound (above).
      if (!answers && watch.awaiting && watch.gate->Stopped()) continue;
    }
    if (!answers) {
      t_waitRanOut = true;
      // Ended by the outer limit after a look found the server answering: no silent server.
      watch.outlasted = now >= longest && watch.answeredElsewhere;
      watch.waitedSeconds = int(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count());
      return -1;
    }
    watch.answeredElsewhere = true;
    lookAt = std::min(longest, Clock::now() + std::chrono::seconds(ImapConnection::kAppendLookSeconds));
  }
}

ssize_t ReadEndIsError(mailstream_low* low, void* buffer, size_t count) {
  const auto* self = reinterpret_cast<const EndIsErrorDriver*>(low->driver);
  AppendAnswerWatch* watch = t_appendWatch && t_appendWatch->low == low && !t_appendWatch->answering ? t_appendWatch : nullptr;
  // An APPEND's message handed to the link whole: a stop from now on waits briefly for its answer.
  const bool leftWhole = watch && watch->reads > 0 && t_written >= watch->leftWhole;
  if (leftWhole && watch->gate && !watch->awaiting) watch->awaiting = watch->gate->AwaitAnswer(watch->fd);
  // The wait for the answer starts once the command has left.
  if (!SendQueueLeft(low, leftWhole ? watch : nullptr)) {
    t_waitRanOut = true;
    return -1;
  }
  if (watch) {
    if (leftWhole) return ReadAppendAnswer(low, buffer, count, *watch);
    ++watch->reads;
  }
  const auto began = std::chrono::steady_clock::now();
  const ssize_t got = self->original->mailstream_read(low, buffer, count);
  if (got < 0) NoteRanOut(low, began);
  return got == 0 && count > 0 ? -1 : got;
}

ssize_t WriteNotingWait(mailstream_low* low, const void* buffer, size_t count) {
  const auto* self = reinterpret_cast<const EndIsErrorDriver*>(low->driver);
  const auto began = std::chrono::steady_clock::now();
  const ssize_t sent = self->original->mailstream_write(low, buffer, count);
  if (sent < 0) NoteRanOut(low, began);
  if (sent > 0) t_written += std::size_t(sent);
  return sent;
}

void MakeEndAnError(mailstream* stream) {
  mailstream_low* low = stream ? mailstream_get_low(stream) : nullptr;
  if (!low || low->driver->mailstream_read == &ReadEndIsError) return;
  // One wrapper per kind of driver (plain socket, TLS), made once and kept.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<EndIsErrorDriver>> wrappers;
  std::lock_guard lock(mutex);
  auto it = std::find_if(wrappers.begin(), wrappers.end(), [&](const auto& w) { return w->original == low->driver; });
  if (it == wrappers.end()) {
    auto wrapper = std::make_unique<EndIsErrorDriver>();
    wrapper->driver = *low->driver;
    wrapper->driver.mailstream_read = &ReadEndIsError;
    wrapper->driver.mailstream_write = &WriteNotingWait;
    wrapper->original = low->driver;
    it = wrappers.insert(wrappers.end(), std::move(wrapper));
  }
  low->driver = &(*it)->driver;
}

}  // namespace

namespace {
thread_local bool t_lastLook = false;

// A TCP link to the server, made here rather than by libetpan, whose connect reads the greeting
// in the same call, out of reach of the user's Stop: the link is made in slices that look for a
// stop, and handed over for tracking before anything is read on it. -1 where no address took the
// connection within the wait, or the job was stopped.
int ConnectSocket(const QByteArray& host, std::uint16_t port, int timeoutSeconds, const ImapLogonGate* gate) {
  constexpr int kStopSliceMs = 50;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0) return -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, timeoutSeconds));
  int fd = -1;
  for (const addrinfo* at = found; at; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    int result = ::connect(fd, at->ai_addr, at->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
      while (!(gate && gate->Blocked()) && std::chrono::steady_clock::now() < until) {
        pollfd writable{fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, kStopSliceMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        result = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 ? 0 : -1;
        break;
      }
    }
    if (result == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) break;
    ::close(fd);
    fd = -1;
    if (gate && gate->Blocked()) break;
  }
  ::freeaddrinfo(found);
  return fd;
}
}  // namespace

ImapLastLook::ImapLastLook() : m_outer(!std::exchange(t_lastLook, true)) {}

ImapLastLook::~ImapLastLook() {
  if (m_outer) t_lastLook = false;
}

bool ImapLastLook::Active() { return t_lastLook; }

int ImapLogonGate::BeginLook(LookWait wait) {
  std::lock_guard lock(m_lookMutex);
  wait.since = std::chrono::steady_clock::now();
  m_looks[++m_nextLook] = std::move(wait);
  return m_nextLook;
}

void ImapLogonGate::EndLook(int token) {
  std::lock_guard lock(m_lookMutex);
  m_looks.erase(token);
}

std::optional<ImapLogonGate::LookWait> ImapLogonGate::LongestLook() const {
  std::lock_guard lock(m_lookMutex);
  const auto told = std::chrono::steady_clock::now() - std::chrono::milliseconds(kLookToldAfterMs);
  const LookWait* longest = nullptr;
  for (const auto& [token, wait] : m_looks)
    if (wait.since <= told && (!longest || wait.since < longest->since)) longest = &wait;
  if (!longest) return std::nullopt;
  return *longest;
}

void ImapLogonGate::NoteAlert(const QString& endpoint, const QByteArray& text) {
  const QString words = CutAtWord(QString::fromUtf8(text).trimmed(), kAlertChars);
  if (words.isEmpty()) return;
  std::lock_guard lock(m_alertMutex);
  int kept = 0;
  for (const auto& [where, said] : m_alerts) {
    if (where != endpoint) continue;
    if (said == words) return;
    ++kept;
  }
  if (kept < kAlertsKept) m_alerts.emplace_back(endpoint, words);
}

std::vector<std::pair<QString, QString>> ImapLogonGate::TakeAlerts() {
  std::lock_guard lock(m_alertMutex);
  return std::exchange(m_alerts, {});
}

void ImapLogonGate::Stop(bool stopped) {
  {
    std::lock_guard lock(m_mutex);
    if (stopped && !m_stopped) {
      ++m_stops;
      m_stoppedAt = std::chrono::steady_clock::now();
    }
    m_stopped = stopped;
    // A read or a send-queue watch waiting on a shut link returns at once.
    if (stopped)
      for (int fd : m_tracked)
        if (!m_awaitingAnswer.count(fd)) ::shutdown(fd, SHUT_RDWR);
  }
  m_turn.notify_all();
}

bool ImapLogonGate::Track(int fd) {
  if (fd < 0 || t_lastLook) return false;
  std::lock_guard lock(m_mutex);
  m_tracked.insert(fd);
  if (m_stopped) ::shutdown(fd, SHUT_RDWR);
  return true;
}

void ImapLogonGate::Untrack(int fd) {
  std::lock_guard lock(m_mutex);
  m_tracked.erase(fd);
  m_awaitingAnswer.erase(fd);
}

bool ImapLogonGate::AwaitAnswer(int fd) {
  std::lock_guard lock(m_mutex);
  if (m_stopped || !m_tracked.count(fd)) return false;
  m_awaitingAnswer.insert(fd);
  return true;
}

void ImapLogonGate::EndAwaitAnswer(int fd) {
  std::lock_guard lock(m_mutex);
  m_awaitingAnswer.erase(fd);
  if (m_stopped && m_tracked.count(fd)) ::shutdown(fd, SHUT_RDWR);
}

std::optional<std::chrono::steady_clock::time_point> ImapLogonGate::StopAnswerDeadline(int waitSeconds) const {
  std::lock_guard lock(const_cast<std::mutex&>(m_mutex));
  if (!m_stopped) return std::nullopt;
  return m_stoppedAt + std::chrono::seconds(waitSeconds);
}

QString TrustedCaFile() { return AppSettings().GetProfileString(QStringLiteral("MailServer"), QStringLiteral("CaFile")).trimmed(); }

QByteArray ImapLogonGate::Credential(const ImapAccount& account) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const QString& part : {account.Endpoint(), account.login, account.actFor, account.password}) {
    hash.addData(part.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
  }
  return hash.result();
}

bool ImapLogonGate::Enter(const ImapAccount& account, MapiFailure* refusal, bool despiteSilence) {
  const QByteArray credential = Credential(account);
  std::unique_lock lock(m_mutex);
  const auto silent = [&] {
    const auto it = m_silent.find(account.Endpoint());
    return !despiteSilence && it != m_silent.end() && it->second.gaveUp ? &*it->second.gaveUp : nullptr;
  };
  m_turn.wait(lock, [&] { return !m_busy || m_refused.count(credential) != 0 || silent(); });
  if (const auto it = m_refused.find(credential); it != m_refused.end()) {
    if (refusal) *refusal = it->second;
    return false;
  }
  if (const MapiFailure* gaveUp = silent()) {
    if (refusal) *refusal = *gaveUp;
    return false;
  }
  m_busy = true;
  return true;
}

bool ImapLogonGate::Leave(const ImapAccount& account, const MapiFailure* failed) {
  const bool password = account.accessToken.isEmpty() && !account.accessTokenSource && !account.kerberos;
  // A logon turned away for now comes as a link failure (see ImapConnection::TurnedAwayForNow).
  const bool refused = password && failed && failed->code == MapiCode::LogonFailed;
  {
    std::lock_guard lock(m_mutex);
    m_busy = false;
    if (refused) m_refused.emplace(Credential(account), *failed);
  }
  m_turn.notify_all();
  return refused;
}

void ImapLogonGate::NoteWait(const ImapAccount& account, bool ranOut, bool appendWait, bool greetingWait) {
  std::lock_guard lock(m_mutex);
  Silent& silent = m_silent[account.Endpoint()];
  const auto now = std::chrono::steady_clock::now();
  if (!ranOut) {
    silent.waits = 0;
    silent.answered = now;
    silent.gaveUp.reset();
    return;
  }
  if (silent.gaveUp) return;
  // The wait just ran out: it began one wait ago.
  const auto began = now - std::chrono::seconds(account.timeoutSeconds);
  if (silent.waits > 0 && began < silent.counted) return;
  if (began < silent.answered) return;
  // A late APPEND answer may begin a run, never lengthen one: a server that stores each message
  // before it answers may answer every other command at once, and with several connections a
  // writer's APPEND may go out before another writer's look-up was answered.
  if (appendWait && silent.waits > 0) return;
  if (greetingWait && silent.waits == 0) return;
  silent.counted = now;
  ++silent.waits;
  if (silent.waits < kSilentWaits) return;
  // The text names the waits used: each of them, and how many ran out one after the other.
  silent.gaveUp = MapiFailure{MapiCode::Timeout, QStringLiteral("The mail server %1 accepted the connection but did not answer "
                                                                "within %2 seconds, %3 times in a row.")
                                                     .arg(account.Endpoint(), QString::number(account.timeoutSeconds),
                                                          QString::number(kSilentWaits))};
  m_turn.notify_all();
}

void ImapLogonGate::GiveUpUngreeted(const ImapAccount& account, const MapiFailure& why,
                                    std::chrono::steady_clock::time_point since) {
  std::lock_guard lock(m_mutex);
  Silent& silent = m_silent[account.Endpoint()];
  if (silent.gaveUp || silent.answered > since) return;
  silent.gaveUp = why;
  m_turn.notify_all();
}

QString ImapLogonGate::AccountKey(const ImapAccount& account) {
  return account.Endpoint() + QLatin1Char('/') + (account.actFor.isEmpty() ? account.login : account.actFor).toLower();
}

int ImapLogonGate::JoinAccount(const ImapAccount& account, IdleTaker takeIdle) {
  auto member = std::make_shared<Member>();
  member->takeIdle = std::move(takeIdle);
  std::lock_guard lock(m_mutex);
  const int id = ++m_nextMember;
  m_accounts[AccountKey(account)].members.emplace(id, std::move(member));
  return id;
}

void ImapLogonGate::LeaveAccount(const ImapAccount& account, int member) {
  std::shared_ptr<Member> left;
  {
    std::lock_guard lock(m_mutex);
    auto& places = m_accounts[AccountKey(account)];
    if (const auto it = places.members.find(member); it != places.members.end()) {
      left = it->second;
      places.members.erase(it);
    }
  }
  if (!left) return;
  // A store taking this one's idle connection right now finishes before the store goes.
  std::lock_guard lock(left->mutex);
  left->takeIdle = nullptr;
}

namespace {
std::atomic<std::int64_t> g_boundRiseAfterMs{0};
}  // namespace

void ImapLogonGate::SetBoundRiseAfter(std::chrono::milliseconds after) { g_boundRiseAfterMs = after.count(); }

bool ImapLogonGate::TakePlace(const ImapAccount& account) {
  std::lock_guard lock(m_mutex);
  auto& places = m_accounts[AccountKey(account)];
  if (places.open >= places.bound) {
    // A bound lowered at a LIMIT tries one connection more now and then: the user's other
    // clients may have let their places go. A LIMIT takes it back, failing nothing.
    const auto now = std::chrono::steady_clock::now();
    const std::int64_t riseMs = g_boundRiseAfterMs.load() > 0 ? g_boundRiseAfterMs.load() : kBoundRiseSeconds * 1000;
    if (places.bound >= kAccountConnections || now - places.moved < std::chrono::milliseconds(riseMs)) return false;
    ++places.bound;
    places.moved = now;
  }
  ++places.open;
  return true;
}

void ImapLogonGate::FreePlace(const QString& accountKey) {
  std::lock_guard lock(m_mutex);
  auto& places = m_accounts[accountKey];
  places.open = std::max(0, places.open - 1);
}

bool ImapLogonGate::LowerBound(const ImapAccount& account) {
  std::lock_guard lock(m_mutex);
  auto& places = m_accounts[AccountKey(account)];
  // Met while the account held none, the places were the user's other clients': they are
  // waited for, and say nothing of how many this job may hold once they are let go.
  if (places.open > 0) {
    places.bound = std::min(places.bound, places.open);
    places.moved = std::chrono::steady_clock::now();
  }
  return places.open > 0;
}

int ImapLogonGate::TurnedAway(const ImapAccount& account) {
  std::lock_guard lock(m_mutex);
  return ++m_accounts[AccountKey(account)].turnedAway;
}

void ImapLogonGate::EndTurnedAway(const ImapAccount& account) {
  std::lock_guard lock(m_mutex);
  m_accounts[AccountKey(account)].turnedAway = 0;
}

bool ImapLogonGate::ReclaimIdle(const ImapAccount& account, int member) {
  std::vector<std::shared_ptr<Member>> others;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, other] : m_accounts[AccountKey(account)].members)
      if (id != member) others.push_back(other);
  }
  // No lock of the gate is held while a store's is taken, nor the caller's store's: a store
  // waiting for a place holds none of its own here.
  for (const auto& other : others) {
    std::unique_ptr<ImapConnection> idle;
    {
      std::lock_guard lock(other->mutex);
      if (other->takeIdle) idle = other->takeIdle();
    }
    if (!idle) continue;
    idle.reset();  // says goodbye and gives the place back
    return true;
  }
  return false;
}

std::optional<MapiFailure> ImapLogonGate::Silence(const ImapAccount& account) {
  std::lock_guard lock(m_mutex);
  const auto it = m_silent.find(account.Endpoint());
  return it == m_silent.end() ? std::nullopt : it->second.gaveUp;
}

bool ImapLogonGate::Doubts(const ImapAccount& account) {
  std::lock_guard lock(m_mutex);
  const auto it = m_silent.find(account.Endpoint());
  return it != m_silent.end() && it->second.waits > 0 && !it->second.gaveUp;
}

bool ImapAccount::IsLoopback() const {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QByteArray text = host.toLatin1();
  in_addr v4{};
  if (inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

ImapConnection::ImapConnection() = default;

ImapConnection::~ImapConnection() {
  // The account's place is free once the link is closed.
  const auto freePlace = qScopeGuard([this] {
    if (m_placeGate) m_placeGate->FreePlace(m_placeKey);
  });
  Logout();
  if (m_gate) m_gate->Untrack(m_trackedFd);
  if (!m_imap) return;
  // libetpan's own teardown says LOGOUT on a stream it still holds and waits for the answer: on
  // a link that died the command would go into whatever the server is still reading (the rest of
  // an APPEND's body), and on a silent server it would wait. The goodbye was said above where the
  // link is sound; the stream is closed here without another.
  if (m_imap->imap_stream) {
    // A link given up on (its wait ran out, it broke, or it was abandoned) may still hold the
    // unsent rest of a command, an APPEND's body above all: a graceful close would deliver it
    // whenever the server reads again, and a late body is a second copy. It is reset instead, so
    // that the kernel discards what it holds.
    mailstream_low* low = mailstream_get_low(m_imap->imap_stream);
    const int fd = !m_healthy && low ? mailstream_low_get_fd(low) : -1;
    if (fd >= 0) {
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    mailstream_close(m_imap->imap_stream);
    m_imap->imap_stream = nullptr;
  }
  mailimap_free(m_imap);
}

void ImapConnection::KeepAlert() {
  mailimap_response_info* info = m_imap ? m_imap->imap_response_info : nullptr;
  if (!info || !info->rsp_alert) return;
  if (m_alertGate) m_alertGate->NoteAlert(m_endpoint, QByteArray(info->rsp_alert));
  free(info->rsp_alert);
  info->rsp_alert = nullptr;
}

bool ImapConnection::Check(int result, const QString& what, MapiFailure* failure) {
  const bool ranOut = std::exchange(t_waitRanOut, false);
  // Every command's answer is checked here, the greeting's too: its [ALERT] is the user's to see.
  KeepAlert();
  m_folderGone = m_refusedWithoutCode = false;
  if (result == MAILIMAP_NO_ERROR || result == MAILIMAP_NO_ERROR_AUTHENTICATED ||
      result == MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
    return true;
  const QByteArray response = ResponseText(m_imap);
  // The answer's response code ("[OVERQUOTA]", "[CANNOT]", "[UNAVAILABLE]") says what the refusal
  // is; libetpan keeps it apart from the words, which are the server's own and may say anything.
  const QByteArray responseCode = IsLinkFailure(result) ? QByteArray() : ResponseCode(m_imap);
  MapiCode code = MapiCode::NoAccess;
  // A link whose wait ran out may still carry the late answer: it is never used again, whatever
  // libetpan made of the failure (another command would read that answer for its own).
  if (ranOut) m_healthy = false;
  if (IsLinkFailure(result)) {
    m_healthy = false;
    m_timedOut = ranOut;
    code = MapiCode::NetworkError;
  } else if (responseCode == "OVERQUOTA" || (responseCode.isEmpty() && response.contains("Quota exceeded"))) {
    code = MapiCode::StoreFull;
  } else if (result == MAILIMAP_ERROR_LOGIN) {
    code = MapiCode::LogonFailed;
  } else if (responseCode == "NONEXISTENT" || responseCode == "TRYCREATE" ||
             (responseCode.isEmpty() && response.contains("doesn't exist"))) {
    code = MapiCode::NotFound;
  } else if (responseCode == "ALREADYEXISTS") {
    code = MapiCode::Collision;
  }
  // The server's session may hold a folder deleted and made again under its name as the deleted
  // one (Dovecot keeps its index open): it answers for it with TRYCREATE or SERVERBUG, as it will
  // again, while a new session sees the folder as it is.
  m_folderGone = responseCode == "TRYCREATE";
  m_refusedWithoutCode = !IsLinkFailure(result) && responseCode.isEmpty();
  if (m_folderGone || responseCode == "SERVERBUG") m_stale = true;
  if (failure) {
    QString detail = QStringLiteral("%1 on %2").arg(what, m_endpoint);
    QString words = QString::fromUtf8(response);
    // The row's sentence is chosen by the code (exchange/StoreFailureText), which goes first.
    if (!responseCode.isEmpty()) words = QStringLiteral("[%1] ").arg(QString::fromLatin1(responseCode)) + words;
    if (!words.isEmpty()) detail += QStringLiteral(": ") + words;
    *failure = {code, detail};
  }
  return false;
}

bool ImapConnection::Run(const ImapCommandLine& line, const QString& what, MapiFailure* failure) {
  if (!line.Refusal().isEmpty()) {
    if (failure) *failure = {MapiCode::InvalidParameter, QStringLiteral("%1 on %2: %3").arg(what, m_endpoint, line.Refusal())};
    return false;
  }
  return Check(line.Send(m_imap), what, failure);
}

int ImapConnection::Login(const QByteArray& user, const QByteArray& password, MapiFailure* refused) {
  if (m_imap->imap_state != MAILIMAP_STATE_NON_AUTHENTICATED) return MAILIMAP_ERROR_BAD_STATE;
  ImapCommandLine line("LOGIN");
  line.Argument(user, QStringLiteral("the login name")).Secret(password, QStringLiteral("the password"));
  if (!line.Refusal().isEmpty()) {
    *refused = {MapiCode::InvalidParameter, QStringLiteral("login on %1: %2").arg(m_endpoint, line.Refusal())};
    return MAILIMAP_ERROR_LOGIN;
  }
  const int result = line.Send(m_imap);
  if (result == MAILIMAP_NO_ERROR) m_imap->imap_state = MAILIMAP_STATE_AUTHENTICATED;
  return result == MAILIMAP_ERROR_PROTOCOL ? MAILIMAP_ERROR_LOGIN : result;
}

bool ImapConnection::OpenMailbox(const QByteArray& mailbox, bool readOnly, MapiFailure* failure) {
  const QByteArray command = readOnly ? "EXAMINE" : "SELECT";
  // What libetpan's own SELECT does around the command: the mailbox's news go to a fresh
  // selection, and a refusal leaves none selected.
  if (m_imap->imap_selection_info) mailimap_selection_info_free(m_imap->imap_selection_info);
  m_imap->imap_selection_info = mailimap_selection_info_new();
  const bool ok = Run(ImapCommandLine(command).Argument(mailbox, QStringLiteral("the folder name")), QString::fromLatin1(command),
                      failure);
  if (!ok) {
    mailimap_selection_info_free(m_imap->imap_selection_info);
    m_imap->imap_selection_info = nullptr;
  }
  m_imap->imap_state = ok ? MAILIMAP_STATE_SELECTED : MAILIMAP_STATE_AUTHENTICATED;
  return ok;
}

bool ImapConnection::Open(const ImapAccount& account, MapiFailure* failure) {
  // A write to a link the server has cut must fail the command, not end the process.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  m_endpoint = account.Endpoint();
  // A name from a directory or a file decides whom the server logs on: checked before any byte.
  for (const auto& [name, what] : {std::pair{account.login, QStringLiteral("the login name")},
                                   std::pair{account.actFor, QStringLiteral("the mailbox to act for")}}) {
    const QString problem = ImapLoginNameProblem(name, what);
    if (problem.isEmpty()) continue;
    if (failure) *failure = {MapiCode::InvalidParameter, QStringLiteral("logon to %1: %2").arg(m_endpoint, problem)};
    return false;
  }
  if (account.logonGate && account.logonGate->Blocked()) {
    if (failure) *failure = {MapiCode::UserCancel, QStringLiteral("logon to %1: the process was stopped").arg(m_endpoint)};
    return false;
  }
  m_imap = mailimap_new(0, nullptr);
  if (!m_imap) {
    if (failure) *failure = {MapiCode::NetworkError, QStringLiteral("out of memory")};
    return false;
  }
  // libetpan keeps a greeting's [ALERT] only where the session has a place for answers already.
  m_imap->imap_response_info = mailimap_response_info_new();
  m_alertGate = account.logonGate;
  // A last look-up after a stop waits briefly, also in the checks the stopped job makes as it
  // closes: the user is waiting for the job to end.
  const int wait = ImapLastLook::Active() ? ImapLastLook::WaitSeconds(account.timeoutSeconds) : account.timeoutSeconds;
  mailimap_set_timeout(m_imap, wait);
  m_healthy = true;
  t_waitRanOut = false;
  const QByteArray host = account.host.toUtf8();
  // Only loopback may carry a password without TLS: imaps is TLS from the first byte, imap
  // elsewhere turns to TLS with STARTTLS before anything else is said.
  const bool startTls = !account.implicitTls && !account.IsLoopback();
  const bool tls = account.implicitTls || startTls;
  std::chrono::steady_clock::time_point taken{};  // when the server took the connection
  int connected = MAILIMAP_ERROR_CONNECTION_REFUSED;
  if (const int fd = ConnectSocket(host, account.port, account.timeoutSeconds, account.logonGate.get()); fd >= 0) {
    taken = std::chrono::steady_clock::now();
    // Tracked before the greeting is waited for: a stop ends that wait, and TLS's handshake, at once.
    if (account.logonGate && account.logonGate->Track(fd)) {
      m_trackedFd = fd;
      m_gate = account.logonGate;
    }
    const int told = m_greetingTry > 0 && account.logonGate
                         ? account.logonGate->BeginLook({QString(), wait, m_greetingTry, m_greetingTries, {}, true})
                         : 0;
    const auto untell = qScopeGuard([&] {
      if (told) account.logonGate->EndLook(told);
    });
    mailstream* stream = account.implicitTls ? mailstream_ssl_open_timeout(fd, m_imap->imap_timeout)
                                             : mailstream_socket_open_timeout(fd, m_imap->imap_timeout);
    if (stream) {
      // The session keeps the stream, greeted or not; the destructor closes it after untracking.
      connected = mailimap_connect(m_imap, stream);
    } else {
      connected = account.implicitTls ? MAILIMAP_ERROR_SSL : MAILIMAP_ERROR_STREAM;
      if (m_gate) m_gate->Untrack(std::exchange(m_trackedFd, -1));
      m_gate.reset();
      ::close(fd);
    }
  }
  // The greeting is read before the stream is ours to watch: a server that took the connection
  // and said nothing is known by the time it took.
  if (connected != MAILIMAP_ERROR_CONNECTION_REFUSED && RanOut(taken, wait)) t_waitRanOut = true;
  if (!Check(connected, QStringLiteral("connect"), failure)) {
    if (failure) failure->code = MapiCode::NetworkError;
    // The link was made: told as the wait for the server's first words, not as a connection
    // that could not be made.
    if (failure && m_timedOut)
      failure->detail = QStringLiteral("the mail server at %1 accepted the connection but did not %2 within %3 seconds")
                            .arg(m_endpoint,
                                 account.implicitTls && !m_imap->imap_stream ? QStringLiteral("begin TLS")
                                                                             : QStringLiteral("greet"),
                                 QString::number(wait));
    m_healthy = false;
    return false;
  }
  m_greeted = true;
  MakeEndAnError(m_imap->imap_stream);
  if (startTls) {
    const bool offersTls = OffersCapability(m_imap, "STARTTLS");
    KeepAlert();
    if (!offersTls) {
      if (std::exchange(t_waitRanOut, false)) {
        // No answer to CAPABILITY is no refusal of STARTTLS.
        m_timedOut = true;
        m_healthy = false;
        if (failure) *failure = {MapiCode::NetworkError, QStringLiteral("CAPABILITY on %1: no answer").arg(m_endpoint)};
        return false;
      }
      if (failure)
        *failure = {MapiCode::NetworkError,
                    QStringLiteral("the mail server %1 does not offer STARTTLS, so the password would cross the network "
                                   "unprotected: it was not sent. Name the server as imaps://%2 (TLS from the start, "
                                   "port 993) if it offers that.")
                        .arg(m_endpoint, account.host)};
      m_healthy = false;
      return false;
    }
    const int started = mailimap_socket_starttls(m_imap);
    if (!Check(started, QStringLiteral("STARTTLS"), failure)) {
      if (failure) {
        // Said as what happened and what to do; a refusal keeps the server's own words.
        const QString answer = QString::fromUtf8(ResponseText(m_imap)).trimmed();
        const QString what =
            IsLinkFailure(started)
                ? QStringLiteral("the mail server %1 did not begin TLS (STARTTLS): the connection broke off or the "
                                 "secure handshake failed")
                      .arg(m_endpoint)
                : QStringLiteral("the mail server %1 refused to begin TLS (STARTTLS)%2")
                      .arg(m_endpoint, answer.isEmpty() ? QString() : QStringLiteral(" (") + answer + QLatin1Char(')'));
        *failure = {MapiCode::NetworkError,
                    what + QStringLiteral(". The password was not sent. Check that port %1 is the server's STARTTLS port "
                                          "(usually 143), or name the server as imaps://%2 if it takes TLS from the start "
                                          "(port 993).")
                               .arg(account.port)
                               .arg(account.host)};
      }
      m_healthy = false;
      return false;
    }
    MakeEndAnError(m_imap->imap_stream);
  }
  if (tls) {
    if (const QString old = TlsVersionProblem(m_imap->imap_stream, m_endpoint); !old.isEmpty()) {
      if (failure) *failure = {MapiCode::NetworkError, old};
      m_healthy = false;
      return false;
    }
    const QString problem = ServerCertificateProblem(m_imap->imap_stream, host);
    if (!problem.isEmpty()) {
      if (failure)
        *failure = {MapiCode::NetworkError,
                    QStringLiteral("the certificate of %1 is not trusted: %2. The password was not sent. If the server "
                                   "is one you know (your organisation's own authority issued its certificate), name "
                                   "that authority's certificate (a PEM file) in the setting %3 of %4.")
                        .arg(m_endpoint, problem, QStringLiteral("MailServer/CaFile"), AppSettings().FileName())};
      m_healthy = false;
      return false;
    }
    // What the server offered before TLS is asked again under it.
    if (startTls) {
      mailimap_capability_data* capabilities = nullptr;
      if (mailimap_capability(m_imap, &capabilities) == MAILIMAP_NO_ERROR) mailimap_capability_data_free(capabilities);
      KeepAlert();
    }
  }
  if (account.kerberos) return AuthenticateKerberos(account, host, failure);
  if (!account.accessToken.isEmpty() || account.accessTokenSource) return AuthenticateWithToken(account, failure);
  const QString user = account.actFor.isEmpty() ? account.login : account.actFor + QLatin1Char('*') + account.login;
  MapiFailure refused{};
  const int logged = Login(user.toUtf8(), account.password.toUtf8(), &refused);
  if (!refused.detail.isEmpty()) {
    if (failure) *failure = refused;
    return false;
  }
  if (!Check(logged, QStringLiteral("login"), failure)) {
    if (TurnedAwayForNow(QStringLiteral("LOGIN"), failure)) return false;
    if (failure && failure->code == MapiCode::NetworkError) {
      // No answer came: libetpan's last one is the greeting, which is no reason.
      failure->detail = m_timedOut ? QStringLiteral("the mail server %1 did not answer the logon within %2 seconds")
                                         .arg(m_endpoint, QString::number(wait))
                                   : QStringLiteral("the link to %1 ").arg(m_endpoint) + QLatin1String(kBrokeOffAtLogon);
    } else if (failure) {
      // Said in words a user acts on, with the server's own answer behind them. A login acting
      // for a mailbox is named as the user typed it, never in the server's "mailbox*admin" form.
      const QString answer = QString::fromUtf8(ResponseText(m_imap)).trimmed();
      const QString actingFor = account.actFor.isEmpty()
                                    ? QString()
                                    : QStringLiteral(", acting for the mailbox of \"%1\"").arg(account.actFor);
      *failure = {MapiCode::LogonFailed,
                  QStringLiteral("the mail server %1 refused the user name or password of \"%2\"%3%4")
                      .arg(m_endpoint, account.login, actingFor,
                           answer.isEmpty() ? QString() : QStringLiteral(" (") + answer + QLatin1Char(')'))};
    }
    return false;
  }
  return true;
}

bool ImapConnection::RefusedForNow() const { return m_healthy && IsPassingLogonCode(ResponseCode(m_imap)); }

bool ImapConnection::TurnedAwayForNow(const QString& command, MapiFailure* failure) {
  const QByteArray code = ResponseCode(m_imap);
  if (!m_healthy || !IsPassingLogonCode(code)) return false;
  // Not a refusal of the credential: the logon is tried again, as after a dropped connection.
  m_turnedAway = code;
  m_healthy = false;
  if (failure)
    *failure = {MapiCode::NetworkError, QStringLiteral("%1 on %2: [%3] %4")
                                            .arg(command, m_endpoint, QString::fromLatin1(code),
                                                 QString::fromUtf8(ResponseText(m_imap)).trimmed())};
  return true;
}

bool ImapConnection::OffersMechanism(const char* name) {
  if (m_imap->imap_connection_info && m_imap->imap_connection_info->imap_capability)
    return mailimap_has_authentication(m_imap, name) != 0;
  // The greeting named no capabilities: asked for.
  mailimap_capability_data* capabilities = nullptr;
  const int asked = mailimap_capability(m_imap, &capabilities);
  KeepAlert();
  if (asked != MAILIMAP_NO_ERROR || !capabilities) return false;
  bool offered = false;
  for (clistiter* it = clist_begin(capabilities->cap_list); it && !offered; it = clist_next(it)) {
    const auto* capability = static_cast<struct mailimap_capability*>(clist_content(it));
    offered = capability->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE && capability->cap_data.cap_auth_type &&
              qstricmp(capability->cap_data.cap_auth_type, name) == 0;
  }
  mailimap_capability_data_free(capabilities);
  return offered;
}

// SASL OAUTHBEARER (RFC 7628) with the initial response; libetpan knows only XOAUTH2, so the
// command goes out on the session's stream and libetpan's parser reads the answer. A refusal
// comes as a challenge holding the server's error, which the client acknowledges with a single
// 0x01 before the server ends the exchange with NO.
int ImapConnection::AuthenticateOAuthBearer(const QByteArray& user, const QByteArray& token, const ImapAccount& account) {
  if (m_imap->imap_state != MAILIMAP_STATE_NON_AUTHENTICATED) return MAILIMAP_ERROR_BAD_STATE;
  QByteArray name = user;
  name.replace('=', "=3D").replace(',', "=2C");
  QByteArray response = "n,a=" + name + ",\x01host=" + account.host.toUtf8() + "\x01port=" + QByteArray::number(account.port) +
                        "\x01" "auth=Bearer " + token + "\x01\x01";
  QByteArray command = "AUTHENTICATE OAUTHBEARER " + response.toBase64() + "\r\n";
  response.fill('\0');
  // Kept out of libetpan's logging, as its own logins are.
  mailstream_set_privacy(m_imap->imap_stream, 0);
  int result = mailimap_send_current_tag(m_imap);
  if (result == MAILIMAP_NO_ERROR &&
      (mailstream_write(m_imap->imap_stream, command.constData(), static_cast<size_t>(command.size())) != command.size() ||
       mailstream_flush(m_imap->imap_stream) == -1))
    result = MAILIMAP_ERROR_STREAM;
  mailstream_set_privacy(m_imap->imap_stream, 1);
  command.fill('\0');
  if (result != MAILIMAP_NO_ERROR) return result;
  if (!mailimap_read_line(m_imap)) return MAILIMAP_ERROR_STREAM;
  const MMAPString* line = m_imap->imap_stream_buffer;
  if (line && line->len > 0 && line->str[0] == '+') {
    static const char kAcknowledge[] = "AQ==\r\n";  // base64 of 0x01
    if (mailstream_write(m_imap->imap_stream, kAcknowledge, sizeof kAcknowledge - 1) != sizeof kAcknowledge - 1 ||
        mailstream_flush(m_imap->imap_stream) == -1)
      return MAILIMAP_ERROR_STREAM;
  }
  mailimap_response* answer = nullptr;
  result = mailimap_parse_response(m_imap, &answer);
  if (result != MAILIMAP_NO_ERROR) return result;
  const mailimap_response_done* done = answer->rsp_resp_done;
  const bool ok = done && done->rsp_type == MAILIMAP_RESP_DONE_TYPE_TAGGED && done->rsp_data.rsp_tagged &&
                  done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type == MAILIMAP_RESP_COND_STATE_OK;
  mailimap_response_free(answer);
  if (!ok) return MAILIMAP_ERROR_LOGIN;
  m_imap->imap_state = MAILIMAP_STATE_AUTHENTICATED;
  return MAILIMAP_NO_ERROR;
}

bool ImapConnection::AuthenticateWithToken(const ImapAccount& account, MapiFailure* failure) {
  // The token names the mailbox it was given for: the login is that mailbox's address.
  const QByteArray user = (account.actFor.isEmpty() ? account.login : account.actFor).toUtf8();
  const auto noToken = [&](const QString& why) {
    if (failure)
      *failure = {MapiCode::LogonFailed,
                  QStringLiteral("no token to log on to the mailbox \"%1\" on %2: %3").arg(QString::fromUtf8(user), m_endpoint, why)};
    return false;
  };
  QByteArray token = account.accessToken;
  if (account.accessTokenSource) {
    QString why;
    token = account.accessTokenSource->Token(&why);
    if (token.isEmpty()) return noToken(why);
  }
  // The standard mechanism where the server offers it, else the one Exchange Online offers.
  const bool bearer = OffersMechanism("OAUTHBEARER");
  const QString command = bearer ? QStringLiteral("AUTHENTICATE OAUTHBEARER") : QStringLiteral("AUTHENTICATE XOAUTH2");
  const auto logOn = [&] {
    return bearer ? AuthenticateOAuthBearer(user, token, account) : mailimap_oauth2_authenticate(m_imap, user.constData(), token.constData());
  };
  // The token source says what a refusal means, and gives a new token where the server stopped
  // taking one it took before (at most twice a logon: a renewed token may itself be renewed once
  // another connection's logon took it).
  auto refusal = ImapAccount::TokenSource::Refusal::kMailbox;
  for (int renewals = 0;; ++renewals) {
    MapiFailure failed{};
    if (Check(logOn(), command, &failed)) {
      if (account.accessTokenSource) account.accessTokenSource->Taken(account, token);
      return true;
    }
    if (TurnedAwayForNow(QStringLiteral("AUTHENTICATE"), failure)) return false;
    if (failed.code == MapiCode::NetworkError) {
      if (failure) *failure = failed;
      return false;
    }
    if (!account.accessTokenSource || renewals == 2) break;
    QByteArray renewed;
    QString why;
    refusal = account.accessTokenSource->Refused(account, token, &renewed, &why);
    if (refusal != ImapAccount::TokenSource::Refusal::kRenewed) break;
    if (renewed.isEmpty()) return noToken(why);
    token = renewed;
    refusal = ImapAccount::TokenSource::Refusal::kMailbox;
  }
  if (failure) {
    const QString answer = QString::fromUtf8(ResponseText(m_imap)).trimmed();
    const QString said = answer.isEmpty() ? QString() : QStringLiteral(" (") + answer + QLatin1Char(')');
    if (refusal == ImapAccount::TokenSource::Refusal::kSignIn)
      *failure = {MapiCode::LogonFailed, QStringLiteral("the mail server %1 %2: it took one before, and refused a new one for "
                                                        "the mailbox \"%3\" too (the sign-in was revoked, or its access "
                                                        "withdrawn)%4")
                                             .arg(m_endpoint, QLatin1String(o365::kSignInTokensRefused),
                                                  QString::fromUtf8(user), said)};
    else
      // Exchange Online opens a mailbox for a token only when the mailbox is the signed-in user's
      // own or the token's holder (the tenant's application) was given full access to it.
      *failure = {MapiCode::LogonFailed,
                  QStringLiteral("the mail server %1 refused the sign-in's token for the mailbox \"%2\": a token opens only "
                                 "the signed-in user's own mailbox or a mailbox the tenant's administrator gave the "
                                 "application full access to%3")
                      .arg(m_endpoint, QString::fromUtf8(user), said)};
  }
  return false;
}

bool ImapConnection::AuthenticateKerberos(const ImapAccount& account, const QByteArray& host, MapiFailure* failure) {
  // The ticket names the user; a mailbox acted for is the authorization identity.
  const QByteArray actFor = account.actFor.toUtf8();
  const int result = mailimap_authenticate(m_imap, "GSSAPI", host.constData(), nullptr, nullptr, actFor.constData(), "", "", nullptr);
  if (Check(result, QStringLiteral("AUTHENTICATE GSSAPI"), failure)) return true;
  if (TurnedAwayForNow(QStringLiteral("AUTHENTICATE"), failure)) return false;
  if (failure && failure->code != MapiCode::NetworkError) {
    // The server says little when the client side gave up: the Kerberos library says why.
    const QString why = KerberosContextError(QStringLiteral("imap"), account.host);
    *failure = {MapiCode::LogonFailed, why.isEmpty() ? failure->detail
                                                     : QStringLiteral("AUTHENTICATE GSSAPI on %1: %2").arg(m_endpoint, why)};
  }
  return false;
}

std::optional<std::vector<ImapListEntry>> ImapConnection::List(const QByteArray& reference, const QByteArray& pattern,
                                                                MapiFailure* failure) {
  if (!Run(ImapCommandLine("LIST").Argument(reference, QStringLiteral("the folder reference")).Argument(pattern, QStringLiteral("the folder name")),
           QStringLiteral("LIST"), failure))
    return std::nullopt;
  clist* result = std::exchange(m_imap->imap_response_info->rsp_mailbox_list, nullptr);
  if (!result) return std::vector<ImapListEntry>();
  std::vector<ImapListEntry> entries;
  for (clistiter* it = clist_begin(result); it; it = clist_next(it)) {
    auto* mb = static_cast<mailimap_mailbox_list*>(clist_content(it));
    ImapListEntry entry;
    entry.name = mb->mb_name;
    entry.delimiter = QLatin1Char(mb->mb_delimiter ? mb->mb_delimiter : '.');
    if (mb->mb_flag) {
      if (mb->mb_flag->mbf_type == MAILIMAP_MBX_LIST_SFLAG_NOSELECT) entry.noSelect = true;
      for (clistiter* f = mb->mb_flag->mbf_oflags ? clist_begin(mb->mb_flag->mbf_oflags) : nullptr; f; f = clist_next(f)) {
        auto* flag = static_cast<mailimap_mbx_list_oflag*>(clist_content(f));
        if (flag->of_type != MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT || !flag->of_flag_ext) continue;
        if (qstricmp(flag->of_flag_ext, "HasChildren") == 0) entry.hasChildren = true;
        for (const char* use : {"Sent", "Trash", "Drafts", "Junk"})
          if (qstricmp(flag->of_flag_ext, use) == 0) entry.specialUse = use;
      }
    }
    entries.push_back(entry);
  }
  mailimap_list_result_free(result);
  return entries;
}

bool ImapConnection::Create(const QByteArray& mailbox, MapiFailure* failure) {
  return Run(ImapCommandLine("CREATE").Argument(mailbox, QStringLiteral("the folder name")), QStringLiteral("CREATE"), failure);
}

bool ImapConnection::Noop(MapiFailure* failure) { return Check(mailimap_noop(m_imap), QStringLiteral("NOOP"), failure); }

bool ImapConnection::Append(const QByteArray& mailbox, const QByteArray& message, bool seen, bool draft,
                            const QDateTime& date, MapiFailure* failure, const ServerAnswers& answers) {
  // libetpan writes the mailbox name itself, quoted: a name a quoted string cannot carry is refused.
  if (NeedsImapLiteral(mailbox) || mailbox.contains('\0')) {
    if (failure)
      *failure = {MapiCode::InvalidParameter,
                  QStringLiteral("APPEND on %1: the folder name holds line breaks, NUL or 8-bit bytes, which this "
                                 "command cannot carry: nothing was sent").arg(m_endpoint)};
    return false;
  }
  mailimap_flag_list* flags = mailimap_flag_list_new_empty();
  if (seen) mailimap_flag_list_add(flags, mailimap_flag_new_seen());
  if (draft) mailimap_flag_list_add(flags, mailimap_flag_new_draft());
  mailimap_date_time* when = nullptr;
  if (date.isValid()) {
    const QDateTime utc = date.toUTC();
    when = mailimap_date_time_new(utc.date().day(), utc.date().month(), utc.date().year(), utc.time().hour(),
                                  utc.time().minute(), utc.time().second(), 0);
  }
  // The message goes after the server's go-ahead: a link that dies before it, or while it is
  // written, leaves the server nothing it could store. Counted only on a stream whose writes are
  // counted; any other is taken as having sent it.
  const mailstream_low* low = m_imap->imap_stream ? mailstream_get_low(m_imap->imap_stream) : nullptr;
  const bool counted = low && low->driver->mailstream_write == &WriteNotingWait;
  const std::size_t before = t_written;
  // The answer is waited for as long as the body may take on a slow uplink.
  mailstream_low* stream = m_imap->imap_stream ? mailstream_get_low(m_imap->imap_stream) : nullptr;
  const time_t configured = stream ? mailstream_low_get_timeout(stream) : 0;
  const int wait = AppendWaitSeconds(int(configured > 0 ? configured : mailstream_network_delay.tv_sec), message.size());
  if (stream) mailstream_low_set_timeout(stream, wait);
  AppendAnswerWatch watch;
  if (answers && counted) {
    watch.low = stream;
    watch.leftWhole = before + std::size_t(message.size());
    watch.waitSeconds = wait;
    watch.longestSeconds = std::max(wait, AppendLongestWaitSeconds(int(configured > 0 ? configured : mailstream_network_delay.tv_sec),
                                                                   message.size()));
    watch.answers = &answers;
    if (m_gate && m_trackedFd >= 0) {
      watch.gate = m_gate.get();
      watch.fd = m_trackedFd;
      watch.stopWaitSeconds = ImapLastLook::WaitSeconds(int(configured > 0 ? configured : mailstream_network_delay.tv_sec));
    }
    t_appendWatch = &watch;
  }
  const auto unwatch = qScopeGuard([&] {
    if (t_appendWatch == &watch) t_appendWatch = nullptr;
    if (watch.awaiting) watch.gate->EndAwaitAnswer(watch.fd);
  });
  const int result = mailimap_append(m_imap, mailbox.constData(), flags, when, message.constData(),
                                     static_cast<size_t>(message.size()));
  if (stream && m_imap->imap_stream && mailstream_get_low(m_imap->imap_stream) == stream)
    mailstream_low_set_timeout(stream, configured);
  m_appendSent = !counted || t_written - before >= std::size_t(message.size());
  m_appendBegun = !counted || t_written > before;
  mailimap_flag_list_free(flags);
  if (when) mailimap_date_time_free(when);
  const bool ranOut = t_waitRanOut;
  if (Check(result, QStringLiteral("APPEND"), failure)) return true;
  // Only a wait after the server's go-ahead waited on the APPEND's own answer; one for the go-ahead
  // is a wait for an answer as any other.
  m_appendRanOut = m_timedOut && m_appendSent;
  m_appendOutlasted = m_appendRanOut && watch.outlasted;
  m_appendWaitedSeconds = std::max(wait, watch.waitedSeconds);
  // The words the session holds are an earlier answer's (the go-ahead's, or another command's):
  // the text says only how long the answer was waited for.
  if (ranOut && failure && m_timedOut)
    failure->detail = QStringLiteral("APPEND on %1: no answer within %2 seconds").arg(m_endpoint, QString::number(m_appendWaitedSeconds));
  return false;
}

std::optional<int> ImapConnection::MessageCount(const QByteArray& mailbox, MapiFailure* failure) {
  if (!Run(ImapCommandLine("STATUS").Argument(mailbox, QStringLiteral("the folder name")).Word("(MESSAGES)"), QStringLiteral("STATUS"),
           failure))
    return std::nullopt;
  mailimap_mailbox_data_status* status = std::exchange(m_imap->imap_response_info->rsp_status, nullptr);
  if (!status) {
    if (failure) *failure = {MapiCode::NetworkError, QStringLiteral("STATUS on %1: the server answered without the count").arg(m_endpoint)};
    return std::nullopt;
  }
  int count = 0;
  for (clistiter* it = clist_begin(status->st_info_list); it; it = clist_next(it)) {
    auto* info = static_cast<mailimap_status_info*>(clist_content(it));
    if (info->st_att == MAILIMAP_STATUS_ATT_MESSAGES) count = static_cast<int>(info->st_value);
  }
  mailimap_mailbox_data_status_free(status);
  return count;
}

std::optional<std::vector<std::pair<std::uint32_t, QByteArray>>> ImapConnection::SearchHeader(
    const QByteArray& mailbox, const QByteArray& header, const QByteArray& value, MapiFailure* failure) {
  if (!OpenMailbox(mailbox, true, failure)) return std::nullopt;
  const ImapCommandLine search = ImapCommandLine("UID SEARCH")
                                     .Word("CHARSET UTF-8 HEADER")
                                     .Argument(header, QStringLiteral("the header name"))
                                     .Argument(value, QStringLiteral("the %1").arg(QString::fromLatin1(header)));
  if (!Run(search, QStringLiteral("UID SEARCH"), failure)) return std::nullopt;
  clist* hits = std::exchange(m_imap->imap_response_info->rsp_search_result, nullptr);
  std::vector<std::pair<std::uint32_t, QByteArray>> found;
  mailimap_set* set = mailimap_set_new_empty();
  bool any = false;
  for (clistiter* it = hits ? clist_begin(hits) : nullptr; it; it = clist_next(it)) {
    mailimap_set_add_single(set, *static_cast<uint32_t*>(clist_content(it)));
    any = true;
  }
  if (hits) mailimap_search_result_free(hits);
  if (!any) {
    mailimap_set_free(set);
    return found;
  }
  auto blocks = FetchHeaderBlocks(set, {header.constData()}, failure);
  if (!blocks) return std::nullopt;
  for (auto& [uid, text] : *blocks) {
    // "Name: value" with folded lines; the value is what follows the colon, unfolded.
    const int colon = text.indexOf(':');
    QByteArray headerValue = colon >= 0 ? text.mid(colon + 1) : QByteArray();
    headerValue.replace("\r\n", "");
    found.emplace_back(uid, headerValue.trimmed());
  }
  return found;
}

std::optional<std::vector<std::pair<std::uint32_t, QByteArray>>> ImapConnection::FetchHeaderBlocks(
    mailimap_set* set, std::initializer_list<const char*> names, MapiFailure* failure) {
  clist* headers = clist_new();
  for (const char* name : names) clist_append(headers, strdup(name));
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(
      type, mailimap_fetch_att_new_body_peek_section(mailimap_section_new_header_fields(mailimap_header_list_new(headers))));
  clist* fetched = nullptr;
  const int result = mailimap_uid_fetch(m_imap, set, type, &fetched);
  mailimap_fetch_type_free(type);
  mailimap_set_free(set);
  if (!Check(result, QStringLiteral("UID FETCH"), failure)) return std::nullopt;
  std::vector<std::pair<std::uint32_t, QByteArray>> blocks;
  for (clistiter* it = clist_begin(fetched); it; it = clist_next(it)) {
    auto* msg = static_cast<mailimap_msg_att*>(clist_content(it));
    std::uint32_t uid = 0;
    QByteArray block;
    for (clistiter* a = clist_begin(msg->att_list); a; a = clist_next(a)) {
      auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
      if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) continue;
      mailimap_msg_att_static* att = item->att_data.att_static;
      if (att->att_type == MAILIMAP_MSG_ATT_UID) uid = att->att_data.att_uid;
      if (att->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && att->att_data.att_body_section->sec_body_part)
        block = QByteArray(att->att_data.att_body_section->sec_body_part,
                           static_cast<int>(att->att_data.att_body_section->sec_length));
    }
    if (uid) blocks.emplace_back(uid, std::move(block));
  }
  mailimap_fetch_list_free(fetched);
  return blocks;
}

std::optional<std::vector<ImapNamespace>> ImapConnection::Namespaces(MapiFailure* failure) {
  mailimap_namespace_data* data = nullptr;
  if (!Check(mailimap_namespace(m_imap, &data), QStringLiteral("NAMESPACE"), failure)) return std::nullopt;
  std::vector<ImapNamespace> spaces;
  const std::pair<mailimap_namespace_item*, ImapNamespace::Type> items[] = {
      {data->ns_personal, ImapNamespace::Personal}, {data->ns_other, ImapNamespace::Other}, {data->ns_shared, ImapNamespace::Shared}};
  for (const auto& [item, type] : items) {
    if (!item) continue;
    for (clistiter* it = clist_begin(item->ns_data_list); it; it = clist_next(it)) {
      auto* info = static_cast<mailimap_namespace_info*>(clist_content(it));
      spaces.push_back({type, QByteArray(info->ns_prefix), QLatin1Char(info->ns_delimiter ? info->ns_delimiter : '.')});
    }
  }
  mailimap_namespace_data_free(data);
  return spaces;
}

std::optional<std::vector<std::uint32_t>> ImapConnection::Uids(const QByteArray& mailbox, MapiFailure* failure) {
  if (!OpenMailbox(mailbox, true, failure)) return std::nullopt;
  mailimap_search_key* key = mailimap_search_key_new_all();
  clist* hits = nullptr;
  const int searched = mailimap_uid_search(m_imap, nullptr, key, &hits);
  mailimap_search_key_free(key);
  if (!Check(searched, QStringLiteral("UID SEARCH"), failure)) return std::nullopt;
  std::vector<std::uint32_t> uids;
  for (clistiter* it = clist_begin(hits); it; it = clist_next(it)) uids.push_back(*static_cast<uint32_t*>(clist_content(it)));
  mailimap_search_result_free(hits);
  std::sort(uids.begin(), uids.end());
  return uids;
}

namespace {

// The unfolded value of one header in a block of header fields, or nothing.
QByteArray HeaderValue(const QByteArray& block, const QByteArray& name) {
  QByteArray unfolded = block;
  unfolded.replace("\r\n ", " ").replace("\r\n\t", " ");
  for (const QByteArray& line : unfolded.split('\n')) {
    const int colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) return line.mid(colon + 1).trimmed();
  }
  return {};
}

}  // namespace

std::optional<std::vector<ImapIndexRow>> ImapConnection::FetchIndexRows(const std::vector<std::uint32_t>& uids,
                                                                         MapiFailure* failure) {
  std::vector<ImapIndexRow> rows;
  if (uids.empty()) return rows;
  mailimap_set* set = mailimap_set_new_empty();
  for (std::uint32_t uid : uids) mailimap_set_add_single(set, uid);
  auto blocks = FetchHeaderBlocks(set, {"Message-ID", "X-TarvoxID", "Date", "Subject"}, failure);
  if (!blocks) return std::nullopt;
  for (const auto& [uid, block] : *blocks) {
    ImapIndexRow row;
    row.uid = uid;
    row.messageId = HeaderValue(block, "Message-ID");
    row.marker = HeaderValue(block, "X-TarvoxID");
    row.date = HeaderValue(block, "Date");
    row.subject = HeaderValue(block, "Subject");
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(), [](const ImapIndexRow& a, const ImapIndexRow& b) { return a.uid < b.uid; });
  return rows;
}

bool ImapConnection::DeleteMessage(const QByteArray& mailbox, std::uint32_t uid, MapiFailure* failure) {
  if (!OpenMailbox(mailbox, false, failure)) return false;
  mailimap_set* set = mailimap_set_new_single(uid);
  mailimap_flag_list* flags = mailimap_flag_list_new_empty();
  mailimap_flag_list_add(flags, mailimap_flag_new_deleted());
  mailimap_store_att_flags* store = mailimap_store_att_flags_new_add_flags_silent(flags);
  const int stored = mailimap_uid_store(m_imap, set, store);
  mailimap_store_att_flags_free(store);
  const bool ok = Check(stored, QStringLiteral("UID STORE"), failure) &&
                  Check(mailimap_uid_expunge(m_imap, set), QStringLiteral("UID EXPUNGE"), failure);
  mailimap_set_free(set);
  return ok;
}

bool ImapConnection::Logout() {
  bool answered = true;
  if (m_imap && m_healthy && m_imap->imap_stream) {
    // A goodbye whose answer nobody needs: a silent server holds it up for a few seconds, never
    // for the session's whole wait (a job's end logs out every connection of its pools).
    if (mailstream_low* low = mailstream_get_low(m_imap->imap_stream))
      mailstream_low_set_timeout(low, std::min<time_t>(kLogoutSeconds, std::max<time_t>(1, mailimap_get_timeout(m_imap))));
    t_waitRanOut = false;
    mailimap_logout(m_imap);
    answered = !std::exchange(t_waitRanOut, false);
  }
  m_healthy = false;
  return answered;
}

}  // namespace mapi
