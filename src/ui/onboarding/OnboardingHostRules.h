#pragma once

#include "domain/OnboardingStep.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace mirvo::onboarding {

// The setup window's step rail and footer, as pure functions of the setup model's state: the host view
// only draws what these say.
namespace OnboardingHostRules {

// The rail's title of a step ("Startup" for the permissions step).
QString railTitle(OnboardingStep step);
// Each step's number, once each in the rail's order ("01" to "07"), and the eyebrow above its page
// ("Step 05 · Storage"); the pre-setup card lists the same.
QString stepNumber(OnboardingStep step);
QString stepEyebrow(OnboardingStep step);

struct RailItem {
    enum class Glyph { none, check, dot, dash };
    OnboardingStep step = OnboardingStep::tradeoff;
    bool isActive = false;
    bool isDone = false;
    bool isSkipped = false;
    bool isEnabled = false;
    bool isLast = false;

    Glyph glyph() const;
    // What assistive technology reads as the item's value.
    QString accessibilityValue() const;
};

// One item per step, in order. A re-enrolment shows performance, schedule and storage as skipped, never
// as done.
QList<RailItem> railItems(OnboardingStep current, bool isReEnrollment,
                          const std::function<bool(OnboardingStep)>& canSelect);

struct FooterFacts {
    OnboardingStep step = OnboardingStep::tradeoff;
    bool isReEnrollment = false;
    bool isWorking = false;
    bool hasAcceptedLegalTerms = false;
    // The tray is where Mirvo lives: chosen, and a tray host shows it.
    bool livesInTray = true;
    // The desktop has a tray host at all; without one the dashboard is the surface.
    bool hasTrayHost = true;
    // Open at Login can be turned on here (not in a local run).
    bool openAtLoginAvailable = true;
    bool isDemoReplay = false;
    bool isShowingEarningLoopDemo = false;
    // The running demonstration's own primary label; none without a controller.
    std::optional<QString> demoPrimaryCTA;
    // The demonstration shows its last phase, whose button ends setup.
    bool demoInLastPhase = false;
    bool shouldOfferEarningLoopDemo = false;
    bool canContinueFromIdentity = false;
    bool contactEmailIsValid = false;
};

struct Footer {
    QString hint;
    bool showsConsent = false;
    bool showsSkipDemo = false;
    bool showsBack = false;
    bool secondaryEnabled = false; // Back or Skip demo
    QString primaryLabel;
    bool canAdvance = false;
    bool primaryEnabled = false;
    QString primaryAccessibilityHint;
};

Footer footer(const FooterFacts& facts);

// A step page's heading blocks.
struct PageHeading {
    QString eyebrow;
    QString headline;
    QString lead;
};
// The startup step's lead follows whether the desktop has a tray host and whether Open at Login can be had.
PageHeading pageHeading(OnboardingStep step, bool hasTrayHost = true, bool openAtLoginAvailable = true);

// The storage step's minimum, shared with its page.
QString storageMinimumHint();

} // namespace OnboardingHostRules

} // namespace mirvo::onboarding
