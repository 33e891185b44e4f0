#include "ui/design/Theme.h"

#include "config/AppSettings.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace mirvo {

namespace Appearance {

namespace {
bool g_snapshotAnimationsDisabled = false;
}

Qt::ColorScheme effective(Qt::ColorScheme requested, Qt::ColorScheme desktop)
{
    const Qt::ColorScheme chosen = requested == Qt::ColorScheme::Unknown ? desktop : requested;
    return chosen == Qt::ColorScheme::Dark ? Qt::ColorScheme::Dark : Qt::ColorScheme::Light;
}

Qt::ColorScheme current()
{
    return effective(AppSettings::requestedColorScheme(), QGuiApplication::styleHints()->colorScheme());
}

bool snapshotAnimationsDisabled()
{
    return g_snapshotAnimationsDisabled;
}

void setSnapshotAnimationsDisabled(bool disabled)
{
    if (g_snapshotAnimationsDisabled == disabled)
        return;
    g_snapshotAnimationsDisabled = disabled;
    Q_EMIT Notifier::instance().snapshotAnimationsDisabledChanged();
}

Notifier& Notifier::instance()
{
    static Notifier notifier;
    return notifier;
}

Notifier::Notifier()
    : m_scheme(current())
{
    const auto update = [this] {
        const Qt::ColorScheme now = current();
        if (now == m_scheme)
            return;
        m_scheme = now;
        Q_EMIT schemeChanged();
    };
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, update);
    connect(&AppearanceSurfacesNotifier::instance(), &AppearanceSurfacesNotifier::colorSchemeRequested, this, update);
}

} // namespace Appearance

Theme::Theme(QObject* parent)
    : QObject(parent)
    , m_scheme(Appearance::current())
{
    auto& notifier = Appearance::Notifier::instance();
    connect(&notifier, &Appearance::Notifier::schemeChanged, this, &Theme::refresh);
    connect(&notifier, &Appearance::Notifier::snapshotAnimationsDisabledChanged, this,
            &Theme::snapshotAnimationsDisabledChanged);
}

void Theme::refresh()
{
    const Qt::ColorScheme now = Appearance::current();
    if (now == m_scheme)
        return;
    m_scheme = now;
    Q_EMIT colorsChanged();
}

} // namespace mirvo
