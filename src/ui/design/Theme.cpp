/*
 * Settles on light or dark for the process, builds a menu palette from the colour tokens, and
 * carries changes to the QML singleton. A change of the desktop's scheme or of the application's
 * request reaches Notifier, which works out current() again and signals only a real difference;
 * Theme then compares against its own copy and emits colorsChanged. The snapshot flag reaches
 * Theme through a signal of its own.
 */
#include "ui/design/Theme.h"

#include "config/AppSettings.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace mirvo {

namespace Appearance {

namespace {
bool g_snapshotAnimationsDisabled = false;
}

Qt::ColorScheme effective(Qt::ColorScheme requested, Qt::ColorScheme desktop)
{
    // Unknown counts as no request, so the desktop decides; an Unknown desktop in turn ends as
    // Light below.
    const Qt::ColorScheme chosen = requested == Qt::ColorScheme::Unknown ? desktop : requested;
    return chosen == Qt::ColorScheme::Dark ? Qt::ColorScheme::Dark : Qt::ColorScheme::Light;
}

Qt::ColorScheme current()
{
    return effective(AppSettings::requestedColorScheme(), QGuiApplication::styleHints()->colorScheme());
}

QPalette menuPalette(Qt::ColorScheme scheme)
{
    const auto c = [scheme](ColorToken token) { return ColorTokens::color(token, scheme); };
    QPalette p;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Only the three text roles differ for the disabled group; the other roles get the same
        // colour in each group.
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? c(ColorToken::fg4) : c(ColorToken::fg1);
        p.setColor(group, QPalette::Window, c(ColorToken::bg1));
        p.setColor(group, QPalette::Base, c(ColorToken::bg1));
        p.setColor(group, QPalette::Button, c(ColorToken::bg1));
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, c(ColorToken::accentFill));
        p.setColor(group, QPalette::HighlightedText, c(ColorToken::fgInv));
        // Separators and the frame.
        p.setColor(group, QPalette::Mid, c(ColorToken::rule2));
        p.setColor(group, QPalette::Dark, c(ColorToken::rule2));
        p.setColor(group, QPalette::Light, c(ColorToken::bg1));
        p.setColor(group, QPalette::Shadow, c(ColorToken::rule2));
    }
    return p;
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
    // Built on first use, since the constructor reads the application's style hints.
    static Notifier notifier;
    return notifier;
}

Notifier::Notifier()
    : m_scheme(current())
{
    // Serves both sources: a desktop change under a fixed request leaves current() as it was and
    // ends here without a signal.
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
    // Stored before the signal, because bindings that wake on it read their colours through
    // m_scheme.
    m_scheme = now;
    Q_EMIT colorsChanged();
}

} // namespace mirvo
