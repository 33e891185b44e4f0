/*
 * Checks the rules that decide what the setup window's step rail and footer show, by calling
 * OnboardingHostRules directly with plain values and no window. The rail tests turn the returned
 * items into a short string with one letter per step, so that a row states the whole rail at once.
 * The footer tests start from at(), which describes a step ready to go on, change the facts a row
 * is about, and compare labels, hints and enabled states. The texts are compared word for word, so
 * a change of wording in the rules needs the same change here.
 */
#include "TestMain.h"
#include "ui/onboarding/OnboardingHostRules.h"

#include <QTest>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Glyph = OnboardingHostRules::RailItem::Glyph;

using Facts = OnboardingHostRules::FooterFacts;

// The state of a first setup at `step`, ready to go on.
Facts at(OnboardingStep step)
{
    // Fields not set here keep the defaults of FooterFacts. The rows depend on that: those
    // expecting the tray hint never set livesInTray or hasTrayHost.
    Facts f;
    f.step = step;
    f.hasAcceptedLegalTerms = true;
    f.canContinueFromIdentity = true;
    f.contactEmailIsValid = true;
    return f;
}

// "A" active, "D" done (check), "S" skipped (dash), "-" nothing; lower case when the item cannot be selected.
QString railPicture(const QList<OnboardingHostRules::RailItem>& items)
{
    QString out;
    for (const auto& item : items) {
        // Stays only for a glyph the switch does not name. An item with no glyph prints N, or n
        // when it cannot be selected.
        QChar c = u'-';
        switch (item.glyph()) {
        case Glyph::check: c = u'D'; break;
        case Glyph::dot: c = u'A'; break;
        case Glyph::dash: c = u'S'; break;
        case Glyph::none: c = u'N'; break;
        }
        // The letter carries the glyph and its case carries isEnabled: a finished step that cannot
        // be selected prints d.
        out += item.isEnabled ? c : c.toLower();
    }
    return out;
}

// Qt Test runs a slot once for each row of the _data slot sharing its name, and once if there is
// none. The class is defined in a .cpp file, which is why the .moc file is included at the end.
class TestHostRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rail_data()
    {
        QTest::addColumn<OnboardingStep>("current");
        QTest::addColumn<bool>("reEnrollment");
        QTest::addColumn<int>("reachableUpTo"); // steps up to this one may be selected
        QTest::addColumn<QString>("picture");

        // Positions count from 0. With 1 as the limit, the deal is active (A), identity is open
        // but not done (N), and the five later steps are closed (n).
        QTest::newRow("first setup opens on the deal") << OnboardingStep::tradeoff << false << 1 << u"ANnnnnn"_s;
        // The limit 5 reaches past the active step 3, so storage and startup are capital N and
        // only the last step is closed.
        QTest::newRow("registered, on schedule") << OnboardingStep::schedule << false << 5 << u"DDDANNn"_s;
        QTest::newRow("saved, done") << OnboardingStep::done << false << 6 << u"DDDDDDA"_s;
        // The skipped steps stay dashes after the flow passes them, and are never selectable.
        QTest::newRow("re-enrolment on startup") << OnboardingStep::permissions << true << 5 << u"DDsssAn"_s;
        // The three skipped steps are dashes even before the flow gets to them, while startup and
        // done, beyond the limit of 1, are plain n.
        QTest::newRow("re-enrolment before identity") << OnboardingStep::identity << true << 1 << u"DAsssnn"_s;
        // The limit 6 covers every step, yet positions 2 to 4 stay lower case because canSelect
        // refuses skipped steps whatever the limit.
        QTest::newRow("re-enrolment done") << OnboardingStep::done << true << 6 << u"DDsssDA"_s;
    }
    void rail()
    {
        QFETCH(OnboardingStep, current);
        QFETCH(bool, reEnrollment);
        QFETCH(int, reachableUpTo);
        QFETCH(QString, picture);
        // Plays the part of the flow's own selection rule. It compares enumerator values, so the
        // steps must be numbered in rail order from 0: on re-enrolment with limit 6, performance
        // is 2 and within reach, but still refused as skipped.
        const auto canSelect = [&](OnboardingStep s) {
            const bool skipped = reEnrollment
                && (s == OnboardingStep::performance || s == OnboardingStep::schedule || s == OnboardingStep::storage);
            return int(s) <= reachableUpTo && !skipped;
        };
        const auto items = OnboardingHostRules::railItems(current, reEnrollment, canSelect);
        QCOMPARE(railPicture(items), picture);
        QCOMPARE(items.size(), 7);
        // Exactly one item, the seventh, may be marked as the last.
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(items[i].isLast, i == 6);
    }

    void railAccessibility_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("value");
        // Not enabled, and still "Current step": being active wins over being unavailable.
        QTest::newRow("active") << true << false << false << false << u"Current step"_s;
        QTest::newRow("done") << false << true << false << true << u"Completed"_s;
        // For skipped steps and steps ahead, the enabled flag alone changes the text, so each
        // comes as a pair of rows.
        QTest::newRow("skipped, selectable") << false << false << true << true << u"Skipped"_s;
        QTest::newRow("skipped") << false << false << true << false << u"Skipped, unavailable"_s;
        QTest::newRow("ahead, selectable") << false << false << false << true << u"Not completed"_s;
        QTest::newRow("ahead") << false << false << false << false << u"Unavailable"_s;
    }
    void railAccessibility()
    {
        QFETCH(bool, active);
        QFETCH(bool, done);
        QFETCH(bool, skipped);
        QFETCH(bool, enabled);
        // The flags are set by hand rather than through railItems(), so the wording is tested
        // apart from the rules that set them.
        OnboardingHostRules::RailItem item;
        item.isActive = active;
        item.isDone = done;
        item.isSkipped = skipped;
        item.isEnabled = enabled;
        QTEST(item.accessibilityValue(), "value");
    }

    void railTitles()
    {
        QCOMPARE(OnboardingHostRules::railTitle(OnboardingStep::tradeoff), u"The deal"_s);
        // The title differs from the enumerator: users see the permissions step as "Startup", the
        // word the row names here use too.
        QCOMPARE(OnboardingHostRules::railTitle(OnboardingStep::permissions), u"Startup"_s);
    }

    // Several rows copy an earlier Facts and change it further, as offered, showing and lastPhase
    // do. A change to one of these bases therefore reaches the rows built from it.
    void footer_data()
    {
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("secondary"); // "back", "skip" or ""
        QTest::addColumn<bool>("primaryEnabled");
        QTest::addColumn<QString>("hint");

        // The first step has nothing to go back to, so no secondary button is expected.
        QTest::newRow("deal") << at(OnboardingStep::tradeoff) << u"Continue"_s << u""_s << true
                              << u"Next you'll name this computer and set when Mirvo is allowed to work."_s;
        Facts unticked = at(OnboardingStep::identity);
        unticked.hasAcceptedLegalTerms = false;
        unticked.canContinueFromIdentity = false;
        QTest::newRow("identity, consent missing") << unticked << u"Continue"_s << u"back"_s << false << u""_s;
        // Consent is given and identity is complete, so isWorking alone must disable the button.
        // Back stays visible, and footer() expects it to be disabled.
        Facts registering = at(OnboardingStep::identity);
        registering.isWorking = true;
        QTest::newRow("identity, registering") << registering << u"Continue"_s << u"back"_s << false << u""_s;
        QTest::newRow("storage") << at(OnboardingStep::storage) << u"Continue"_s << u"back"_s << true
                                 << u"Minimum 5 GB — enough for one Whisper model."_s;
        Facts noEmail = at(OnboardingStep::permissions);
        noEmail.contactEmailIsValid = false;
        QTest::newRow("startup, no e-mail") << noEmail << u"Finish"_s << u"back"_s << false
                                            << u"You can change Open at Login, tray, and taskbar later in Settings."_s;
        // The row above took its own copy of the facts, so reusing the variable does not alter it.
        // The address is still invalid here; only isReEnrollment turns the button on.
        noEmail.isReEnrollment = true;
        QTest::newRow("startup, re-enrolment needs no e-mail") << noEmail << u"Finish"_s << u"back"_s << true
                                            << u"You can change Open at Login, tray, and taskbar later in Settings."_s;

        const QString trayHint = u"Click the Mirvo icon in the tray anytime for status and earnings."_s;
        const QString demoHint =
            u"DEMO only — no real work was claimed, no customer audio was used, and no payment was earned."_s;
        Facts offered = at(OnboardingStep::done);
        offered.shouldOfferEarningLoopDemo = true;
        QTest::newRow("done, demo offered") << offered << u"See how you earn"_s << u""_s << true << trayHint;
        Facts showing = offered;
        showing.isShowingEarningLoopDemo = true;
        showing.demoPrimaryCTA = u"Next"_s;
        QTest::newRow("done, demo showing") << showing << u"Next"_s << u"skip"_s << true << demoHint;
        // The demonstration's last button points at the tray only where Mirvo lives there.
        Facts lastPhase = showing;
        lastPhase.demoPrimaryCTA = u"See status in tray"_s;
        lastPhase.demoInLastPhase = true;
        QTest::newRow("done, demo's last phase") << lastPhase << u"See status in tray"_s << u"skip"_s << true
                                                 << demoHint;
        // demoPrimaryCTA still says "See status in tray", but the expected label is "Open
        // dashboard": in the last phase the rules replace the controller's text when Mirvo is not
        // in the tray. The hint stays the demonstration's.
        lastPhase.livesInTray = false;
        QTest::newRow("done, demo's last phase, taskbar") << lastPhase << u"Open dashboard"_s << u"skip"_s << true
                                                          << demoHint;
        lastPhase.hasTrayHost = false;
        QTest::newRow("done, demo's last phase, no tray host") << lastPhase << u"Open dashboard"_s << u"skip"_s
                                                               << true << demoHint;
        // Showing, but no controller: the offer's label, the demo's hint, still Skip.
        Facts noController = showing;
        noController.demoPrimaryCTA.reset();
        QTest::newRow("done, demo without controller") << noController << u"See how you earn"_s << u"skip"_s << true
                                                       << demoHint;
        // A replay opened on the last step has no offer to make, so the button only closes, while
        // the hint is the usual tray one.
        Facts replay = at(OnboardingStep::done);
        replay.isDemoReplay = true;
        QTest::newRow("done, replay") << replay << u"Close"_s << u""_s << true << trayHint;
        Facts taskbar = at(OnboardingStep::done);
        taskbar.livesInTray = false;
        QTest::newRow("done, taskbar") << taskbar << u"Open dashboard"_s << u""_s << true
                                       << u"Click the Mirvo icon in your taskbar anytime for status and earnings."_s;
        // Copied from taskbar, so livesInTray is false as well. The label is the same in both
        // rows, and only the hint shows that hasTrayHost was taken into account.
        Facts noTrayHost = taskbar;
        noTrayHost.hasTrayHost = false;
        QTest::newRow("done, no tray host") << noTrayHost << u"Open dashboard"_s << u""_s << true
                                            << u"Start Mirvo again anytime, from the applications menu or the way you started it."_s;
    }
    void footer()
    {
        QFETCH(Facts, facts);
        QFETCH(QString, secondary);
        const auto f = OnboardingHostRules::footer(facts);
        QTEST(f.primaryLabel, "label");
        QTEST(f.primaryEnabled, "primaryEnabled");
        QTEST(f.hint, "hint");
        // The secondary column stands for two flags: "back" or "skip" expects just that one, and
        // an empty text expects neither.
        QCOMPARE(f.showsBack, secondary == u"back"_s);
        QCOMPARE(f.showsSkipDemo, secondary == u"skip"_s);
        QCOMPARE(f.showsConsent, facts.step == OnboardingStep::identity);
        // Checked in every row, including those without a secondary button, so it must depend on
        // isWorking alone.
        QCOMPARE(f.secondaryEnabled, !facts.isWorking);
    }

    void consentHint()
    {
        Facts f = at(OnboardingStep::identity);
        // canContinueFromIdentity stays true from at(), so the hint has to come from the missing
        // consent itself.
        f.hasAcceptedLegalTerms = false;
        QCOMPARE(OnboardingHostRules::footer(f).primaryAccessibilityHint,
                 u"Accept the Worker Agreement and Privacy Policy to continue."_s);
        f.hasAcceptedLegalTerms = true;
        QVERIFY(OnboardingHostRules::footer(f).primaryAccessibilityHint.isEmpty());
        // Only the identity step asks for consent.
        f = at(OnboardingStep::schedule);
        // Consent is missing again, but on the schedule step, so a hint here would mean the rule
        // ignores the step.
        f.hasAcceptedLegalTerms = false;
        QVERIFY(OnboardingHostRules::footer(f).primaryAccessibilityHint.isEmpty());
    }
};

} // namespace

MIRVO_TEST_MAIN(TestHostRules)
#include "tst_hostrules.moc"
