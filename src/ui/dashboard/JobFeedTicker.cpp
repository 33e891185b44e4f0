/*
 * Fills and advances a short list of feed rows for a view. appear() takes one snapshot of the
 * inputs, seeds the list only while it is empty, and starts a chain of one-shot timers when
 * animating. Each firing arms the next one and puts a fresh demo row in front. disappear() breaks
 * the chain but keeps the rows, so a later appear() goes on from them.
 */
#include "ui/dashboard/JobFeedTicker.h"

#include "account/EarningsTypes.h"

namespace mirvo::dashboard {

JobFeedTicker::JobFeedTicker(Clock& clock, std::function<Inputs()> inputs, QObject* parent)
    : QObject(parent), m_clock(clock), m_inputs(std::move(inputs))
{
}

JobFeedTicker::~JobFeedTicker() = default;

QVariantList JobFeedTicker::rowsValue() const
{
    QVariantList out;
    out.reserve(m_rows.size());
    for (const JobFeedRow& row : m_rows)
        out.append(row.toVariantMap());
    return out;
}

void JobFeedTicker::appear()
{
    const Inputs inputs = m_inputs ? m_inputs() : Inputs{};
    if (m_rows.isEmpty())
        seed(inputs);
    if (inputs.animate && !m_timer.isActive()) {
        schedulePush();
        Q_EMIT tickingChanged();
    }
}

void JobFeedTicker::disappear()
{
    if (!m_timer.isActive())
        return;
    m_timer.cancel();
    Q_EMIT tickingChanged();
}

void JobFeedTicker::seed(const Inputs& inputs)
{
    if (inputs.animate) {
        SplitMix64 generator(jobFeedSeed);
        RandomDraws draws(generator);
        // Each row is four seconds older than the one before, so k = 5 lies 20 s before inputs.now
        // and the list starts out newest first.
        for (int k = 0; k < jobFeedRowLimit; ++k)
            m_rows.append(makeDemoJobRow(inputs.now.addSecs(-4 * k), draws));
    } else {
        for (const account::JobRecord& record : inputs.seedRecords.first(
                 std::min<qsizetype>(inputs.seedRecords.size(), jobFeedRowLimit)))
            m_rows.append(jobFeedRow(record, inputs.now));
    }
    if (!m_rows.isEmpty())
        Q_EMIT rowsChanged();
}

void JobFeedTicker::schedulePush()
{
    m_timer = m_clock.callAfter(pushInterval, this, [this] {
        // Armed before the push: a rowsChanged listener that calls disappear() then cancels the
        // next firing, which would otherwise be armed after it.
        schedulePush();
        pushRow();
    });
}

void JobFeedTicker::pushRow()
{
    RandomDraws draws = RandomDraws::system();
    m_rows.prepend(makeDemoJobRow(m_clock.now(), draws));
    while (m_rows.size() > jobFeedRowLimit)
        m_rows.removeLast();
    Q_EMIT rowsChanged();
}

} // namespace mirvo::dashboard
