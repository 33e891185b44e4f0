#pragma once

#include "ui/design/DesignRules.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// A pill's or status dot's colours for its style, in the current scheme: `PillPalette { style: … }`.
class PillPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int style READ style WRITE setStyle NOTIFY changed)
    Q_PROPERTY(QColor bg READ bg NOTIFY changed)
    Q_PROPERTY(QColor dot READ dot NOTIFY changed)
    Q_PROPERTY(QColor fg READ fg NOTIFY changed)
public:
    explicit PillPalette(QObject* parent = nullptr);
    int style() const { return m_style; }
    void setStyle(int style);
    QColor bg() const;
    QColor dot() const;
    QColor fg() const;
Q_SIGNALS:
    void changed();
private:
    int m_style = int(PillStyle::idle);
};

// A button's colours and metrics for its variant, size and state, in the current scheme.
class ButtonPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int variant READ variant WRITE setVariant NOTIFY changed)
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY changed)
    Q_PROPERTY(QColor fill READ fill NOTIFY changed)
    Q_PROPERTY(QColor label READ label NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(int verticalPadding READ verticalPadding NOTIFY changed)
    Q_PROPERTY(int horizontalPadding READ horizontalPadding NOTIFY changed)
    Q_PROPERTY(int fontSize READ fontSize NOTIFY changed)
public:
    explicit ButtonPalette(QObject* parent = nullptr);
    int variant() const { return m_variant; }
    void setVariant(int variant);
    int size() const { return m_size; }
    void setSize(int size);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool pressed() const { return m_pressed; }
    void setPressed(bool pressed);
    QColor fill() const;
    QColor label() const;
    QColor border() const;
    int verticalPadding() const;
    int horizontalPadding() const;
    int fontSize() const;
Q_SIGNALS:
    void changed();
private:
    template <typename T>
    void set(T& field, T value);

    int m_variant = int(ButtonVariant::primary);
    int m_size = int(ButtonSize::regular);
    bool m_enabled = true;
    bool m_pressed = false;
};

} // namespace mirvo
