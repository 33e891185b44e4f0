/*
 * Answers a request file with a response file: SIGUSR1 starts handleRequest(), which reads and
 * vets the request, asks the collaborators about the worker, encodes the answer and renames it
 * into place. The static functions that read, parse, encode and write get folder, pid and time as
 * arguments and leave the object's state alone. For "prepare-upgrade" the order is fixed: the
 * worker is prepared, the answer reaches the disk, and then the app is asked to quit; a failed
 * write undoes the preparation instead. The preparation is awaited, so the object may be destroyed
 * midway, and a QPointer tells the coroutine whether it may go on.
 */
#include "updates/HeadlessUpgradeHandshake.h"

#include "platform/BuildConfig.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/SignalReader.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

MIRVO_LOG_CATEGORY(lcHeadlessUpgrade, "UpdateController")

namespace mirvo::updates {

using namespace Qt::StringLiterals;

namespace {

// Closes a descriptor when it goes out of scope.
struct HandshakeFd {
    // A failed open leaves a negative number here, which callers test and the destructor skips.
    int fd = -1;
    explicit HandshakeFd(int descriptor) : fd(descriptor) {}
    // A copy would close the same number twice, the second time perhaps hitting a descriptor
    // opened in between.
    HandshakeFd(const HandshakeFd&) = delete;
    HandshakeFd& operator=(const HandshakeFd&) = delete;
    ~HandshakeFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A JSON number that is a whole number within qint64; none for anything else.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() answers its default for fractions and for numbers beyond qint64.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    // Two different defaults expose a refused number: 1.5 gives 0 and then 1, while 7 gives 7 both
    // times.
    if (a != b)
        return std::nullopt;
    return a;
}

// Accepts exactly 32 hex digits of either case. encodeResponse() sends the nonce back in lower
// case, so an agent that wrote capitals does not get the same string back.
bool isHexNonce(const QString& nonce)
{
    if (nonce.size() != 32)
        return false;
    for (QChar c : nonce) {
        const char16_t u = c.unicode();
        // The ASCII ranges are spelled out because QChar's own digit test also accepts digits of
        // other scripts.
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// write() may take fewer bytes than asked, so `done` advances by what it took: 300 of 500 leaves
// 200 for the next round. An interrupted call is repeated, and empty input succeeds without a
// write.
std::expected<void, QString> writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::unexpected(u"write: "_s + QString::fromLocal8Bit(std::strerror(errno)));
        done += n;
    }
    return {};
}

} // namespace

HeadlessUpgradeHandshake::Identity HeadlessUpgradeHandshake::Identity::current()
{
    Identity identity;
    identity.pid = qint32(::getpid());
    identity.uid = quint32(::getuid());
    // The kernel's link names the running binary itself, whatever name or link it was started
    // through.
    identity.executablePath = QFile::symLinkTarget(u"/proc/self/exe"_s);
    identity.version = QString::fromUtf8(mirvo::build::version);
    identity.build = QString::fromUtf8(mirvo::build::buildNumber);
    identity.commit = QString::fromUtf8(mirvo::build::commit);
    return identity;
}

QString HeadlessUpgradeHandshake::defaultFolder()
{
    return u"/var/run/com.mirvo.headless-upgrade/"_s + QString::number(::getuid());
}

// m_identity is built from m_options and not from the parameter, which has been moved from by
// then; m_options must therefore stay declared before m_identity.
HeadlessUpgradeHandshake::HeadlessUpgradeHandshake(Collaborators collaborators, Options options, QObject* parent)
    : QObject(parent),
      m_collaborators(std::move(collaborators)),
      m_options(std::move(options)),
      m_identity(m_options.identity ? *m_options.identity : Identity::current())
{
    if (m_options.folder.isEmpty())
        m_options.folder = defaultFolder();
    // Without signal reading, a handshake runs only when handleRequest() is called directly.
    if (!m_options.readSignals)
        return;
    // The inner lambda captures nothing and takes the pointer as a parameter: parameters are
    // copied into the coroutine frame, while captures would live in the lambda object, which is
    // gone at the end of this statement.
    m_signals = std::make_unique<SignalReader>(std::initializer_list<int>{SIGUSR1}, [this](const SignalReader::Arrival&) {
        [](QPointer<HeadlessUpgradeHandshake> self) -> QCoro::Task<void> {
            if (self)
                co_await self->handleRequest();
        }(this);
    });
}

HeadlessUpgradeHandshake::~HeadlessUpgradeHandshake() = default;

// Whole seconds, to compare with "issued_at": 1999 ms counts as 1. A clock given in the options is
// held by pointer and must outlive this object.
qint64 HeadlessUpgradeHandshake::nowSeconds() const
{
    const Clock& clock = m_options.clock ? *m_options.clock : Clock::system();
    return clock.now().toMSecsSinceEpoch() / 1000; // toward zero
}

// Checks the folder, then the opened file, then its bytes; both descriptors close themselves on
// every return. The folder may belong to root or to this user, but the file only to
// `requestOwner`. A folder of mode 0755 passes, one of 0775 is refused because its group may
// write.
std::expected<HeadlessUpgradeHandshake::Request, HeadlessUpgradeHandshake::Refusal>
HeadlessUpgradeHandshake::readRequest(const QString& folder, quint32 requestOwner, qint32 pid, qint64 nowSeconds)
{
    const HandshakeFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat dirStat {};
    if (dir.fd < 0 || ::fstat(dir.fd, &dirStat) != 0 || !S_ISDIR(dirStat.st_mode))
        return std::unexpected(Refusal::unsafeFolder);
    // Whoever else may write here could swap the request between our checks.
    if ((dirStat.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (dirStat.st_uid != 0 && dirStat.st_uid != ::getuid()))
        return std::unexpected(Refusal::unsafeFolder);

    // Checked on the descriptor that is then read, so nothing can change between check and read; a
    // pipe must not block the main thread.
    const HandshakeFd file(::openat(dir.fd, requestFileName.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) {
        if (errno == ENOENT)
            return std::unexpected(Refusal::noRequest);
        // O_NOFOLLOW makes a link in the last place fail with ELOOP, which is told apart here from
        // other open errors.
        return std::unexpected(errno == ELOOP ? Refusal::notRegularFile : Refusal::unreadable);
    }
    struct stat fileStat {};
    if (::fstat(file.fd, &fileStat) != 0)
        return std::unexpected(Refusal::unreadable);
    // Opening a pipe with O_NONBLOCK succeeds, so pipes, like folders, are turned away here and
    // not by the open.
    if (!S_ISREG(fileStat.st_mode))
        return std::unexpected(Refusal::notRegularFile);
    if (fileStat.st_uid != requestOwner)
        return std::unexpected(Refusal::wrongOwner);
    // A second hard link would be a name for the same file in some folder that was not checked
    // above. A file already unlinked has a count of 0 and is refused too.
    if (fileStat.st_nlink != 1)
        return std::unexpected(Refusal::linked);
    if (fileStat.st_size > maxFileBytes)
        return std::unexpected(Refusal::tooLarge);

    // One byte more than the limit, so that growth shows: a file of exactly 4096 bytes passes,
    // while a longer one fills all 4097 and is refused below.
    QByteArray bytes(maxFileBytes + 1, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + total, size_t(bytes.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(Refusal::unreadable);
        if (n == 0)
            break;
        total += n;
    }
    if (total > maxFileBytes) // it grew after fstat
        return std::unexpected(Refusal::tooLarge);
    // The buffer began uninitialised, so only the bytes that were read may reach the parser.
    bytes.truncate(total);
    return parseRequest(bytes, pid, nowSeconds);
}

// Presence and types are settled before values, so a missing key is `malformed` even when the
// protocol is wrong as well. Unknown keys are ignored. The time window includes both ends: with
// the clock at 1000 and a tolerance of 30, 970 to 1030 pass and 969 is `stale`.
std::expected<HeadlessUpgradeHandshake::Request, HeadlessUpgradeHandshake::Refusal>
HeadlessUpgradeHandshake::parseRequest(const QByteArray& json, qint32 pid, qint64 nowSeconds)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::unexpected(Refusal::malformed);
    const QJsonObject object = document.object();
    const auto protocolVersion = wholeNumber(object.value("protocol"_L1));
    const auto expectedPID = wholeNumber(object.value("expected_pid"_L1));
    const auto issuedAt = wholeNumber(object.value("issued_at"_L1));
    const QJsonValue action = object.value("action"_L1);
    const QJsonValue nonce = object.value("nonce"_L1);
    // The pid is held to the range of qint32 before it is narrowed; 4294967297 would otherwise
    // turn into 1 and could match a process it does not name.
    if (!protocolVersion || !expectedPID || !issuedAt || !action.isString() || !nonce.isString()
        || *expectedPID < std::numeric_limits<qint32>::min() || *expectedPID > std::numeric_limits<qint32>::max())
        return std::unexpected(Refusal::malformed);

    Request request{*protocolVersion, action.toString(), nonce.toString(), qint32(*expectedPID), *issuedAt};
    if (request.protocolVersion != 1)
        return std::unexpected(Refusal::protocol);
    if (request.expectedPID != pid)
        return std::unexpected(Refusal::processID);
    if (request.action != "attest"_L1 && request.action != "prepare-upgrade"_L1)
        return std::unexpected(Refusal::action);
    if (!isHexNonce(request.nonce))
        return std::unexpected(Refusal::nonce);
    // Compared without a subtraction that could overflow at the edges of qint64.
    if (request.issuedAt < nowSeconds - clockToleranceSeconds || request.issuedAt > nowSeconds + clockToleranceSeconds)
        return std::unexpected(Refusal::stale);
    return request;
}

// "state" is "idle" only when both flags hold, so a failed preparation reads "busy" even if the
// worker was idle before it. "prepared" carries `ok`, which handleRequest() leaves true for
// "attest".
QByteArray HeadlessUpgradeHandshake::encodeResponse(const Request& request, const Identity& identity, bool ok,
                                                    bool idle, qint64 nowSeconds)
{
    const QJsonObject object{
        {"protocol"_L1, 1},
        {"action"_L1, request.action},
        {"nonce"_L1, request.nonce.toLower()},
        {"pid"_L1, identity.pid},
        {"uid"_L1, qint64(identity.uid)},
        {"executable_path"_L1, identity.executablePath},
        {"version"_L1, identity.version},
        {"build"_L1, identity.build},
        {"commit"_L1, identity.commit},
        {"state"_L1, ok && idle ? u"idle"_s : u"busy"_s},
        {"prepared"_L1, ok},
        {"responded_at"_L1, nowSeconds},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::expected<void, QString> HeadlessUpgradeHandshake::writeResponse(const QString& folder, const QByteArray& bytes)
{
    const HandshakeFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0)
        return std::unexpected(u"open folder: "_s + QString::fromLocal8Bit(std::strerror(errno)));
    // The temporary file sits in the same folder because a rename is atomic only within one file
    // system; the random part keeps writers from meeting on one name.
    const QByteArray temp = "." + QByteArray(responseFileName.data()) + "."
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    // O_EXCL insists on creating the file, so nothing that already has this name is opened or
    // overwritten.
    const HandshakeFd file(::openat(dir.fd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd < 0)
        return std::unexpected(u"create: "_s + QString::fromLocal8Bit(std::strerror(errno)));
    // Each later step runs only while `written` holds no error, so the first failure is the one
    // returned.
    auto written = writeAll(file.fd, bytes);
    // Synced before the rename: otherwise a crash could leave the final name on a file whose
    // contents never reached the disk.
    if (written && ::fsync(file.fd) != 0)
        written = std::unexpected(u"fsync: "_s + QString::fromLocal8Bit(std::strerror(errno)));
    if (written && ::renameat(dir.fd, temp.constData(), dir.fd, responseFileName.data()) != 0)
        written = std::unexpected(u"rename: "_s + QString::fromLocal8Bit(std::strerror(errno)));
    if (!written) {
        ::unlinkat(dir.fd, temp.constData(), 0);
        return written;
    }
    ::fsync(dir.fd); // the rename itself on disk; the answer is already in place either way
    return {};
}

QCoro::Task<void> HeadlessUpgradeHandshake::handleRequest()
{
    // A count and not a flag, since another signal may start a second handshake while the first
    // awaits its preparation.
    ++m_running;
    const QPointer<HeadlessUpgradeHandshake> self(this);
    // Every way out calls this, except when the object is already gone. finished() comes after the
    // count, so a slot sees this handshake as ended.
    const auto end = [&self] {
        if (self) {
            --self->m_running;
            Q_EMIT self->finished();
        }
    };

    const auto request = readRequest(m_options.folder, m_options.requestOwner, m_identity.pid, nowSeconds());
    if (!request) {
        qCCritical(lcHeadlessUpgrade, "refusing malformed or stale headless-upgrade request");
        // The number is the position in Refusal, from 0 for `unsafeFolder` to 12 for `stale`.
        qCDebug(lcHeadlessUpgrade, "headless-upgrade refusal %d", int(request.error()));
        end();
        co_return;
    }

    // Read once, before any preparation, and reported as it was then; with no callback the worker
    // counts as idle.
    const bool idle = m_collaborators.workerIsIdle ? m_collaborators.workerIsIdle() : true;
    const bool preparing = request->action == "prepare-upgrade"_L1;
    bool ok = true;
    if (preparing && !idle) {
        ok = false;
    } else if (preparing) {
        // Kept in a local, so the function object lives in the coroutine frame for as long as the
        // task it returned is awaited.
        const Preparation prepare = m_collaborators.preparation ? m_collaborators.preparation() : Preparation();
        if (prepare) {
            ok = co_await prepare(agentGeneration);
            // The object may have been destroyed during the wait; from here on its members could
            // not be used.
            if (!self)
                co_return;
        } else {
            // With no preparation there is nothing to stop the worker with, so the request is
            // accepted only if none is running.
            ok = !(m_collaborators.workerIsRunning && m_collaborators.workerIsRunning());
        }
    }

    // The time is read again because the preparation may have taken a while.
    const QByteArray response = encodeResponse(*request, m_identity, ok, idle, nowSeconds());
    std::expected<void, QString> written;
    if (response.size() > maxFileBytes) {
        qCCritical(lcHeadlessUpgrade, "could not encode bounded headless-upgrade response");
        written = std::unexpected(u"too large"_s);
    } else if (written = writeResponse(m_options.folder, response); !written) {
        qCCritical(lcHeadlessUpgrade, "could not write headless-upgrade response: %s", qUtf8Printable(written.error()));
    }

    // An "attest" and a refused preparation end with the answer: there is nothing to quit for and
    // nothing to undo.
    if (preparing && ok) {
        if (written) {
            qCInfo(lcHeadlessUpgrade, "headless-upgrade prepare accepted; terminating quiesced app");
            if (m_collaborators.quit)
                m_collaborators.quit();
        } else {
            // The agent saw no answer and will ask again; a worker left stopped and paused would make
            // every later answer "busy".
            if (m_collaborators.releasePause)
                m_collaborators.releasePause(agentGeneration);
            if (m_collaborators.restartWorker)
                m_collaborators.restartWorker();
        }
    }
    end();
}

} // namespace mirvo::updates
