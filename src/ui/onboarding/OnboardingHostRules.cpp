/*
 * Derives everything the setup window's rail, footer and page headings show from the current step
 * and a set of state flags. railItems() and footer() each fill a plain struct from their
 * arguments, with private helpers choosing the footer hint, the primary button's label and whether
 * the step may be left. Nothing is kept between calls, so a caller asks again after its state
 * changes. Positions are compared and numbered through the enum's integer values, so those values
 * have to run in the rail's order.
 */
#include "ui/onboarding/OnboardingHostRules.h"

#include "onboarding/OnboardingPageCopy.h"

#include <array>

using namespace Qt::StringLiterals;

namespace mirvo::onboarding::OnboardingHostRules {

namespace {

// railItems() emits its items in this order, while isDone and stepNumber() go by the enum's
// integer values. The two orders have to agree, or numbers and check marks would no longer match
// positions. A new step has to be entered here too, as the array isn't derived from the enum.
constexpr std::array allSteps{OnboardingStep::tradeoff,    OnboardingStep::identity, OnboardingStep::performance,
                              OnboardingStep::schedule,    OnboardingStep::storage,  OnboardingStep::permissions,
                              OnboardingStep::done};

// Says only which steps a re-enrolment passes over; railItems() combines it with the flag that
// tells whether this run is one.
bool skippedOnReEnrollment(OnboardingStep step)
{
    return step == OnboardingStep::performance || step == OnboardingStep::schedule || step == OnboardingStep::storage;
}

QString stepHint(const FooterFacts& facts)
{
    switch (facts.step) {
    case OnboardingStep::tradeoff:
        return u"Next you'll name this computer and set when Mirvo is allowed to work."_s;
    case OnboardingStep::identity:
        return {};
    case OnboardingStep::performance:
        return u"Caps are ceilings, not targets. Mirvo prioritizes other apps and uses less when your computer "
               "needs the room."_s;
    case OnboardingStep::schedule:
        return u"Drag to paint hours. Times are local to your computer."_s;
    case OnboardingStep::storage:
        return storageMinimumHint();
    case OnboardingStep::permissions:
        return startupFooterHint(facts.openAtLoginAvailable);
    case OnboardingStep::done:
        // Tested before the surface copy, so the DEMO notice replaces the tray-dependent hint for
        // as long as the demonstration shows.
        if (facts.isShowingEarningLoopDemo)
            return u"DEMO only — no real work was claimed, no customer audio was used, and no payment was earned."_s;
        return DoneStepSurfaceCopy::make(facts.livesInTray, facts.hasTrayHost).footerHint;
    }
    // Reached only for a value outside the enumerators. With no default case above, a compiler
    // that checks enum switches can point out a step added without a hint.
    return {};
}

QString primaryLabel(const FooterFacts& facts)
{
    switch (facts.step) {
    case OnboardingStep::permissions:
        return u"Finish"_s;
    case OnboardingStep::done:
        // The demonstration's last button points at the tray; where Mirvo does not live there, the
        // dashboard opens instead.
        if (facts.isShowingEarningLoopDemo && facts.demoInLastPhase && !facts.livesInTray)
            return u"Open dashboard"_s;
        // In the last phase this is reached only when Mirvo lives in the tray; in earlier phases,
        // on either surface. A demonstration without a label of its own falls through to the
        // choices below.
        if (facts.isShowingEarningLoopDemo && facts.demoPrimaryCTA)
            return *facts.demoPrimaryCTA;
        if (facts.shouldOfferEarningLoopDemo)
            return u"See how you earn"_s;
        return facts.isDemoReplay ? u"Close"_s : u"Open dashboard"_s;
    default:
        return u"Continue"_s;
    }
}

// Leaves isWorking out: footer() adds it for primaryEnabled, so during work canAdvance can stay
// true while the button is off.
bool canAdvance(const FooterFacts& facts)
{
    switch (facts.step) {
    case OnboardingStep::identity:
        return facts.canContinueFromIdentity;
    case OnboardingStep::permissions:
        // A first enrolment needs a valid contact email to finish; a re-enrolment passes without
        // one.
        return facts.isReEnrollment || facts.contactEmailIsValid;
    default:
        return true;
    }
}

} // namespace

QString railTitle(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::tradeoff: return u"The deal"_s;
    case OnboardingStep::identity: return u"Identity"_s;
    case OnboardingStep::performance: return u"Performance"_s;
    case OnboardingStep::schedule: return u"Schedule"_s;
    case OnboardingStep::storage: return u"Storage"_s;
    case OnboardingStep::permissions: return u"Startup"_s;
    case OnboardingStep::done: return u"Done"_s;
    }
    return {};
}

QString stepNumber(OnboardingStep step)
{
    // Enum values count from 0, hence the added 1. Width 2, base 10 and the '0' fill pad the
    // result: storage has the value 4 and gives "05".
    return u"%1"_s.arg(int(step) + 1, 2, 10, u'0');
}

QString stepEyebrow(OnboardingStep step)
{
    return u"Step "_s + stepNumber(step) + u" \u00B7 "_s + railTitle(step);
}

// Done is tested before active here, and active before done in accessibilityValue(). The results
// still agree for items from railItems(), where a step can't be both before the current one and
// equal to it.
RailItem::Glyph RailItem::glyph() const
{
    if (isDone)
        return Glyph::check;
    if (isActive)
        return Glyph::dot;
    if (isSkipped)
        return Glyph::dash;
    return Glyph::none;
}

QString RailItem::accessibilityValue() const
{
    // An active item can also be skipped, when a re-enrolment stands on one of the skipped steps.
    // Being current wins here, as the dot wins over the dash in glyph().
    if (isActive)
        return u"Current step"_s;
    if (isDone)
        return u"Completed"_s;
    if (isSkipped)
        return isEnabled ? u"Skipped"_s : u"Skipped, unavailable"_s;
    return isEnabled ? u"Not completed"_s : u"Unavailable"_s;
}

// Example: a re-enrolment at permissions gives tradeoff and identity as done, performance,
// schedule and storage as skipped, permissions as active, and done with no mark.
QList<RailItem> railItems(OnboardingStep current, bool isReEnrollment,
                          const std::function<bool(OnboardingStep)>& canSelect)
{
    QList<RailItem> items;
    for (OnboardingStep step : allSteps) {
        RailItem item;
        item.step = step;
        item.isActive = step == current;
        item.isSkipped = isReEnrollment && skippedOnReEnrollment(step);
        item.isDone = int(step) < int(current) && !item.isSkipped;
        // An empty callback disables every item; calling it unchecked would throw
        // std::bad_function_call.
        item.isEnabled = canSelect && canSelect(step);
        item.isLast = step == OnboardingStep::done;
        items << item;
    }
    return items;
}

Footer footer(const FooterFacts& facts)
{
    Footer f;
    f.hint = stepHint(facts);
    f.showsConsent = facts.step == OnboardingStep::identity;
    f.showsSkipDemo = facts.isShowingEarningLoopDemo;
    // The first step has nothing before it and the last offers no way back. During the
    // demonstration Skip demo takes the place of Back, so the two never show together and one
    // secondaryEnabled flag serves both.
    f.showsBack = !facts.isShowingEarningLoopDemo && facts.step != OnboardingStep::tradeoff
        && facts.step != OnboardingStep::done;
    f.secondaryEnabled = !facts.isWorking;
    f.primaryLabel = primaryLabel(facts);
    f.canAdvance = canAdvance(facts);
    f.primaryEnabled = f.canAdvance && !facts.isWorking;
    // Follows the legal terms alone. With the terms accepted but canContinueFromIdentity false,
    // the button is off and carries no hint.
    if (facts.step == OnboardingStep::identity && !facts.hasAcceptedLegalTerms)
        f.primaryAccessibilityHint = u"Accept the Worker Agreement and Privacy Policy to continue."_s;
    return f;
}

// The two surface flags affect only the permissions step; the other headings are fixed texts under
// their eyebrow.
PageHeading pageHeading(OnboardingStep step, bool hasTrayHost, bool openAtLoginAvailable)
{
    switch (step) {
    case OnboardingStep::tradeoff:
        return {stepEyebrow(step), u"What Mirvo does with your computer"_s,
                u"We'll pay you for using some of your computer when you're not using it."_s};
    case OnboardingStep::identity:
        return {stepEyebrow(step), u"Choose your worker's name"_s,
                u"Spin a permanent Worker ID, then name this computer for dashboards and payouts — not your "
                "computer’s hostname."_s};
    case OnboardingStep::performance:
        return {stepEyebrow(step), u"Set work limits"_s,
                u"Caps are ceilings, not targets. Mirvo prioritizes other apps and uses less when your computer "
                "needs the room."_s};
    case OnboardingStep::schedule:
        return {stepEyebrow(step), u"When is Mirvo allowed to run?"_s,
                u"Allowed hours are windows when Mirvo may work. Mirvo still pauses when your computer needs CPU "
                "or RAM."_s};
    case OnboardingStep::storage:
        return {stepEyebrow(step), u"How much space can Mirvo use?"_s,
                u"Mirvo works by downloading AI models that run on your computer — how much space do you want to "
                "use?"_s};
    case OnboardingStep::permissions:
        // A local run has no start at login to offer: the headline says what the step is for there.
        return {stepEyebrow(step),
                openAtLoginAvailable ? u"Start Mirvo after restart."_s : u"Choose where Mirvo shows."_s,
                startupLead(hasTrayHost, openAtLoginAvailable)};
    case OnboardingStep::done:
        return {stepEyebrow(step), u"You're all set"_s, u"Setup is complete."_s};
    }
    return {};
}

QString storageMinimumHint()
{
    return OnboardingStorageCopy::minimumHint();
}

} // namespace mirvo::onboarding::OnboardingHostRules
