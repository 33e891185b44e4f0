#include "services/DiagnosticBundle.h"

#include "config/AppSupportDirectories.h"
#include "config/WorkerConfigFile.h"
#include "domain/ByteCountFormatter.h"
#include "domain/HardwareModelIdentifier.h"
#include "platform/AtomicFile.h"
#include "platform/HardwareInfo.h"
#include "platform/Log.h"
#include "platform/TextFile.h"
#include "services/DiagnosticRedaction.h"
#include "services/FileOrder.h"
#include "services/MachineInfo.h"
#include "services/ZipWriter.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {

using namespace Qt::StringLiterals;

QString DiagnosticBundleError::errorDescription() const
{
    switch (m_kind) {
    case Kind::zipFailed: return u"Could not create diagnostic bundle: "_s + m_reason;
    case Kind::bundleTooLarge:
        return u"Diagnostic bundle is too large to upload ("_s + ByteCountFormatter::format(m_byteCount) + u")."_s;
    case Kind::zipMissing: return u"Could not create diagnostic bundle zip."_s;
    case Kind::fileSystem: return m_reason;
    }
    return m_reason;
}

DiagnosticBundleBuilder::SourcePaths DiagnosticBundleBuilder::SourcePaths::current()
{
    const QString home = QDir::homePath();
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = home + "/.cache"_L1;
    return SourcePaths{configfile::currentPath(),
                       configfile::legacyPath(),
                       AppSupportDirectories::logsDirectory() + "/mirvo-app.log"_L1,
                       home + "/.mirvo/logs"_L1,
                       home + "/.mirvo/worker-runtime-state.json"_L1,
                       home + "/.mirvo/worker-identity.json"_L1,
                       cache + "/Mirvo/diagnostics"_L1};
}

namespace {

QString isoTime(const QDateTime& date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

QByteArray pretty(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// What stands in a source's place when it is not a file to read.
QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return u"a named pipe"_s;
    if (S_ISSOCK(mode))
        return u"a socket"_s;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return u"a device"_s;
    if (S_ISDIR(mode))
        return u"a folder"_s;
    return u"not a regular file"_s;
}

// Opens a source only when it is a regular file: a pipe or device is never waited on, a link never
// followed. None when there is nothing there; else why it was skipped.
std::expected<void, std::optional<QString>> openRegular(QFile& file, const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::unexpected(std::nullopt);
        const int error = errno;
        struct stat entry {};
        if (error == ELOOP || (::lstat(QFile::encodeName(path).constData(), &entry) == 0 && S_ISLNK(entry.st_mode)))
            return std::unexpected(u"a link"_s);
        // A socket cannot be opened at all.
        if (entry.st_mode != 0 && !S_ISREG(entry.st_mode))
            return std::unexpected(kindOf(entry.st_mode));
        return std::unexpected(QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const QString kind = kindOf(info.st_mode);
        ::close(fd);
        return std::unexpected(kind);
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::unexpected(file.errorString());
    }
    return {};
}

// The file's JSON when its top level is an object or an array.
std::optional<QJsonValue> readJson(const QString& path)
{
    QFile file;
    if (!openRegular(file, path))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isObject())
        return QJsonValue(document.object());
    if (document.isArray())
        return QJsonValue(document.array());
    return std::nullopt;
}

QJsonObject entry(QLatin1StringView path, QLatin1StringView source, DiagnosticBundleMode mode)
{
    return {{"path"_L1, path}, {"source"_L1, source}, {"mode"_L1, rawString(mode)}};
}

void removeItem(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

// Removes the work folder however the build ends.
struct RemoveOnExit {
    QString path;
    ~RemoveOnExit() { QDir(path).removeRecursively(); }
};

// How much of a log is read, decoded and redacted at a time.
constexpr qint64 logChunkBytes = 1024 * 1024;

// The bytes of a chunk up to its last whole UTF-8 character; the rest (at most three bytes) waits for
// the next chunk.
qsizetype wholeCharacters(const QByteArray& bytes)
{
    qsizetype i = bytes.size();
    int back = 0;
    while (i > 0 && back < 3 && (uchar(bytes[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0)
        return bytes.size();
    const uchar lead = uchar(bytes[i - 1]);
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > back + 1 ? i - 1 : bytes.size();
}

// How many lines (at most how many characters) of the log already in the bundle each next piece is
// redacted with: a label at the end of one piece still covers its value at the start of the next (a
// value on the following line, a key's indented block, a private key's lines).
constexpr int contextLines = 128;
constexpr qsizetype contextChars = 64 * 1024;
// A line longer than this is cut, between two plain words where it can be.
constexpr qsizetype longLineChars = 4 * logChunkBytes;

// The end of a log file from where its last `lines` lines (and one more) start, at most the whole file.
std::optional<QByteArray> logTail(QFile& file, int lines)
{
    qint64 start = file.size();
    QByteArray tail;
    while (start > 0 && tail.count('\n') <= lines) {
        const qint64 step = std::min<qint64>(start, 64 * 1024);
        start -= step;
        if (!file.seek(start))
            return std::nullopt;
        tail.prepend(file.read(step));
    }
    return tail;
}

// Just past the text's `count`-th line feed; -1 when it has fewer.
qsizetype pastLineFeeds(QStringView text, qsizetype count)
{
    qsizetype at = 0;
    for (qsizetype i = 0; i < count; ++i) {
        at = text.indexOf(u'\n', at);
        if (at < 0)
            return -1;
        ++at;
    }
    return at;
}

// The last whole lines of a text that ends at a line feed, within the context's bounds.
QString contextOf(QStringView text)
{
    qsizetype from = text.size();
    for (int lines = 0; lines < contextLines && from > 0; ++lines) {
        const qsizetype start = (from >= 2 ? text.lastIndexOf(u'\n', from - 2) : -1) + 1;
        if (text.size() - start > contextChars)
            break;
        from = start;
    }
    return text.sliced(from).toString();
}

// A word that may carry a credential after it, or be one: not a place to cut a long line.
bool mayLabel(QStringView word)
{
    static const QStringList schemes{u"bearer"_s, u"basic"_s, u"digest"_s, u"negotiate"_s, u"ntlm"_s, u"token"_s,
                                     u"login"_s, u"machine"_s, u"account"_s, u"user"_s};
    return schemes.contains(word.toString().toLower()) || DiagnosticRedaction::isSensitiveJSONKey(word.toString());
}

bool plainWord(QStringView word)
{
    if (word.isEmpty())
        return false;
    for (const QChar c : word)
        if (!c.isLetterOrNumber())
            return false;
    return !mayLabel(word);
}

// A cut just after a label ("token=", "password:", "Bearer") would part it from its value, which the
// next piece holds: the cut moves before it. A label's word longer than the window is cut well before its
// separator, so the credential word in its name stays with it.
qsizetype beforeTrailingLabel(QStringView text, qsizetype cut, qsizetype floor)
{
    for (int step = 0; step < 4 && cut > floor; ++step) {
        qsizetype end = cut;
        while (end > floor && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
            --end;
        qsizetype start = end;
        while (start > floor && !text[start - 1].isSpace())
            --start;
        const QStringView word = text.sliced(start, end - start);
        static const QString separators = u":=>\"'"_s;
        const bool label = !word.isEmpty() && (separators.contains(word.back()) || mayLabel(word));
        if (!label)
            return cut;
        if (start == floor)
            return std::max(floor, end - 256);
        cut = start;
    }
    return cut;
}

// Where a line too long to take whole is cut: between two plain words (a space with letters and digits
// only on either side, neither a label's word), else after a "," or "&" that separates pairs, else inside
// a run of letters and digits, away from any mark that may end a label; else where it must be.
qsizetype longLineCut(QStringView text)
{
    const qsizetype floor = std::max<qsizetype>(1, text.size() - contextChars);
    qsizetype separator = -1;
    for (qsizetype i = text.size() - 1; i > floor; --i) {
        const QChar c = text[i - 1];
        if ((c == u',' || c == u'&') && separator < 0)
            separator = i;
        if (c != u' ' || text[i] == u' ')
            continue;
        qsizetype before = i - 1;
        while (before > 0 && !text[before - 1].isSpace())
            --before;
        qsizetype after = i;
        while (after < text.size() && !text[after].isSpace())
            ++after;
        if (after < text.size() && plainWord(text.sliced(before, i - 1 - before)) && plainWord(text.sliced(i, after - i)))
            return i;
    }
    if (separator > 0)
        return beforeTrailingLabel(text, separator, floor);
    constexpr qsizetype margin = 256;
    qsizetype plain = 0;
    for (qsizetype i = text.size() - 1; i > floor; --i) {
        plain = text[i].isLetterOrNumber() ? plain + 1 : 0;
        if (plain >= 2 * margin)
            return i + margin;
    }
    return beforeTrailingLabel(text, text.size(), floor);
}

// Writes a log through the redaction piece by piece, each piece redacted together with the lines before
// it (the redaction keeps every line feed, so the context's own lines are dropped again by count).
class LogRedactor {
public:
    LogRedactor(const std::function<QString(const QString&)>& redact, QFile& out) : m_redact(redact), m_out(out) {}

    // `piece` ends at a line feed, or at a cut of a long line.
    void write(QString piece)
    {
        // A value redacted to the end of the last piece goes on in this one: its rest is no less secret.
        if (m_valueGoesOn) {
            qsizetype end = 0;
            while (end < piece.size() && !piece[end].isSpace() && piece[end] != u'"' && piece[end] != u'\''
                   && piece[end] != u'&')
                ++end;
            piece.remove(0, end);
            m_valueGoesOn = piece.isEmpty();
            if (piece.isEmpty())
                return;
        }
        const QString window = m_context + piece;
        QString redacted = m_redact(window);
        const qsizetype lines = m_context.count(u'\n');
        if (lines > 0) {
            const qsizetype at = pastLineFeeds(redacted, lines);
            if (at < 0 || redacted.count(u'\n') != window.count(u'\n'))
                redacted = m_redact(piece);
            else
                redacted.remove(0, at);
        }
        m_out.write(redacted.toUtf8());
        const bool lineEnded = window.endsWith(u'\n') || window.endsWith(u'\r');
        m_valueGoesOn = !lineEnded && redacted.endsWith("[REDACTED]"_L1);
        m_context = window.endsWith(u'\n') ? contextOf(window) : QString();
    }

private:
    const std::function<QString(const QString&)>& m_redact;
    QFile& m_out;
    QString m_context;
    bool m_valueGoesOn = false;
};

struct AppLogSources {
    bool found = false;
    QJsonArray skipped; // {"path", "reason"} of each source that was not a regular file
};

// The application's log as the bundle holds it: the older file a rotation kept, then the current one;
// invalid bytes read as U+FFFD. The whole log goes through the redaction a piece of whole lines at a
// time, so a large log never sits in memory whole. Only regular files are read; what else stands in
// their place is named in the bundle.
AppLogSources writeAppLog(const QString& path, DiagnosticBundleMode mode, int lineLimit,
                          const std::function<QString(const QString&)>& redact, QFile& out)
{
    AppLogSources result;
    const QStringList sources{log::olderLogFile(path), path};
    std::vector<std::unique_ptr<QFile>> files;
    for (const QString& source : sources) {
        auto file = std::make_unique<QFile>();
        if (auto opened = openRegular(*file, source); !opened) {
            if (opened.error()) {
                result.skipped.append(QJsonObject{{"path"_L1, QFileInfo(source).fileName()}, {"reason"_L1, *opened.error()}});
                out.write(u"[%1 skipped: %2, not read]\n"_s.arg(QFileInfo(source).fileName(), *opened.error()).toUtf8());
            }
            continue;
        }
        result.found = true;
        files.push_back(std::move(file));
    }
    if (mode == DiagnosticBundleMode::tail) {
        // The lines before the last ones are read too, and redacted with them, then cut off.
        const int wanted = lineLimit + contextLines;
        QByteArray bytes;
        for (auto it = files.rbegin(); it != files.rend() && bytes.count('\n') <= wanted; ++it) {
            if (const auto tail = logTail(**it, wanted))
                bytes.prepend(*tail);
        }
        if (result.found)
            out.write(DiagnosticBundleBuilder::trimLog(redact(QString::fromUtf8(bytes)), lineLimit).toUtf8());
        return result;
    }
    LogRedactor redactor(redact, out);
    for (const auto& file : files) {
        QByteArray carried;
        QString pending;
        while (true) {
            QByteArray bytes = carried + file->read(logChunkBytes);
            const bool atEnd = file->atEnd() || bytes.size() == carried.size();
            const qsizetype whole = atEnd ? bytes.size() : wholeCharacters(bytes);
            carried = bytes.sliced(whole);
            pending += QString::fromUtf8(bytes.first(whole));
            bytes.clear();
            // Whole lines only, so no pattern is cut in two; a line longer than a few pieces is cut where
            // no label is parted from its value.
            qsizetype cut = pending.lastIndexOf(u'\n') + 1;
            if (cut == 0)
                cut = pending.lastIndexOf(u'\r') + 1;
            if (atEnd)
                cut = pending.size();
            else if (pending.size() > longLineChars)
                cut = cut > 0 ? cut : longLineCut(pending);
            if (cut > 0) {
                redactor.write(pending.first(cut));
                pending.remove(0, cut);
            }
            if (atEnd)
                break;
        }
    }
    return result;
}

} // namespace

QString DiagnosticBundleBuilder::filenameTimestamp(const QDateTime& date)
{
    return date.toUTC().toString(u"yyyyMMdd-HHmmss"_s);
}

QString DiagnosticBundleBuilder::safeFilenameComponent(const QString& text)
{
    QString out;
    for (const char32_t scalar : text.toUcs4()) {
        const bool allowed = QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar) || scalar == U'.'
                             || scalar == U'_' || scalar == U'-';
        if (allowed)
            out += QString::fromUcs4(&scalar, 1);
        else
            out += u'-';
    }
    qsizetype begin = 0;
    qsizetype end = out.size();
    auto trimmable = [](QChar c) { return c == u'.' || c == u'-'; };
    while (begin < end && trimmable(out.at(begin)))
        ++begin;
    while (end > begin && trimmable(out.at(end - 1)))
        --end;
    out = out.mid(begin, end - begin);
    return out.isEmpty() ? u"worker"_s : out;
}

QString DiagnosticBundleBuilder::trimLog(const QString& text, std::optional<int> lineLimit)
{
    if (!lineLimit || *lineLimit <= 0)
        return text;
    // Split at line feeds; a CR before one stays with its line, so CRLF logs are cut like any other.
    const QStringList pieces = text.split(u'\n');
    if (pieces.size() <= *lineLimit)
        return text;
    return pieces.mid(pieces.size() - *lineLimit).join(u'\n');
}

QString DiagnosticBundleBuilder::majorMinorPatch(const QString& kernelRelease)
{
    static const QRegularExpression numbers(uR"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)"_s);
    const QRegularExpressionMatch match = numbers.match(kernelRelease.trimmed());
    if (!match.hasMatch())
        return u"0.0.0"_s;
    auto part = [&](int group) {
        const QString text = match.captured(group);
        return text.isEmpty() ? u"0"_s : QString::number(text.toULongLong());
    };
    return part(1) + u'.' + part(2) + u'.' + part(3);
}

QJsonObject DiagnosticBundleBuilder::machineDictionary(const MachineInfo& machine) const
{
    const HardwareInfo& hw = hardware ? *hardware : HardwareInfo::system();
    QJsonObject record{
        {"model"_L1, machine.modelDisplay},
        {"chip"_L1, machine.chipDisplay},
        {"chip_identifier"_L1, HardwareModelIdentifier::readSysctlString(u"hw.model", hw)},
        {"macos_version"_L1, systemVersion ? systemVersion() : majorMinorPatch(QSysInfo::kernelVersion())},
        {"app_version"_L1, machine.appVersion},
        {"build_number"_L1, machine.buildNumber},
        {"worker_id"_L1, machine.workerID},
        {"total_cores"_L1, machine.totalCores},
        {"total_ram_gb"_L1, machine.totalRAM_GB},
    };
    if (const auto& battery = machine.batteryCharge) {
        record.insert("battery"_L1,
                      QJsonObject{{"current_percent"_L1, battery->currentPercent},
                                  {"is_on_ac_power"_L1, battery->isOnACPower},
                                  {"is_charging"_L1, battery->isCharging},
                                  {"charge_limit_recommendation_active"_L1,
                                   battery->currentPercent > 80 && battery->isOnACPower}});
    }
    return record;
}

QString DiagnosticBundleBuilder::daemonLogText(DiagnosticBundleMode mode) const
{
    const QDir folder(paths.daemonLogDirectory);
    if (!folder.exists())
        return u"daemon log directory not found\n"_s;
    QFileInfoList logs = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    logs.removeIf([](const QFileInfo& info) {
        const QString suffix = info.suffix().toLower();
        return suffix != "log"_L1 && suffix != "out"_L1 && suffix != "err"_L1;
    });
    sortNewestFirst(logs);
    if (logs.isEmpty())
        return u"no daemon logs found\n"_s;
    QStringList sections;
    for (qsizetype i = 0; i < logs.size() && i < daemonLogLimit; ++i) {
        const QFileInfo& log = logs.at(i);
        const auto text = readUtf8Text(log.absoluteFilePath());
        QString body = u"[unreadable]\n"_s;
        if (text)
            body = mode == DiagnosticBundleMode::tail ? trimLog(*text, tailLineLimit) : *text;
        sections.append(u"===== "_s + log.fileName() + u" =====\n"_s + body);
    }
    return sections.join(u'\n');
}

std::expected<DiagnosticBundleResult, DiagnosticBundleError>
DiagnosticBundleBuilder::makeBundle(const MachineInfo& machine, const QString& diagnosticsSummary,
                                    DiagnosticBundleMode mode) const
{
    auto clock = [this] { return now ? now() : QDateTime::currentDateTimeUtc(); };
    const QString home = homeFolder.isEmpty() ? QDir::homePath() : homeFolder;
    auto redact = [&home](const QString& text) { return DiagnosticRedaction::redact(text, home); };
    auto sanitize = [&home](const QJsonValue& value) { return DiagnosticRedaction::sanitizeJSONObject(value, home); };

    const QString bundleID = (uuid ? uuid() : QUuid::createUuid()).toString(QUuid::WithoutBraces).toLower();
    const QString filename = "mirvo-diagnostics-"_L1 + safeFilenameComponent(machine.workerID) + u'-'
                             + filenameTimestamp(clock()) + ".zip"_L1;
    const QString workFolder = paths.tempDirectory + "/mirvo-diagnostics-"_L1 + bundleID;
    const QString zipPath = paths.tempDirectory + u'/' + filename;

    // Our own folder, closed to other users.
    if (!QDir().mkpath(paths.tempDirectory))
        return std::unexpected(DiagnosticBundleError::fileSystem(u"Could not create %1."_s.arg(paths.tempDirectory)));
    ::chmod(QFile::encodeName(paths.tempDirectory).constData(), 0700);
    removeItem(workFolder);
    removeItem(zipPath);
    if (!QDir().mkdir(workFolder))
        return std::unexpected(DiagnosticBundleError::fileSystem(u"Could not create %1."_s.arg(workFolder)));
    const RemoveOnExit cleanup{workFolder};

    auto write = [&](QLatin1StringView name, const QByteArray& contents) -> std::expected<void, DiagnosticBundleError> {
        const auto written = writeFileAtomically(workFolder + u'/' + name, contents);
        if (!written)
            return std::unexpected(
                DiagnosticBundleError::fileSystem(u"Could not write %1: %2"_s.arg(name, written.error())));
        return {};
    };

    const QDateTime generatedAt = clock();
    QJsonArray entries;

    // 1. The application's log, streamed into the work folder (ours alone, removed however we end).
    AppLogSources appLogSources;
    {
        QFile appLog(workFolder + "/app.log"_L1);
        if (!appLog.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return std::unexpected(DiagnosticBundleError::fileSystem(u"Could not write app.log: %1"_s.arg(appLog.errorString())));
        appLogSources = writeAppLog(paths.appLogPath, mode, tailLineLimit, redact, appLog);
        if (!appLogSources.found)
            appLog.write("app log not found\n");
        if (!appLog.flush() || appLog.error() != QFileDevice::NoError)
            return std::unexpected(DiagnosticBundleError::fileSystem(u"Could not write app.log: %1"_s.arg(appLog.errorString())));
    }
    {
        QJsonObject appLogEntry = entry("app.log"_L1, "app-log"_L1, mode);
        if (!appLogSources.skipped.isEmpty())
            appLogEntry.insert("skipped"_L1, appLogSources.skipped);
        entries.append(appLogEntry);
    }

    // 2. The worker's logs.
    if (auto ok = write("daemon.log"_L1, redact(daemonLogText(mode)).toUtf8()); !ok)
        return std::unexpected(ok.error());
    entries.append(entry("daemon.log"_L1, "daemon-log"_L1, mode));

    // 3. The configuration, never cut.
    const bool current = QFileInfo::exists(paths.configPath);
    const auto config = configfile::readText(current ? paths.configPath : paths.legacyConfigPath);
    if (auto ok = write("config.yaml"_L1, redact(config.value_or(u"# config.yaml not found\n"_s)).toUtf8()); !ok)
        return std::unexpected(ok.error());
    entries.append(QJsonObject{{"path"_L1, "config.yaml"_L1},
                               {"source"_L1, current ? "config"_L1 : "legacy-config"_L1},
                               {"sanitized"_L1, true}});

    // 4. The runtime state, beside the summary (the state model's own text, redacted as the logs are).
    const auto runtime = readJson(paths.runtimeStatePath);
    const QJsonObject probes{
        {"generated_at"_L1, isoTime(generatedAt)},
        {"diagnostics_summary"_L1, redact(diagnosticsSummary)},
        {"runtime_state"_L1, runtime ? sanitize(*runtime) : QJsonValue(QJsonObject{{"status"_L1, "not_found"_L1}})},
    };
    if (auto ok = write("recent-health-probes.json"_L1, pretty(probes)); !ok)
        return std::unexpected(ok.error());
    entries.append(QJsonObject{{"path"_L1, "recent-health-probes.json"_L1}, {"source"_L1, "runtime-state"_L1}});

    // 5. The worker identity.
    const QJsonObject identityMissing{{"status"_L1, "not_found"_L1}, {"path"_L1, paths.identityPath}};
    const QJsonValue identity = readJson(paths.identityPath).value_or(identityMissing);
    const QJsonValue sanitizedIdentity = sanitize(identity);
    const QByteArray identityText = sanitizedIdentity.isArray() ? QJsonDocument(sanitizedIdentity.toArray()).toJson()
                                                                : QJsonDocument(sanitizedIdentity.toObject()).toJson();
    if (auto ok = write("worker-identity.json"_L1, identityText); !ok)
        return std::unexpected(ok.error());
    entries.append(QJsonObject{{"path"_L1, "worker-identity.json"_L1}, {"source"_L1, "worker-identity"_L1}});

    // 6. The machine.
    if (auto ok = write("system.json"_L1, pretty({{"generated_at"_L1, isoTime(generatedAt)},
                                                  {"machine"_L1, machineDictionary(machine)}}));
        !ok)
        return std::unexpected(ok.error());
    entries.append(QJsonObject{{"path"_L1, "system.json"_L1}, {"source"_L1, "local-system"_L1}});

    const QJsonObject manifest{{"generated_at"_L1, isoTime(clock())},
                               {"mode"_L1, rawString(mode)},
                               {"privacy"_L1, privacyNote},
                               {"machine"_L1, machineDictionary(machine)},
                               {"entries"_L1, entries}};
    if (auto ok = write("manifest.json"_L1, pretty(manifest)); !ok)
        return std::unexpected(ok.error());

    const auto zipped = zip ? zip(workFolder, zipPath) : writeZipArchive(workFolder, zipPath);
    if (!zipped) {
        // A half-written zip file is of no use to anyone.
        QFile::remove(zipPath);
        return std::unexpected(DiagnosticBundleError::zipFailed(zipped.error()));
    }
    const QFileInfo zipInfo(zipPath);
    if (!zipInfo.exists())
        return std::unexpected(DiagnosticBundleError::fileSystem(u"The zip file %1 is missing."_s.arg(filename)));
    if (zipInfo.size() <= 0)
        return std::unexpected(DiagnosticBundleError::zipMissing());
    return DiagnosticBundleResult{zipPath, filename, zipInfo.size(), mode};
}

QCoro::Task<std::expected<DiagnosticBundleResult, DiagnosticBundleError>>
DiagnosticBundleBuilder::makeBundleInBackground(MachineInfo machine, QString diagnosticsSummary,
                                                DiagnosticBundleMode mode) const
{
    const DiagnosticBundleBuilder builder = *this;
    co_return co_await QtConcurrent::run([builder, machine = std::move(machine),
                                          summary = std::move(diagnosticsSummary), mode] {
        return builder.makeBundle(machine, summary, mode);
    });
}

namespace DiagnosticBundleExporter {

std::expected<QString, DiagnosticBundleError> exportTo(const DiagnosticBundleResult& result, const QString& destination)
{
    const QString target = QFileInfo(destination).suffix().isEmpty() ? destination + ".zip"_L1 : destination;
    if (QFileInfo(target).isDir())
        return std::unexpected(DiagnosticBundleError::fileSystem(u"%1 is a folder; choose a file name."_s.arg(target)));
    const auto copied = copyFileAtomically(result.zipPath, target, 0644);
    if (!copied)
        return std::unexpected(
            DiagnosticBundleError::fileSystem(u"Could not save %1: %2"_s.arg(target, copied.error())));
    QFile::remove(result.zipPath);
    return target;
}

} // namespace DiagnosticBundleExporter

} // namespace mirvo
