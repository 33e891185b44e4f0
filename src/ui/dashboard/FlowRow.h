#pragma once

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mirvo::dashboard {

// Children left to right, a new line when the next does not fit; a child wider than the line stays
// alone on it. `limit` none: one line.
QSizeF flowRowSize(const QList<QSizeF>& children, qreal spacing, std::optional<qreal> limit);
QList<QPointF> flowRowPositions(const QList<QSizeF>& children, qreal spacing, qreal width);

// The wrapping row of the models page: its visible children at their implicit sizes, placed by the
// functions above. Its implicit width is one line; its implicit height follows its width.
class FlowRow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged FINAL)
public:
    explicit FlowRow(QQuickItem* parent = nullptr);

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

Q_SIGNALS:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    QList<QQuickItem*> placed() const;
    qreal m_spacing = 0;
};

} // namespace mirvo::dashboard
