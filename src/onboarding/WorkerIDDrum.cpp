/*
 * Turns clicks, keys, drags, wheel events and spin triggers into positions on an endless word
 * wheel. Each movement ends in moveTo, which publishes position, motion and duration under one
 * signal. Positions may run outside the list while the wheel moves; a delayed jump then brings
 * them back to the matching list index. Chosen words go out through wordChosen, but the stored
 * selection changes only when the owner calls setSelection. Before appear is called, neither a new
 * selection nor a spin trigger moves the wheel.
 */
#include "onboarding/WorkerIDDrum.h"

#include <QMetaObject>

#include <cmath>

namespace mirvo::onboarding {

namespace {

Milliseconds millisecondsOf(double seconds)
{
    return std::chrono::round<Milliseconds>(std::chrono::duration<double>(seconds));
}

} // namespace

WorkerIDDrum::WorkerIDDrum(QObject* parent) : QObject(parent), m_clock(&Clock::system()) {}

WorkerIDDrum::~WorkerIDDrum() = default;

// ---- Rules --------------------------------------------------------------------------------------------------

qint64 WorkerIDDrum::rounded(double value)
{
    if (!std::isfinite(value))
        return 0;
    // The clamp keeps the value inside qint64's range, since converting a larger double would be
    // undefined.
    return qint64(std::round(std::clamp(value, -1e15, 1e15)));
}

int WorkerIDDrum::wrapped(qint64 index, int count)
{
    if (count <= 0)
        return 0;
    // C++ keeps the sign of the dividend in %, so the count is added and the remainder taken
    // again: −1 of 5 gives −1, then 4, the last word.
    return int(((index % count) + count) % count);
}

double WorkerIDDrum::nearestVirtualIndex(double position, int index, int count)
{
    if (count <= 0)
        return 0;
    const double n = count;
    // The candidates are the word's place in the cycle that holds the position and one cycle
    // either side. At position 9 of ten words, index 0 has the places −10, 0 and 10; 10 wins, so
    // the wheel rolls one row on instead of nine back.
    const double base = position - std::fmod(position, n) + index;
    const double best = std::abs(base - position) < std::abs(base - n - position) ? base : base - n;
    return std::abs(base + n - position) < std::abs(best - position) ? base + n : best;
}

std::vector<double> WorkerIDDrum::spinIntervals(int slotIndex)
{
    const int slot = std::clamp(slotIndex, 0, 2);
    const int steps = 24 + 9 * slot;
    const double d = 0.012 + 0.002 * slot;
    std::vector<double> intervals;
    intervals.reserve(steps);
    for (int k = 1; k <= steps; ++k) {
        const double progress = double(k) / steps;
        // The squared progress keeps the early steps quick and puts most of the slowing at the
        // end. Slots 0, 1 and 2 add up to about 390, 623 and 904 ms, so drums started together
        // stop one after another.
        intervals.push_back(d + progress * progress * d);
    }
    return intervals;
}

double WorkerIDDrum::wheelDelta(QPointF pixelDelta, QPoint angleDelta)
{
    if (!pixelDelta.isNull())
        return pixelDelta.y();
    return angleDelta.y() / 120.0 * rowHeight;
}

QString WorkerIDDrum::wordAt(double position, int row) const
{
    if (m_words.isEmpty())
        return {};
    return m_words.at(wrapped(rounded(position) + row, int(m_words.size())));
}

double WorkerIDDrum::rowOffset(double position, int row)
{
    // At position 3.25 the centre row sits 7 points up. When rounding moves to the next word, the
    // row numbers shift by one and each word keeps its offset, so nothing jumps.
    return (double(rounded(position)) - position + row) * rowHeight;
}

QList<qreal> WorkerIDDrum::motionCurve() const
{
    switch (m_motion) {
    case Motion::ease: return {0.18, 0.86, 0.24, 1.0, 1.0, 1.0};
    case Motion::settle: return {0.16, 0.9, 0.2, 1.0, 1.0, 1.0};
    case Motion::jump:
    case Motion::linear: return {};
    }
    return {};
}

// ---- Inputs -------------------------------------------------------------------------------------------------

void WorkerIDDrum::setWords(const QStringList& words)
{
    if (words == m_words)
        return;
    m_words = words;
    Q_EMIT wordsChanged();
    if (const qsizetype index = m_words.indexOf(m_selection); m_appeared && index >= 0)
        moveTo(double(index), Motion::jump);
    else
        Q_EMIT rollPositionChanged(); // the centre word reads the new list
}

void WorkerIDDrum::setSelection(const QString& selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    Q_EMIT selectionChanged();
    // A pending spin takes the new word; a drag's or a scroll's own echo leaves the wheel where it is.
    if (!m_appeared || m_spinTrigger != m_lastSpinTrigger || m_isUserInteracting)
        return;
    animateTo(m_selection, false);
}

void WorkerIDDrum::setDisabled(bool disabled)
{
    if (disabled == m_isDisabled)
        return;
    m_isDisabled = disabled;
    Q_EMIT isDisabledChanged();
    if (disabled)
        Q_EMIT focusReleased();
}

void WorkerIDDrum::setSpinTrigger(int trigger)
{
    if (trigger == m_spinTrigger)
        return;
    m_spinTrigger = trigger;
    Q_EMIT spinTriggerChanged();
    // The new word comes in the same update: spin once both are in.
    QMetaObject::invokeMethod(this, &WorkerIDDrum::startPendingSpin, Qt::QueuedConnection);
}

void WorkerIDDrum::startPendingSpin()
{
    // Two trigger changes in one update queue two calls; the first records the trigger and the
    // second stops here.
    if (!m_appeared || m_spinTrigger == m_lastSpinTrigger)
        return;
    m_lastSpinTrigger = m_spinTrigger;
    animateTo(m_selection, true);
}

void WorkerIDDrum::setSlotIndex(int slot)
{
    if (slot == m_slotIndex)
        return;
    m_slotIndex = slot;
    Q_EMIT slotIndexChanged();
}

bool WorkerIDDrum::isSpinning() const
{
    // Stays true through the settling move, until its tidy-up resets the state.
    return m_spin.has_value();
}

void WorkerIDDrum::appear()
{
    m_appeared = true;
    m_lastSpinTrigger = m_spinTrigger;
    // A selection missing from the list gives −1, which becomes 0, so the wheel opens on the first
    // word.
    moveTo(double(std::max<qsizetype>(m_words.indexOf(m_selection), 0)), Motion::jump);
}

// ---- What the owner does ------------------------------------------------------------------------------------

void WorkerIDDrum::select(const QString& word)
{
    if (m_isDisabled)
        return;
    // Cleared before the signal: setSelection, if the owner calls it in answer, would otherwise
    // take the word for a drag's echo and leave the wheel still.
    setInteracting(false);
    Q_EMIT wordChosen(word);
    animateTo(word, false);
    // A click leaves no focus behind, once the press has given it.
    QMetaObject::invokeMethod(this, &WorkerIDDrum::focusReleased, Qt::QueuedConnection);
}

void WorkerIDDrum::moveSelection(int step)
{
    if (m_isDisabled || m_words.isEmpty())
        return;
    const qsizetype i = std::max<qsizetype>(m_words.indexOf(m_selection), 0);
    const QString word = m_words.at(wrapped(i + step, int(m_words.size())));
    setInteracting(false);
    Q_EMIT wordChosen(word);
    animateTo(word, false);
}

void WorkerIDDrum::scroll(double deltaY)
{
    if (m_isDisabled || !std::isfinite(deltaY))
        return;
    cancelTimers();
    setInteracting(true);
    Q_EMIT focusReleased();
    moveTo(m_rollPosition + deltaY / -rowHeight, Motion::jump);
    chooseCenterIfChanged();
    // cancelTimers has dropped the previous event's timer, so the snap waits for a full quiet
    // period after the last event.
    m_scrollSnapTask = m_clock->callAfter(scrollQuiet, this, [this] { snapToCenteredWord(); });
}

void WorkerIDDrum::dragChanged(double translationY)
{
    if (m_isDisabled || !std::isfinite(translationY))
        return;
    cancelTimers();
    // The translation counts from the start of the drag, so it is added to the position saved
    // then; adding it to the current position would count earlier movement again.
    if (!m_dragStartPosition) {
        m_dragStartPosition = m_rollPosition;
        setInteracting(true);
        Q_EMIT focusReleased();
    }
    moveTo(*m_dragStartPosition + translationY / -rowHeight, Motion::jump);
    chooseCenterIfChanged();
}

void WorkerIDDrum::dragEnded()
{
    if (m_isDisabled)
        return;
    m_dragStartPosition.reset();
    snapToCenteredWord();
}

// ---- Movement -----------------------------------------------------------------------------------------------

void WorkerIDDrum::moveTo(double position, Motion motion, Milliseconds duration)
{
    const int ms = motion == Motion::jump ? 0 : int(duration.count());
    // Motion and duration count as changes too, since they share the position's signal: a jump to
    // where an ease has just ended is still published.
    if (position == m_rollPosition && motion == m_motion && ms == m_motionMs)
        return;
    m_rollPosition = position;
    m_motion = motion;
    m_motionMs = ms;
    Q_EMIT rollPositionChanged();
}

void WorkerIDDrum::setInteracting(bool interacting)
{
    if (interacting == m_isUserInteracting)
        return;
    m_isUserInteracting = interacting;
    Q_EMIT isUserInteractingChanged();
}

void WorkerIDDrum::chooseCenterIfChanged()
{
    if (const QString word = centerWord(); word != m_selection)
        Q_EMIT wordChosen(word);
}

void WorkerIDDrum::cancelTimers()
{
    // spinStep reads m_spin without a check, so its pending call must be cancelled whenever the
    // state is reset.
    m_spinTask.cancel();
    m_scrollSnapTask.cancel();
    m_spin.reset();
}

void WorkerIDDrum::snapToCenteredWord()
{
    if (m_words.isEmpty())
        return;
    const qint64 c = rounded(m_rollPosition);
    if (const QString word = m_words.at(wrapped(c, int(m_words.size()))); word != m_selection)
        Q_EMIT wordChosen(word);
    moveTo(double(c), Motion::ease, snapDuration);
    // The tidy-up waits longer than the ease so as not to cut it short. Until then the drum counts
    // as interacting, so the owner's echo of the chosen word does not start another move.
    m_scrollSnapTask = m_clock->callAfter(snapTidyUp, this, [this, c] {
        setInteracting(false);
        // Back into the list's range; nothing visible changes.
        moveTo(double(wrapped(c, int(m_words.size()))), Motion::jump);
    });
}

void WorkerIDDrum::animateTo(const QString& word, bool spin)
{
    const qsizetype i = m_words.indexOf(word);
    // An unknown word leaves before the timers are cancelled, so a move under way carries on.
    if (i < 0)
        return;
    cancelTimers();
    m_dragStartPosition.reset();
    setInteracting(false);
    if (spin) {
        m_spin = Spin{double(rounded(m_rollPosition)), int(i), 0, spinIntervals(m_slotIndex)};
        spinStep();
        return;
    }
    moveTo(nearestVirtualIndex(m_rollPosition, int(i), int(m_words.size())), Motion::ease, animateDuration);
    m_spinTask = m_clock->callAfter(animateTidyUp, this, [this, i] { moveTo(double(i), Motion::jump); });
}

void WorkerIDDrum::spinStep()
{
    Spin& spin = *m_spin;
    if (spin.step < int(spin.intervals.size())) {
        const double interval = spin.intervals.at(spin.step);
        ++spin.step;
        // The movement takes 82% of the interval, so it ends before the next step starts: slot 0
        // first moves for 10 ms and steps again after 12 ms.
        moveTo(spin.start + spin.step, Motion::linear, millisecondsOf(0.82 * interval));
        m_spinTask = m_clock->callAfter(millisecondsOf(interval), this, [this] { spinStep(); });
        return;
    }
    const int target = spin.target;
    // The steps ignore the target, and this move corrects for it. With five words, a slot 0 spin
    // from 3 ends at 27; target 1 is nearest at 26, one row back.
    moveTo(nearestVirtualIndex(m_rollPosition, target, int(m_words.size())), Motion::settle, settleDuration);
    m_spinTask = m_clock->callAfter(settleTidyUp, this, [this, target] {
        m_spin.reset();
        moveTo(double(target), Motion::jump);
    });
}

} // namespace mirvo::onboarding
