#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// The loading gradient that ShimmerShape moves, clipped to a rounded rectangle: a layer twice the
// shape's width whose colour runs from `color` to 40 % of it at 0.4 and back to full at 0.8, shifted
// by 2 × phase × width − width (by 0 while `still`); what it does not cover stays transparent.
class ShimmerGradient : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(bool still READ still WRITE setStill NOTIFY stillChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit ShimmerGradient(QQuickItem* parent = nullptr);

    // The layer's horizontal shift for a shape of this width.
    static qreal offset(qreal phase, qreal width, bool still);

    qreal phase() const { return m_phase; }
    void setPhase(qreal phase);
    bool still() const { return m_still; }
    void setStill(bool still);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void phaseChanged();
    void stillChanged();
    void radiusChanged();
    void colorChanged();

private:
    qreal m_phase = 0;
    bool m_still = false;
    qreal m_radius = 0;
    QColor m_color;
};

} // namespace mirvo
