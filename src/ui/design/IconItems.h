#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// One line icon by name (`DovraneIcon { name: "clock"; size: 12; color: Theme.fg3 }`), drawn in a
// size × size frame centred in the item. An unknown name draws nothing and warns.
class DovraneIconItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(DovraneIcon)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
public:
    explicit DovraneIconItem(QQuickItem* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    qreal size() const { return m_size; }
    void setSize(qreal size);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    QString m_name;
    qreal m_size = 16;
    QColor m_color = Qt::black;
};

// The brand mark in a size × size frame: filled, and outlined when `stroke` differs from `fill`.
class LogoMarkItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(LogoMark)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(QColor stroke READ stroke WRITE setStroke NOTIFY changed)
    Q_PROPERTY(QColor fill READ fill WRITE setFill NOTIFY changed)
public:
    explicit LogoMarkItem(QQuickItem* parent = nullptr);

    qreal size() const { return m_size; }
    void setSize(qreal size);
    QColor stroke() const { return m_stroke; }
    void setStroke(const QColor& color);
    QColor fill() const { return m_fill; }
    void setFill(const QColor& color);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    qreal m_size = 32;
    QColor m_stroke = Qt::black;
    QColor m_fill = Qt::black;
};

} // namespace mirvo
