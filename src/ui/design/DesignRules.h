#pragma once

#include "domain/PillStyle.h"

#include <QColor>
#include <QString>

#include <optional>

class QDateTime;
class QLocale;

namespace mirvo {

// The rules of the shared components, apart from how they are laid out: each component's QML binds to
// these through Palettes.h and DesignText.h.

struct PillColors {
    QColor bg;  // capsule fill, and the halo of a status dot
    QColor dot; // the dot
    QColor fg;  // a pill's text
};
PillColors pillColors(PillStyle style, Qt::ColorScheme scheme);

enum class ButtonVariant { primary, ghost, warn };
enum class ButtonSize { sm, regular, lg };

struct ButtonColors {
    QColor fill;
    QColor label;
    QColor border;
};
// A disabled button ignores pressed; the warn variant is a neutral filled button.
ButtonColors buttonColors(ButtonVariant variant, bool enabled, bool pressed, Qt::ColorScheme scheme);

struct ButtonMetrics {
    int verticalPadding;
    int horizontalPadding;
    int fontSize;
};
ButtonMetrics buttonMetrics(ButtonSize size);

// The electricity price field: US dollars per kWh, kept within 0 to 2.
namespace ElectricityRate {
inline constexpr double minimum = 0.0;
inline constexpr double maximum = 2.0;
inline constexpr double step = 0.01;
// What a non-finite price reads as.
inline constexpr double nonFiniteValue = 0.162;

double sanitized(double rate);
// Whether sanitising changes the stored value (a not-a-number always does).
bool needsRepair(double rate);
// At least two and at most three fraction digits, in the locale.
QString format(double rate, const QLocale& locale);
// Typed text read in the locale (group separators allowed); none when it is not a number.
std::optional<double> parse(const QString& text, const QLocale& locale);
// One stepper click (+1 or -1) from the sanitised rate, within the bounds.
double stepped(double rate, int direction);
// The sanitised rate to store when the field is left with this text while it showed `shownRate`: none
// when the text is not a number or reads as what was shown (left without a change; 0.1625 shows
// "0.163", which must not become the rate).
std::optional<double> edited(const QString& text, double shownRate, const QLocale& locale);
} // namespace ElectricityRate

// "Last updated <short time in the locale>" under stale data.
QString lastUpdatedText(const QDateTime& staleSince, const QLocale& locale);

} // namespace mirvo
