#include "platform/LoginItemManager.h"

#include "platform/AtomicFile.h"
#include "platform/TextFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace mirvo::LoginItemManager {

using namespace Qt::StringLiterals;

namespace {

// Characters that make an Exec argument need quotes.
bool needsQuotes(const QString& argument)
{
    if (argument.isEmpty())
        return true;
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    for (QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return false;
}

QString quoteArgument(QString argument)
{
    argument.replace(u'%', u"%%"_s);
    if (!needsQuotes(argument))
        return argument;
    QString quoted = u"\""_s;
    for (QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

// The string-value escapes of a desktop entry, applied over the quoting.
QString escapeStringValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += u"\\\\"_s; break;
        case '\n': out += u"\\n"_s; break;
        case '\t': out += u"\\t"_s; break;
        case '\r': out += u"\\r"_s; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

QString autostartPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/autostart/"_s + fileName;
}

QStringList defaultCommand()
{
    // The installed launcher that started this process (it may start Mirvo inside another root).
    if (const QString launcher = qEnvironmentVariable("MIRVO_LAUNCHER"); !launcher.isEmpty() && QFileInfo(launcher).isExecutable())
        return {launcher};
    const QString installed = QDir::homePath() + u"/.local/bin/mirvo"_s;
    if (QFileInfo(installed).isExecutable())
        return {installed};
    return {QCoreApplication::applicationFilePath()};
}

QString execValue(const QStringList& command)
{
    QStringList quoted;
    for (const QString& argument : command)
        quoted.append(quoteArgument(argument));
    return escapeStringValue(quoted.join(u' '));
}

QByteArray desktopEntry(const QStringList& command)
{
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Mirvo\n"
                             "Comment=Transcribes speech for the network while this computer is free\n")
           + "Exec=" + execValue(command).toUtf8() + "\n"
           + QByteArrayLiteral("Terminal=false\n"
                               "X-GNOME-Autostart-enabled=true\n");
}

bool profileIsReadAtLogin()
{
    return qEnvironmentVariableIsEmpty("MIRVO_LOCAL_RUN");
}

bool isEnabled(const QString& path)
{
    const auto text = readUtf8Text(path);
    if (!text)
        return false;
    bool inEntry = false;
    for (QStringView line : QStringView(*text).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inEntry && equals > 0 && line.first(equals).trimmed() == u"Hidden"
            && line.sliced(equals + 1).trimmed() == u"true")
            return false;
    }
    return true;
}

bool isEnabled()
{
    return isEnabled(autostartPath());
}

std::expected<void, QString> setEnabled(bool enabled, const QStringList& command, const QString& path)
{
    if (!enabled) {
        if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
            return {};
        return std::unexpected(u"remove failed: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return std::unexpected(u"create folder failed: %1"_s.arg(folder));
    return writeFileAtomically(path, desktopEntry(command), 0644);
}

std::expected<void, QString> setEnabled(bool enabled)
{
    return setEnabled(enabled, defaultCommand(), autostartPath());
}

} // namespace mirvo::LoginItemManager
