#pragma once

// Helpers of the state model's .cpp files.

#include "platform/Clock.h"
#include "platform/Log.h"
#include "presentation/PropertyValues.h"

#include <functional>

MIRVO_DECLARE_LOG_CATEGORY(lcAppModel)

namespace mirvo::appstate {

namespace detail = presentation::detail;

// The review-mode entitlement cache in the user defaults.
inline const QString entitlementAccountKey = QStringLiteral("mirvo.uiReview.entitlement.accountId");
inline const QString entitlementEntitledKey = QStringLiteral("mirvo.uiReview.entitlement.entitled");
inline const QString entitlementFetchedAtKey = QStringLiteral("mirvo.uiReview.entitlement.fetchedAt");

// The status shown while a legal review holds the work.
inline const QString legalReviewSub =
    QStringLiteral("Review the updated Worker Agreement and Privacy Policy to resume work.");
// The same while the owner's own pause holds: accepting does not end it.
inline const QString legalReviewWhilePausedSub =
    QStringLiteral("Review the updated Worker Agreement and Privacy Policy; Mirvo stays paused until you resume.");
inline const QString legalReviewTooltip = QStringLiteral("Mirvo \u00B7 Legal review required");

// A repeating callback on the model's clock, so that tests drive it with their own.
class TickTimer {
public:
    TickTimer(Clock& clock, std::chrono::milliseconds interval, QObject* context, std::function<void()> fn)
        : m_clock(clock), m_interval(interval), m_context(context), m_fn(std::move(fn))
    {
        arm();
    }

private:
    void arm()
    {
        m_timer = m_clock.callAfter(m_interval, m_context, [this] {
            arm();
            m_fn();
        });
    }

    Clock& m_clock;
    const std::chrono::milliseconds m_interval;
    QObject* const m_context;
    const std::function<void()> m_fn;
    Clock::Timer m_timer;
};

} // namespace mirvo::appstate
