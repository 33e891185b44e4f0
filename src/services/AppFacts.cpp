#include "services/AppFacts.h"

#include "platform/BuildConfig.h"

#include <QLocale>
#include <QSysInfo>

namespace mirvo {

namespace {

QString orZero(const char* text)
{
    const QString value = QString::fromUtf8(text).trimmed();
    return value.isEmpty() ? QStringLiteral("0") : value;
}

} // namespace

RunningAppFacts RunningAppFacts::current()
{
    return RunningAppFacts{orZero(build::version), orZero(build::buildNumber), QSysInfo::prettyProductName(),
                           QSysInfo::currentCpuArchitecture(), QLocale().name()};
}

} // namespace mirvo
