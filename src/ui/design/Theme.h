/*
 * Declares the process-wide choice between light and dark and the QML singleton that serves
 * colours by it. Views bind to Theme's properties; a scheme-dependent colour goes through token()
 * to ColorTokens with the scheme Theme last stored. Theme learns of changes from Notifier, updates
 * its stored scheme and then emits colorsChanged, which makes the bindings read again. The
 * snapshot flag is kept outside Theme, which only relays its value and signal.
 */
#pragma once

#include "ui/design/ColorTokens.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QPalette;

namespace mirvo {

// Which scheme the views draw in, for the whole process: the one the application requested
// (AppSettings::requestColorScheme), else the desktop's; dark only when that is Dark.
namespace Appearance {
// Depends on its two arguments alone. Unknown in requested defers to desktop: (Unknown, Dark)
// gives Dark, (Light, Dark) gives Light, (Unknown, Unknown) gives Light. The result is never
// Unknown.
Qt::ColorScheme effective(Qt::ColorScheme requested, Qt::ColorScheme desktop);
// Worked out afresh at each call from the settings and the style hints, so a listener must keep
// its own last value to tell whether anything changed.
Qt::ColorScheme current();

// A widget's palette in the views' colours (the application menu): text on bg1, the highlight in
// accentFill, disabled text in fg4.
QPalette menuPalette(Qt::ColorScheme scheme);

// Renders set this to still every animation (shimmer, earning halo) for a picture.
bool snapshotAnimationsDisabled();
// Setting the value it already has does nothing. A real change emits through Notifier::instance(),
// creating it if need be, so the application must exist by then.
void setSnapshotAnimationsDisabled(bool disabled);

// Tells the views that current() or the snapshot flag changed. Main thread; needs the application.
class Notifier : public QObject {
    Q_OBJECT
public:
    // Created at the first call, with the scheme of that moment as its baseline; an earlier change
    // is not signalled.
    static Notifier& instance();
Q_SIGNALS:
    // Emitted after m_scheme holds the new value, and not for a desktop change that an explicit
    // request overrides.
    void schemeChanged();
    void snapshotAnimationsDisabledChanged();
private:
    // Private, so that instance() is the only way to one and the source signals are connected
    // once.
    Notifier();
    Qt::ColorScheme m_scheme;
};
} // namespace Appearance

// The colour tokens for QML, one property per colour: `Theme.bg2`. The dynamic ones change in place
// when the scheme does.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor fg1 READ fg1 NOTIFY colorsChanged)
    Q_PROPERTY(QColor fg2 READ fg2 NOTIFY colorsChanged)
    Q_PROPERTY(QColor fg3 READ fg3 NOTIFY colorsChanged)
    Q_PROPERTY(QColor fg4 READ fg4 NOTIFY colorsChanged)
    Q_PROPERTY(QColor fgInv READ fgInv NOTIFY colorsChanged)
    Q_PROPERTY(QColor fgAccent READ fgAccent NOTIFY colorsChanged)
    Q_PROPERTY(QColor earningText READ earningText NOTIFY colorsChanged)
    Q_PROPERTY(QColor earningDot READ earningDot NOTIFY colorsChanged)
    Q_PROPERTY(QColor earningBorder READ earningBorder NOTIFY colorsChanged)
    Q_PROPERTY(QColor bg1 READ bg1 NOTIFY colorsChanged)
    Q_PROPERTY(QColor bg2 READ bg2 NOTIFY colorsChanged)
    Q_PROPERTY(QColor bg3 READ bg3 NOTIFY colorsChanged)
    Q_PROPERTY(QColor bgInv READ bgInv NOTIFY colorsChanged)
    Q_PROPERTY(QColor rule1 READ rule1 NOTIFY colorsChanged)
    Q_PROPERTY(QColor rule2 READ rule2 NOTIFY colorsChanged)
    Q_PROPERTY(QColor ruleFocus READ ruleFocus NOTIFY colorsChanged)
    Q_PROPERTY(QColor accentBg READ accentBg NOTIFY colorsChanged)
    Q_PROPERTY(QColor accentHalo READ accentHalo NOTIFY colorsChanged)
    Q_PROPERTY(QColor accentBorder READ accentBorder NOTIFY colorsChanged)
    Q_PROPERTY(QColor accentMuted READ accentMuted NOTIFY colorsChanged)
    Q_PROPERTY(QColor accentFill READ accentFill NOTIFY colorsChanged)
    Q_PROPERTY(QColor accentStrong READ accentStrong NOTIFY colorsChanged)
    Q_PROPERTY(QColor okColor READ okColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor okBg READ okBg NOTIFY colorsChanged)
    Q_PROPERTY(QColor warnColor READ warnColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor errorColor READ errorColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor infoColor READ infoColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor pausedColor READ pausedColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor statusNotNowDot READ statusNotNowDot NOTIFY colorsChanged)
    Q_PROPERTY(QColor statusIdleDot READ statusIdleDot CONSTANT)
    Q_PROPERTY(QColor statusUpdatingDot READ statusUpdatingDot CONSTANT)
    Q_PROPERTY(QColor statusUnpluggedDot READ statusUnpluggedDot CONSTANT)
    Q_PROPERTY(QColor statusNeedsYouDot READ statusNeedsYouDot CONSTANT)
    Q_PROPERTY(QColor bone900 READ bone900 CONSTANT)
    Q_PROPERTY(QColor signalWarn READ signalWarn CONSTANT)
    Q_PROPERTY(QColor signalError READ signalError CONSTANT)
    Q_PROPERTY(bool dark READ dark NOTIFY colorsChanged)
    Q_PROPERTY(bool snapshotAnimationsDisabled READ snapshotAnimationsDisabled NOTIFY snapshotAnimationsDisabledChanged)
public:
    explicit Theme(QObject* parent = nullptr);

    QColor fg1() const { return token(ColorToken::fg1); }
    QColor fg2() const { return token(ColorToken::fg2); }
    QColor fg3() const { return token(ColorToken::fg3); }
    QColor fg4() const { return token(ColorToken::fg4); }
    QColor fgInv() const { return token(ColorToken::fgInv); }
    QColor fgAccent() const { return token(ColorToken::fgAccent); }
    QColor earningText() const { return token(ColorToken::earningText); }
    QColor earningDot() const { return token(ColorToken::earningDot); }
    QColor earningBorder() const { return token(ColorToken::earningBorder); }
    QColor bg1() const { return token(ColorToken::bg1); }
    QColor bg2() const { return token(ColorToken::bg2); }
    QColor bg3() const { return token(ColorToken::bg3); }
    QColor bgInv() const { return token(ColorToken::bgInv); }
    QColor rule1() const { return token(ColorToken::rule1); }
    QColor rule2() const { return token(ColorToken::rule2); }
    QColor ruleFocus() const { return token(ColorToken::ruleFocus); }
    QColor accentBg() const { return token(ColorToken::accentBg); }
    QColor accentHalo() const { return token(ColorToken::accentHalo); }
    QColor accentBorder() const { return token(ColorToken::accentBorder); }
    QColor accentMuted() const { return token(ColorToken::accentMuted); }
    QColor accentFill() const { return token(ColorToken::accentFill); }
    QColor accentStrong() const { return token(ColorToken::accentStrong); }
    QColor okColor() const { return token(ColorToken::okColor); }
    QColor okBg() const { return token(ColorToken::okBg); }
    QColor warnColor() const { return token(ColorToken::warnColor); }
    QColor errorColor() const { return token(ColorToken::errorColor); }
    QColor infoColor() const { return token(ColorToken::infoColor); }
    QColor pausedColor() const { return token(ColorToken::pausedColor); }
    QColor statusNotNowDot() const { return token(ColorToken::statusNotNowDot); }
    // From here to signalError() the colours take no scheme, which is why their properties are
    // CONSTANT and need no signal.
    QColor statusIdleDot() const { return ColorTokens::color(FixedColor::statusIdleDot); }
    QColor statusUpdatingDot() const { return ColorTokens::color(FixedColor::statusUpdatingDot); }
    QColor statusUnpluggedDot() const { return ColorTokens::color(FixedColor::statusUnpluggedDot); }
    QColor statusNeedsYouDot() const { return ColorTokens::color(FixedColor::statusNeedsYouDot); }
    QColor bone900() const { return ColorTokens::color(FixedColor::bone900); }
    QColor signalWarn() const { return ColorTokens::color(FixedColor::signalWarn); }
    QColor signalError() const { return ColorTokens::color(FixedColor::signalError); }
    // Reads the stored scheme rather than current(), so it agrees with the colours served at that
    // moment and can share their signal.
    bool dark() const { return m_scheme == Qt::ColorScheme::Dark; }
    // Read from the process-wide flag at each call; the flag is set before its signal goes out, so
    // a woken binding sees the new value.
    bool snapshotAnimationsDisabled() const { return Appearance::snapshotAnimationsDisabled(); }

Q_SIGNALS:
    // One signal serves all the scheme-dependent properties, dark included, so a switch re-reads
    // them together.
    void colorsChanged();
    void snapshotAnimationsDisabledChanged();

private:
    QColor token(ColorToken t) const { return ColorTokens::color(t, m_scheme); }
    // Runs on the Notifier's schemeChanged; when current() equals the stored scheme it emits
    // nothing.
    void refresh();

    // Set in the constructor and afterwards only in refresh(), just before colorsChanged; a change
    // without that signal would leave bindings on the old colours.
    Qt::ColorScheme m_scheme;
};

} // namespace mirvo
