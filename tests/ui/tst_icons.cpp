#include "ui/design/Icons.h"
#include "ui/design/IconItems.h"

#include "TestMain.h"

#include <QImage>
#include <QPainter>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

QString kinds(const QList<Icons::Layer>& layers)
{
    QString text;
    for (const Icons::Layer& layer : layers)
        text.append(layer.contrasting ? u'C' : layer.filled ? u'F' : u'S');
    return text;
}

class TestIcons : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every icon in table order, with its layers' count, order and kind (F filled, S stroked, C stroked
    // in the contrasting colour).
    void theSet()
    {
        const QStringList expected{
            u"play F"_s, u"pause F"_s, u"power SS"_s, u"ext S"_s, u"refresh S"_s, u"xmark S"_s, u"logIn S"_s,
            u"overview S"_s, u"chart S"_s, u"activity S"_s, u"box S"_s, u"wallet SS"_s, u"coin SS"_s,
            u"sliders SS"_s, u"gear SS"_s, u"clock SS"_s, u"calendar S"_s, u"arrowRight S"_s, u"check S"_s,
            u"checkCircle SS"_s, u"cpu SS"_s, u"ram SS"_s, u"gpu SSS"_s, u"dot F"_s, u"wifi SF"_s, u"bell S"_s,
            u"download S"_s, u"copy SS"_s, u"tray S"_s, u"lock SS"_s, u"moon S"_s, u"cursor F"_s, u"plug S"_s,
            u"sparkle S"_s, u"wind S"_s, u"info SS"_s, u"alertTriangle S"_s, u"alertTriangleFill FC"_s,
            u"trash S"_s, u"gauge S"_s,
        };
        QStringList actual;
        for (DovraneIcon icon : Icons::all()) {
            actual.append(Icons::name(icon) + u' ' + kinds(Icons::layers(icon)));
            QCOMPARE(Icons::named(Icons::name(icon)), icon);
        }
        QCOMPARE(actual, expected);
        QCOMPARE(Icons::named(u"Play"_s), std::nullopt);
        QCOMPARE(Icons::named(QString()), std::nullopt);
    }

    // Every layer draws something, and nothing outside the 24-unit square.
    void layersStayOnTheGrid()
    {
        for (DovraneIcon icon : Icons::all()) {
            const QList<Icons::Layer> layers = Icons::layers(icon);
            for (qsizetype i = 0; i < layers.size(); ++i) {
                const QRectF bounds = layers[i].path.boundingRect();
                const QString where = Icons::name(icon) + u" layer "_s + QString::number(i);
                QVERIFY2(layers[i].path.elementCount() > 1, qPrintable(where));
                const bool inside = bounds.left() >= -1e-9 && bounds.top() >= -1e-9
                                    && bounds.right() <= Icons::gridSize + 1e-9
                                    && bounds.bottom() <= Icons::gridSize + 1e-9;
                QVERIFY2(inside,
                         qPrintable(where + u" reaches "_s + QString::number(bounds.left()) + u','
                                    + QString::number(bounds.top()) + u' ' + QString::number(bounds.right()) + u','
                                    + QString::number(bounds.bottom())));
            }
        }
    }

    // The alert triangle's fill and its stroked twin share the outline the table gives.
    void tableStringsAreUsed()
    {
        const QList<Icons::Layer> filled = Icons::layers(DovraneIcon::alertTriangleFill);
        const QList<Icons::Layer> outlined = Icons::layers(DovraneIcon::alertTriangle);
        QCOMPARE(outlined[0].path.boundingRect(), filled[0].path.boundingRect());
        // "M12 17h.01": the dot of the exclamation mark is a 0.01-unit line.
        const QPainterPath marks = filled[1].path;
        QCOMPARE(marks.currentPosition(), QPointF(12.01, 17));
    }

    // The exclamation mark of the solid triangle shows: where it runs, the icon's colour is cut away and
    // the surface beneath shows through, while the triangle around it stays solid.
    void solidTriangleMarkShows()
    {
        DovraneIconItem item;
        item.setName(u"alertTriangleFill"_s);
        item.setSize(48);
        item.setColor(QColor(200, 30, 30));
        item.setWidth(48);
        item.setHeight(48);
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            item.paint(&painter);
        }
        // Grid (12, 11) lies on the mark's stem, (8, 17) on the triangle beside it; 2 px per unit.
        QCOMPARE(image.pixelColor(24, 22).alpha(), 0);
        QCOMPARE(image.pixelColor(16, 34), QColor(200, 30, 30));
    }

    // The filled polygons are their corners and nothing else: no edge runs in from the grid's origin.
    void polygonsAreTheirCorners_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<QRectF>("bounds");
        QTest::newRow("play") << int(DovraneIcon::play) << QRectF(QPointF(6, 3), QPointF(20, 21));
        QTest::newRow("cursor") << int(DovraneIcon::cursor) << QRectF(QPointF(4, 4), QPointF(21, 21));
    }
    void polygonsAreTheirCorners()
    {
        QFETCH(int, icon);
        QFETCH(QRectF, bounds);
        const QPainterPath path = Icons::layers(DovraneIcon(icon))[0].path;
        QCOMPARE(path.boundingRect(), bounds);
        QCOMPARE(path.elementAt(0).type, QPainterPath::MoveToElement);
        QCOMPARE(QPointF(path.elementAt(0)), bounds.topLeft());
        QVERIFY(!path.contains(QPointF(1, 1)));
    }

    void lineWidths_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("width");
        QTest::newRow("24") << 24.0 << 1.5;
        QTest::newRow("28") << 28.0 << 1.75;
        QTest::newRow("12") << 12.0 << 1.0;
        QTest::newRow("11") << 11.0 << 1.0;
        QTest::newRow("48") << 48.0 << 3.0;
    }
    void lineWidths()
    {
        QFETCH(qreal, size);
        QFETCH(qreal, width);
        QCOMPARE(Icons::lineWidth(size), width);
    }

    void logoMark()
    {
        QCOMPARE(LogoMark::outlineWidth(32), 1.0);
        QCOMPARE(LogoMark::outlineWidth(16), 0.75);
        QCOMPARE(LogoMark::outlineWidth(64), 2.0);
        // Parsed once and kept; on the 32-unit grid.
        QCOMPARE(&LogoMark::mirvoPath(), &LogoMark::mirvoPath());
        QVERIFY(!LogoMark::mirvoPath().isEmpty());
        QVERIFY(QRectF(0, 0, 32, 32).contains(LogoMark::mirvoPath().boundingRect()));
        QCOMPARE(LogoMark::mirvoPath().fillRule(), Qt::WindingFill);
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(TestIcons)
#include "tst_icons.moc"
