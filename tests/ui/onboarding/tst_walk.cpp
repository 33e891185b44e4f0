// Setup walked through its window as an owner would, by clicks and keys: the real delegate, the test
// coordinator, the private keyring and the real autostart entry.

#include "SetupRun.h"
#include "TestMain.h"

#include "config/OnboardingConfiguration.h"
#include "platform/LoginItemManager.h"

#include <QQuickItem>
#include <QTest>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// The first item of that objectName under `root`, visual children and owned objects alike.
QQuickItem* findItem(QObject* root, const QString& name)
{
    // Ends the recursion for a null start, so a caller may pass the result of a failed lookup and
    // get null back.
    if (!root)
        return nullptr;
    // A plain QObject that has the name is searched through but not returned, because only a
    // QQuickItem can be clicked or shown.
    auto* item = qobject_cast<QQuickItem*>(root);
    if (item && root->objectName() == name)
        return item;
    // Ownership and visual parentage are separate trees in Qt Quick, so both are followed. The
    // contains() check keeps an item that is in both from being searched twice.
    QList<QObject*> below = root->children();
    if (item) {
        for (QQuickItem* child : item->childItems()) {
            if (!below.contains(child))
                below << child;
        }
    }
    // Depth first: a match deep under the first child wins over a shallower one under the second.
    // Hidden items match too, so callers check visibility themselves.
    for (QObject* child : below) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The setup window as the owner meets it.
struct Window {
    // Not owned, and null when launching opened no setup window. Each test verifies it first,
    // since item() dereferences it unchecked.
    QQuickWindow* window = nullptr;

    // Searches afresh on each call, so no pointer is kept to an item of a page that has since
    // gone.
    QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name); }
    // False for a missing item as well as a hidden one; isVisible() also counts hidden ancestors.
    bool shows(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    // Clicks the middle of a visible item; false when there is none to click.
    bool click(const QString& name) const
    {
        QQuickItem* target = item(name);
        if (!target || !target->isVisible() || !target->isEnabled())
            return false;
        // The click needs window coordinates, not the item's own: a 100 by 40 item at scene
        // position (20, 300) is clicked at (70, 320).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        // True means the click was sent, not that the page acted on it, so the tests then wait on
        // the model or on another item.
        return true;
    }
    bool continueOn() const { return click(u"primaryButton"_s); }
    // Finds the knob through the control's `handle` property instead of by name. Unlike click(),
    // it doesn't check that the knob is visible or enabled.
    bool clickHandle(const QString& slider) const
    {
        QQuickItem* control = item(slider);
        auto* knob = control ? control->property("handle").value<QQuickItem*>() : nullptr;
        if (!knob)
            return false;
        const QPointF centre = knob->mapToScene(QPointF(knob->width() / 2, knob->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    // Keys go to whatever has focus in the window, so the field has to be clicked first.
    // Characters must be Latin-1, as toLatin1() turns others into 0.
    void type(const QString& text) const
    {
        for (QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }
};

// An unreadable file gives an empty string, so the contains() checks on the result fail instead of
// passing unnoticed.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The cases share one keyring, while each builds its own SetupRun. Input goes through the window;
// the model is read to learn when a step has been reached.
class TestSetupWalk : public QObject {
    Q_OBJECT

    std::unique_ptr<KeyringHome> m_keyring;

    // Launches setup with its window shown; the model only for what the test reads.
    static Window open(SetupRun& run)
    {
        run.launch();
        Window w{run.setup() ? run.setup()->window() : nullptr};
        return w;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_keyring = std::make_unique<KeyringHome>();
        QVERIFY2(m_keyring->keyring.isRunning(), qPrintable(m_keyring->keyring.error()));
    }
    void cleanupTestCase() { m_keyring.reset(); }
    // Runs after each case, failed ones included, so the lock set by the keyring failure case
    // can't reach another.
    void cleanup() { (void)m_keyring->keyring.setLocked(false); }

    void firstEnrolmentKeepsEveryChoice()
    {
        SetupRun run;
        // Set before open() launches setup, so that the last check can look for a real autostart
        // entry.
        run.loginItems = std::make_shared<SystemLoginItemController>();
        const Window w = open(run);
        QVERIFY(w.window);
        QVERIFY(QTest::qWaitForWindowExposed(w.window));
        OnboardingViewModel& model = run.model();

        QVERIFY(w.continueOn());
        QTRY_COMPARE(model.step(), OnboardingStep::identity);
        // A spin of the drums proposes another Worker ID.
        const QString proposed = model.workerID();
        QVERIFY(w.click(u"spinAgainButton"_s));
        advanceUntil([&] { return model.workerID() != proposed; }, run.s->clock);
        QVERIFY(w.click(u"consentBox"_s));
        QTRY_VERIFY(model.hasAcceptedLegalTerms());
        QVERIFY(w.continueOn());
        QTRY_COMPARE_WITH_TIMEOUT(model.step(), OnboardingStep::performance, slowMs);
        // Read once the identity step is over, so this is the ID that was accepted; the written
        // configuration must contain it.
        const QString workerID = model.workerID();

        // Work while the computer is in use.
        QVERIFY(w.click(u"usingTab"_s));
        // The toggle shows only after the tab is chosen, and click() refuses a hidden item, hence
        // the wait.
        QTRY_VERIFY(w.shows(u"runWhileInUseToggle"_s));
        QVERIFY(w.click(u"runWhileInUseToggle"_s));
        // The toggle and the setting are opposites: running while in use means not pausing on
        // activity.
        QTRY_VERIFY(!model.configuration().pauseOnActivity);
        QVERIFY(w.continueOn());
        QTRY_COMPARE(model.step(), OnboardingStep::schedule);

        // Paint Monday's first hour out of the allowed ones.
        const int before = WeeklySchedule::allowedHoursPerWeek(model.configuration().schedule);
        QVERIFY(w.click(u"cell_0_0"_s));
        QTRY_VERIFY(WeeklySchedule::allowedHoursPerWeek(model.configuration().schedule) < before);
        // Kept to compare with the schedule once setup is done.
        const int allowed = WeeklySchedule::allowedHoursPerWeek(model.configuration().schedule);
        QVERIFY(w.continueOn());
        QTRY_COMPARE(model.step(), OnboardingStep::storage);

        // 20 GB to 30 GB: a click on the slider's knob, then two steps by keyboard.
        QVERIFY(w.clickHandle(u"budgetSlider"_s));
        // Each key press adds 5 GB: 20, 25, 30.
        QTest::keyClick(w.window, Qt::Key_Right);
        QTest::keyClick(w.window, Qt::Key_Right);
        QTRY_COMPARE(model.diskBudgetGB(), 30.0);
        QVERIFY(w.continueOn());
        QTRY_COMPARE(model.step(), OnboardingStep::permissions);

        // A spaced address, then open at login.
        QVERIFY(!w.item(u"primaryButton"_s)->isEnabled());
        QVERIFY(w.click(u"contactEmailField"_s));
        // The spaces on both sides are deliberate: the request checked below must carry the
        // address without them.
        w.type(u"  owner@example.com "_s);
        QTRY_VERIFY(w.item(u"primaryButton"_s)->isEnabled());
        QVERIFY(w.click(u"enableButton"_s));
        QTRY_VERIFY(w.shows(u"grantedMark"_s));
        QVERIFY(w.continueOn());
        QTRY_COMPARE_WITH_TIMEOUT(model.step(), OnboardingStep::done, slowMs);
        QVERIFY(w.shows(u"tourPanel"_s));

        const QString yaml = readFile(QDir::homePath() + u"/.mirvo/config.yaml"_s);
        QVERIFY2(yaml.contains(workerID), qPrintable(yaml));
        QVERIFY(yaml.contains(u"  pause_on_activity: false"_s));
        QVERIFY(yaml.contains(u"disk_budget_gb: 30"_s));
        QVERIFY(yaml.contains(u"  open_at_login: true"_s));
        // The painted grid is the schedule now, and it is on.
        QVERIFY(yaml.mid(yaml.indexOf(u"run_schedule:"_s), 80).contains(u"enabled: true"_s));
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(model.configuration().schedule), allowed);
        QCOMPARE(run.s->defaults->number(u"qel.models.diskBudgetGB"_s), std::optional(30.0));
        const auto put = run.coordinator.lastRequest(QString::fromLatin1(AccountProtocol::contactEmailPath));
        QVERIFY(put);
        QCOMPARE(put->method, "PUT");
        QCOMPARE(put->jsonObject().value(u"email"_s).toString(), u"owner@example.com"_s);
        QVERIFY(LoginItemManager::isEnabled(LoginItemManager::autostartPath()));
    }

    void reEnrolmentSkipsThreeStepsAndAsksNoAddress()
    {
        SetupRun run;
        // A configuration without a token: setup opens again, for the Worker ID it names.
        QVERIFY(writeWorkerConfig(u"calm-slate-harbor"_s, run.url(), false));
        const Window w = open(run);
        QVERIFY(w.window);
        OnboardingViewModel& model = run.model();
        QVERIFY(model.isReEnrollment());
        QCOMPARE(model.workerID(), u"calm-slate-harbor"_s);

        QVERIFY(w.continueOn());
        QTRY_COMPARE(model.step(), OnboardingStep::identity);
        QVERIFY(w.click(u"consentBox"_s));
        QVERIFY(w.continueOn());
        QTRY_COMPARE_WITH_TIMEOUT(model.step(), OnboardingStep::permissions, slowMs);
        // Passes whether the card is hidden or was not created at all.
        QVERIFY(!w.shows(u"contactCard"_s));
        QVERIFY(w.item(u"primaryButton"_s)->isEnabled());
        QVERIFY(w.continueOn());
        QTRY_COMPARE_WITH_TIMEOUT(model.step(), OnboardingStep::done, slowMs);
        // Counted only after the last step, when a request sent on finishing would already show.
        QCOMPARE(run.coordinator.count(QString::fromLatin1(AccountProtocol::contactEmailPath)), 0);
    }

    void keyringFailureAtFinishShowsOnTheStartupPage()
    {
        SetupRun run;
        const Window w = open(run);
        QVERIFY(w.window);
        OnboardingViewModel& model = run.model();
        QVERIFY(w.continueOn());
        QTRY_COMPARE(model.step(), OnboardingStep::identity);
        QVERIFY(w.click(u"consentBox"_s));
        QVERIFY(w.continueOn());
        QTRY_COMPARE_WITH_TIMEOUT(model.step(), OnboardingStep::performance, slowMs);
        // Accepts the defaults on three pages, waiting for each step so that the next click
        // doesn't land on the page being left.
        for (OnboardingStep next : {OnboardingStep::schedule, OnboardingStep::storage, OnboardingStep::permissions}) {
            QVERIFY(w.continueOn());
            QTRY_COMPARE(model.step(), next);
        }
        QVERIFY(w.click(u"contactEmailField"_s));
        w.type(u"owner@example.com"_s);

        // Locked just before the final click, so the earlier steps run with the keyring open.
        QVERIFY(m_keyring->keyring.setLocked(true));
        QVERIFY(w.continueOn());
        // Not working is also true before the finish begins, so the error message is needed to
        // tell that it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!model.isWorking() && model.errorMessage().has_value(), slowMs);
        QCOMPARE(model.step(), OnboardingStep::permissions);
        QTRY_VERIFY(w.shows(u"errorText"_s));
        QCOMPARE(w.item(u"errorText"_s)->property("text").toString(), *model.errorMessage());
        // A failed finish must leave no configuration behind. This also needs the home directory
        // to hold none from an earlier case.
        QVERIFY(!QFile::exists(QDir::homePath() + u"/.mirvo/config.yaml"_s));
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(TestSetupWalk)
#include "tst_walk.moc"
