#include "ui/design/Palettes.h"

#include "ui/design/DesignRules.h"
#include "ui/design/Theme.h"

#include <algorithm>

namespace mirvo {

namespace {

PillStyle pillStyle(int value)
{
    return PillStyle(std::clamp(value, int(PillStyle::earning), int(PillStyle::waiting)));
}

ButtonVariant buttonVariant(int value)
{
    return ButtonVariant(std::clamp(value, int(ButtonVariant::primary), int(ButtonVariant::warn)));
}

ButtonSize buttonSize(int value)
{
    return ButtonSize(std::clamp(value, int(ButtonSize::sm), int(ButtonSize::lg)));
}

} // namespace

PillPalette::PillPalette(QObject* parent)
    : QObject(parent)
{
    connect(&Appearance::Notifier::instance(), &Appearance::Notifier::schemeChanged, this, &PillPalette::changed);
}

void PillPalette::setStyle(int style)
{
    if (m_style == style)
        return;
    m_style = style;
    Q_EMIT changed();
}

QColor PillPalette::bg() const
{
    return pillColors(pillStyle(m_style), Appearance::current()).bg;
}

QColor PillPalette::dot() const
{
    return pillColors(pillStyle(m_style), Appearance::current()).dot;
}

QColor PillPalette::fg() const
{
    return pillColors(pillStyle(m_style), Appearance::current()).fg;
}

ButtonPalette::ButtonPalette(QObject* parent)
    : QObject(parent)
{
    connect(&Appearance::Notifier::instance(), &Appearance::Notifier::schemeChanged, this, &ButtonPalette::changed);
}

template <typename T>
void ButtonPalette::set(T& field, T value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void ButtonPalette::setVariant(int variant) { set(m_variant, variant); }
void ButtonPalette::setSize(int size) { set(m_size, size); }
void ButtonPalette::setEnabled(bool enabled) { set(m_enabled, enabled); }
void ButtonPalette::setPressed(bool pressed) { set(m_pressed, pressed); }

QColor ButtonPalette::fill() const
{
    return buttonColors(buttonVariant(m_variant), m_enabled, m_pressed, Appearance::current()).fill;
}

QColor ButtonPalette::label() const
{
    return buttonColors(buttonVariant(m_variant), m_enabled, m_pressed, Appearance::current()).label;
}

QColor ButtonPalette::border() const
{
    return buttonColors(buttonVariant(m_variant), m_enabled, m_pressed, Appearance::current()).border;
}

int ButtonPalette::verticalPadding() const { return buttonMetrics(buttonSize(m_size)).verticalPadding; }
int ButtonPalette::horizontalPadding() const { return buttonMetrics(buttonSize(m_size)).horizontalPadding; }
int ButtonPalette::fontSize() const { return buttonMetrics(buttonSize(m_size)).fontSize; }

} // namespace mirvo
