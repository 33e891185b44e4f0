#pragma once

#include "domain/ScheduleGrid.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace mirvo::dashboard {

// The weekly grid editor behind both grid views (the schedule page's heatmap, the setup's paint grid).
// The view's cells report their frames in the grid's own coordinates; a press, moves and a release
// paint a stroke into a draft, which is handed to `commit` once, at the release, and only when it
// differs from the grid the editor was given. Presets and toggles commit at once. Hour labels follow the
// locale (the application's unless one is set, with the desktop's 12- or 24-hour clock) and are rebuilt when
// the locale or the desktop's clock format changes.
class ScheduleGridPainter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page's model")
    Q_PROPERTY(QList<bool> cells READ cells NOTIFY gridChanged FINAL)
    Q_PROPERTY(int allowedHours READ allowedHours NOTIFY gridChanged FINAL)
    Q_PROPERTY(QString hoursLine READ hoursLine NOTIFY gridChanged FINAL)
    Q_PROPERTY(QString warningText READ warningText NOTIFY gridChanged FINAL)
    Q_PROPERTY(QStringList presetTitles READ presetTitles CONSTANT FINAL)
    Q_PROPERTY(QStringList axisLabels READ axisLabels NOTIFY labelsChanged FINAL)
    Q_PROPERTY(QString accessibilityValue READ accessibilityValue NOTIFY labelsChanged FINAL)
    // The value, then the hint of what a cell does.
    Q_PROPERTY(QString accessibilityDescription READ accessibilityDescription NOTIFY labelsChanged FINAL)
    Q_PROPERTY(int labelsRevision READ labelsRevision NOTIFY labelsChanged FINAL)

public:
    using Commit = std::function<void(const ScheduleGrid&)>;

    // `axisLabelStep`: an axis label over every this many hours (6 on the page, 3 in setup).
    ScheduleGridPainter(ScheduleGrid grid, int axisLabelStep, Commit commit, QObject* parent = nullptr);
    ~ScheduleGridPainter() override;

    const ScheduleGrid& grid() const { return m_draft; }
    // The grid from elsewhere (the store, the setup's model). Shown at once, except during a stroke:
    // then the stroke's result replaces it at the release.
    void setSourceGrid(const ScheduleGrid& grid);
    // The page's grid loaded afresh (another worker): the draft becomes it even mid-stroke, whose end
    // then writes the loaded grid with the stroke's later cells.
    void reloadGrid(const ScheduleGrid& grid);
    bool isPainting() const { return m_session.targetAllowed.has_value(); }
    const ScheduleGridPaintSession& session() const { return m_session; }

    // None: the application's locale, read at each label.
    void setLocale(std::optional<QString> locale);
    QString locale() const;

    QList<bool> cells() const;
    int allowedHours() const;
    // "98 / 168 hours per week"
    QString hoursLine() const;
    QString warningText() const;
    static QStringList presetTitles();
    QStringList axisLabels() const;
    QString accessibilityValue() const;
    QString accessibilityDescription() const;
    int labelsRevision() const { return m_labelsRevision; }

    // A cell's frame in the grid's coordinates, reported by the view after each layout.
    Q_INVOKABLE void reportCellFrame(int day, int hour, const QRectF& frame);
    // The cell whose frame holds the point (left and top edges in, right and bottom edges out).
    std::optional<ScheduleGridCell> cellAt(QPointF point) const;
    // The same as day × 24 + hour, or -1 (the view's hover outline).
    Q_INVOKABLE int cellIndexAt(QPointF point) const;

    // A stroke: the press and every move paint the cell under the point; points off every cell do nothing.
    Q_INVOKABLE void paintAt(QPointF point);
    Q_INVOKABLE void finishStroke();
    // Flips one cell and commits.
    Q_INVOKABLE void toggleCell(int day, int hour);
    // By index into the presets' order (All hours … Clear); ends any stroke and commits.
    Q_INVOKABLE void applyPreset(int index);

    // "Monday 09:00" / "Monday 9 AM"
    Q_INVOKABLE QString cellName(int day, int hour) const;

Q_SIGNALS:
    void gridChanged();
    void labelsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setDraft(const ScheduleGrid& grid);
    void commitIfChanged();

    ScheduleGrid m_draft;
    ScheduleGrid m_source;
    ScheduleGridPaintSession m_session;
    QHash<ScheduleGridCell, QRectF> m_frames;
    std::optional<QString> m_locale;
    int m_axisLabelStep = 6;
    int m_labelsRevision = 0;
    Commit m_commit;
};

} // namespace mirvo::dashboard
