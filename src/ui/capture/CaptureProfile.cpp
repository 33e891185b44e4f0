#include "ui/capture/CaptureProfile.h"

#include "domain/DataMode.h"
#include "ui/OffscreenRenderer.h"

#include <QDir>

#include <ctime>

using namespace Qt::StringLiterals;

namespace mirvo::capture {

bool CaptureProfile::isRequested(const QStringList& arguments)
{
    return std::ranges::any_of(arguments, [](const QString& argument) {
        return argument == "--screenshot"_L1 || argument.startsWith("--screenshot="_L1);
    });
}

std::unique_ptr<CaptureProfile> CaptureProfile::enterIfRequested(const QStringList& arguments, bool allowsDemoData)
{
    if (!allowsDemoData || !isRequested(arguments))
        return nullptr;
    std::unique_ptr<CaptureProfile> profile(new CaptureProfile);
    if (!profile->m_dir.isValid())
        qFatal("capture mode: no temporary folder for its profile: %s", qPrintable(profile->m_dir.errorString()));
    profile->m_root = profile->m_dir.path();
    const auto folder = [&](const QString& name) {
        const QString path = profile->m_root + u'/' + name;
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QFile::encodeName(path);
    };
    qputenv("HOME", folder(u"home"_s));
    qputenv("XDG_CONFIG_HOME", folder(u"config"_s));
    qputenv("XDG_DATA_HOME", folder(u"data"_s));
    qputenv("XDG_STATE_HOME", folder(u"state"_s));
    qputenv("XDG_CACHE_HOME", folder(u"cache"_s));
    const QByteArray runtime = folder(u"runtime"_s);
    qputenv("XDG_RUNTIME_DIR", runtime);
    // Nothing here may reach the owner's session services (keyring, notifications): a bus address where
    // none listens fails at once, where an unset one could start a bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=" + runtime + "/no-bus"));
    // Nor may the owner's programs show through: what a page offers to open (the desktop's power settings)
    // is looked up in PATH, here an empty folder, so no machine's desktop draws a button another lacks.
    qputenv("PATH", folder(u"bin"_s));
    // The demo's days and hours are wall-clock times in the system's zone, but a few texts show instants
    // (offsets, days in UTC): one fixed zone makes a capture the same picture on every machine.
    qputenv("TZ", QByteArray(captureTimeZone));
    ::tzset();
    OffscreenRenderer::prepareProcess();
    return profile;
}

QStringList CaptureProfile::demoArguments(const QStringList& arguments)
{
    QStringList out = arguments;
    out.insert(arguments.isEmpty() ? 0 : 1, QString(DataModeSources::argumentPrefix) + u"dummy"_s);
    return out;
}

} // namespace mirvo::capture
