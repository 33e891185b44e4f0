#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QStringList>

#include <optional>
#include <vector>

namespace mirvo::onboarding {

// One word drum of the Worker ID: an endless wheel over a word list whose position is a virtual index
// (the centre word is the one at the rounded position, wrapped into the list). It owns the position and
// its timers; the view eases towards each new position as `motion` says and reports the owner's drags,
// wheel turns, clicks and keys. Every word the drum chooses goes out through wordChosen. Main thread.
class WorkerIDDrum : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList words READ words WRITE setWords NOTIFY wordsChanged FINAL)
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool isDisabled READ isDisabled WRITE setDisabled NOTIFY isDisabledChanged FINAL)
    Q_PROPERTY(int spinTrigger READ spinTrigger WRITE setSpinTrigger NOTIFY spinTriggerChanged FINAL)
    Q_PROPERTY(int slotIndex READ slotIndex WRITE setSlotIndex NOTIFY slotIndexChanged FINAL)
    Q_PROPERTY(double rollPosition READ rollPosition NOTIFY rollPositionChanged FINAL)
    Q_PROPERTY(Motion motion READ motion NOTIFY rollPositionChanged FINAL)
    Q_PROPERTY(int motionMs READ motionMs NOTIFY rollPositionChanged FINAL)
    // The motion's cubic Bézier as the view's easing takes it; empty for a linear motion.
    Q_PROPERTY(QList<qreal> motionCurve READ motionCurve NOTIFY rollPositionChanged FINAL)
    Q_PROPERTY(QString centerWord READ centerWord NOTIFY rollPositionChanged FINAL)
    Q_PROPERTY(bool isUserInteracting READ isUserInteracting NOTIFY isUserInteractingChanged FINAL)

public:
    // How the view reaches a new position: at once, linearly (a spin's step), with the snap's ease
    // (0.18, 0.86, 0.24, 1) or with the spin's settling ease (0.16, 0.9, 0.2, 1).
    enum class Motion { jump, linear, ease, settle };
    Q_ENUM(Motion)

    static constexpr double rowHeight = 28;
    static constexpr int visibleRows = 5;
    static constexpr Milliseconds scrollQuiet{120};
    static constexpr Milliseconds snapDuration{160};
    static constexpr Milliseconds snapTidyUp{190};
    static constexpr Milliseconds animateDuration{180};
    static constexpr Milliseconds animateTidyUp{220};
    static constexpr Milliseconds settleDuration{140};
    static constexpr Milliseconds settleTidyUp{180};

    explicit WorkerIDDrum(QObject* parent = nullptr);
    ~WorkerIDDrum() override;
    void setClock(Clock& clock) { m_clock = &clock; }

    // ---- Rules --------------------------------------------------------------------------------------------
    // Halves away from zero.
    static qint64 rounded(double value);
    // The index wrapped into 0 … count − 1 (0 for an empty list).
    static int wrapped(qint64 index, int count);
    // The position nearest to `position` at which word `index` of `count` sits in the centre; a tie
    // between the place behind and the one ahead goes behind.
    static double nearestVirtualIndex(double position, int index, int count);
    // The spin's step intervals in seconds: 24, 33 or 42 steps for slots 0, 1, 2, each d + (k/n)² d
    // with d = 12, 14 or 16 ms, slowing from d to 2d.
    static std::vector<double> spinIntervals(int slotIndex);
    // The vertical delta of one wheel event in points: the pixel delta when the device gives one, else
    // a row per notch (120 eighths of a degree). Positive (turned up) brings earlier words.
    Q_INVOKABLE static double wheelDelta(QPointF pixelDelta, QPoint angleDelta);

    // Row r (−2 … 2) at a displayed position: its word and its offset from the centre, downwards.
    Q_INVOKABLE QString wordAt(double position, int row) const;
    Q_INVOKABLE static double rowOffset(double position, int row);

    // ---- Inputs and state ---------------------------------------------------------------------------------
    const QStringList& words() const { return m_words; }
    void setWords(const QStringList& words);
    const QString& selection() const { return m_selection; }
    void setSelection(const QString& selection);
    bool isDisabled() const { return m_isDisabled; }
    void setDisabled(bool disabled);
    int spinTrigger() const { return m_spinTrigger; }
    void setSpinTrigger(int trigger);
    int slotIndex() const { return m_slotIndex; }
    void setSlotIndex(int slot);
    double rollPosition() const { return m_rollPosition; }
    Motion motion() const { return m_motion; }
    int motionMs() const { return m_motionMs; }
    QList<qreal> motionCurve() const;
    QString centerWord() const { return wordAt(m_rollPosition, 0); }
    bool isUserInteracting() const { return m_isUserInteracting; }
    bool isSpinning() const;

    // ---- What the owner does ------------------------------------------------------------------------------
    // The drum came on screen: it shows its selection at once and ignores earlier spin triggers.
    Q_INVOKABLE void appear();
    // A click on a row other than the centre one.
    Q_INVOKABLE void select(const QString& word);
    // Arrow keys and adjust actions: −1 up, +1 down, wrapping.
    Q_INVOKABLE void moveSelection(int step);
    Q_INVOKABLE void scroll(double deltaY);
    Q_INVOKABLE void dragChanged(double translationY);
    Q_INVOKABLE void dragEnded();

Q_SIGNALS:
    void wordsChanged();
    void selectionChanged();
    void isDisabledChanged();
    void spinTriggerChanged();
    void slotIndexChanged();
    void rollPositionChanged();
    void isUserInteractingChanged();
    // The drum chose this word (the owner replaces its slot's word with it).
    void wordChosen(const QString& word);
    // The drum should not keep keyboard focus.
    void focusReleased();

private:
    void moveTo(double position, Motion motion, Milliseconds duration = {});
    void setInteracting(bool interacting);
    void chooseCenterIfChanged();
    void cancelTimers();
    void snapToCenteredWord();
    void animateTo(const QString& word, bool spin);
    void spinStep();
    void startPendingSpin();

    Clock* m_clock;
    QStringList m_words;
    QString m_selection;
    bool m_isDisabled = false;
    int m_spinTrigger = 0;
    int m_slotIndex = 0;
    bool m_appeared = false;

    double m_rollPosition = 0;
    Motion m_motion = Motion::jump;
    int m_motionMs = 0;
    std::optional<double> m_dragStartPosition;
    bool m_isUserInteracting = false;
    int m_lastSpinTrigger = 0;
    Clock::Timer m_spinTask;
    Clock::Timer m_scrollSnapTask;

    struct Spin {
        double start = 0;
        int target = 0;
        int step = 0;
        std::vector<double> intervals;
    };
    std::optional<Spin> m_spin;
};

} // namespace mirvo::onboarding
