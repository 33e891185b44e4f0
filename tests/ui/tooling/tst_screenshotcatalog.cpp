// The screenshot-scenario catalogue: its order and lookup, what chosen scenarios write on a demo state
// model, the baseline's keys, that aliases equal what they alias, and that no scenario reaches the
// coordinator, the keyring or config.yaml, even in a real run with a coordinator client at hand.

#include "AppStateTestSupport.h"
#include "CoordinatorFixture.h"
#include "DBusSession.h"
#include "KeyringDaemon.h"
#include "TestMain.h"
#include "appstate/ScreenshotScenario.h"
#include "config/AppSettings.h"
#include "config/KeychainStore.h"
#include "presentation/DummyDataProvider.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/PauseControlModel.h"
#include "services/NotificationBridge.h"
#include "ui/tooling/ScreenshotCatalog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDirIterator>
#include <QRegularExpression>

using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using tooling::ScreenshotCatalog;

namespace MIRVO_TEST_UNIT {

using Surface = ScreenshotScenario::Surface;
using Kind = ModelDownloadProgress::Phase::Kind;

// The expected order is written out by hand, so the catalogue is checked against something it did
// not produce. The list comparison is sensitive to order: a scenario added, moved or renamed in
// the catalogue needs the same change at the same position here. The groups follow the three lists
// that make up the whole: 14 setup scenarios, 20 status plus 24 fixed popovers, and 47 dashboard
// pages, 105 in total.
const QStringList catalogueIDs{
    // Setup window.
    u"onboarding-tradeoff"_s, u"onboarding-identity"_s, u"onboarding-identity-connect"_s,
    u"onboarding-performance"_s, u"onboarding-schedule-all-hours"_s, u"onboarding-schedule-nights-weekends"_s,
    u"onboarding-schedule-weekends"_s, u"onboarding-permissions"_s, u"onboarding-done"_s, u"onboarding-welcome"_s,
    u"onboarding-connect"_s, u"onboarding-configure"_s, u"onboarding-configure-custom"_s, u"onboarding-storage"_s,
    // One per status stage.
    u"status-not-configured"_s, u"status-starting-up"_s, u"status-looking-for-work"_s, u"status-earning"_s,
    u"status-between-jobs"_s, u"status-downloading-model"_s, u"status-model-readying"_s,
    u"status-waiting-for-ac-power"_s, u"status-waiting-for-idle"_s, u"status-outside-schedule"_s,
    u"status-paused-by-user"_s, u"status-background-limited"_s, u"status-video-call-blocked"_s,
    u"status-heavy-app-blocked"_s, u"status-offline"_s, u"status-auth-problem"_s, u"status-cooling-down"_s,
    u"status-update-installing"_s, u"status-needs-attention"_s, u"status-switched-off"_s,
    // Fixed popovers.
    u"popover-not-enrolled"_s, u"popover-earning"_s, u"popover-idle"_s, u"popover-looking-for-work"_s,
    u"popover-between-jobs"_s, u"popover-starting-up"_s, u"popover-downloading-model"_s,
    u"popover-model-readying"_s, u"popover-waiting-ac"_s, u"popover-waiting-idle"_s, u"popover-paused"_s,
    u"popover-scheduled"_s, u"popover-background-limited"_s, u"popover-throttled"_s, u"popover-video-call"_s,
    u"popover-heavy-app"_s, u"popover-offline"_s, u"popover-auth-problem"_s, u"popover-cooling-down"_s,
    u"popover-updating"_s, u"popover-needs-attention"_s, u"popover-decoder-broken"_s, u"popover-update-available"_s,
    u"popover-model-downloading"_s,
    // Dashboard pages.
    u"overview-earning"_s, u"overview-idle"_s, u"overview-scheduled"_s, u"overview-throttled"_s,
    u"overview-offline"_s, u"overview-decoder-broken"_s, u"overview-updating"_s, u"overview-model-downloading"_s,
    u"overview-paused"_s, u"overview-empty"_s, u"overview-update-available"_s, u"earnings-default"_s,
    u"earnings-month"_s, u"earnings-empty"_s, u"models-ready"_s, u"models-default"_s, u"models-downloading"_s,
    u"models-not-installed"_s, u"models-download-failed"_s, u"schedule-default"_s, u"schedule-away"_s,
    u"schedule-using"_s, u"schedule-custom"_s, u"payouts-no-method"_s, u"payouts-default"_s, u"payouts-pending"_s,
    u"payouts-approved"_s, u"settings-default"_s, u"settings-developer"_s, u"earnings-pending-hold"_s,
    u"settings-notifications"_s, u"energy-opted-out"_s, u"energy-opted-in"_s, u"energy-multi-fan"_s,
    u"energy-critical-thermal"_s, u"earnings"_s, u"models"_s, u"schedule"_s, u"payouts"_s, u"settings"_s,
    u"settings-main"_s, u"dashboard-pre-setup"_s, u"dashboard-new-terms"_s, u"dashboard-new-terms-paused"_s,
    u"earnings-empty-switched-off"_s, u"settings-hardware-wear"_s,
    u"settings-machine-disclosure"_s};

// Keeps the list's order and any duplicates, because the callers compare order and count repeats.
QStringList ids(const QList<ScreenshotScenario>& list)
{
    QStringList out;
    for (const ScreenshotScenario& scenario : list)
        out << scenario.id;
    return out;
}

// Looks up a scenario that the test takes for granted. An unknown id ends the whole test program
// through qFatal, since the Qt Test macros return without a value on failure and so cannot be used
// in a function that returns one.
ScreenshotScenario scenario(const QString& id)
{
    const std::optional<ScreenshotScenario> found = ScreenshotCatalog::named(id);
    if (!found)
        qFatal("no scenario %s", qPrintable(id));
    return *found;
}

// Applies each id of a comma-separated list in turn.
void applyAll(AppModel& model, const QString& sequence)
{
    // Nothing is reset between the ids, so a sequence shows what one scenario leaves for the next.
    // The text is split at bare commas without trimming: "a, b" would look up " b", and an empty
    // sequence would look up one empty id, which stops the program.
    for (const QString& id : sequence.split(u','))
        scenario(id).apply(model);
}

// A demo model filled with the demo data, as the tools find it.
struct LoadedDemo : test::DemoModel {
    // The base class has built the demo and the model by the time this body runs, so the data can
    // be loaded straight away. Tests that declare their own LoadedDemo therefore start from filled
    // earnings and resource figures, which is what makes a later check for zero mean something.
    LoadedDemo() { demo.load(*model); }
};

QString stageText(PopoverStage stage)
{
    return QString(rawValue(stage));
}

// The stored value of a key; invalid when absent.
QVariant stored(const AppModel& model, const QString& key)
{
    // The stored value is a variant of several types, and the visitor wraps whichever one it
    // holds, so a stored true comes back as a bool and not as text. A missing key gives an invalid
    // QVariant, which differs from a stored false or empty string.
    const std::optional<UserDefaults::Value> value = model.userDefaults().object(key);
    return value ? std::visit([](const auto& v) { return QVariant::fromValue(v); }, *value) : QVariant();
}

// What the views read, plus what scenarios write outside the models' properties.
QVariantMap state(const AppModel& model)
{
    // Starts from the observable properties and adds what they leave out. Two models count as
    // equal in the alias and repeat tests when these maps are equal, so a new field that scenarios
    // write elsewhere has to be added here or those tests will not notice it.
    QVariantMap all = test::observableState(model);
    QStringList installed;
    for (const ModelIdentifier& id : model.installedModelIDs())
        installed << modelKey(id);
    // The ids come from a set, whose iteration order is unspecified, so two equal sets could
    // otherwise produce different lists.
    installed.sort();
    all.insert(u"installed"_s, installed);
    // Without a record the "download" entry is left out, so having no download differs from having
    // one with zero bytes. Inside a record, an unknown total, resume point or rate is folded to 0
    // and cannot be told from a real 0.
    if (const auto& record = model.modelDownloadProgress())
        all.insert(u"download"_s, QVariantList{record->modelDisplayName, int(record->phase.kind), record->phase.bytes,
                                               record->phase.total.value_or(0), record->phase.description,
                                               record->resumedFromBytes.value_or(0),
                                               record->bytesPerSecond.value_or(0)});
    // Here -1 stands for no override, so an override of 0 seconds remains distinct from none.
    all.insert(u"elapsedOverride"_s, model.dummySessionElapsedOverride().value_or(-1));
    // Just the presence of the disbursements is recorded; two models holding different amounts
    // would look the same here.
    all.insert(u"upcomingDisbursements"_s, model.upcomingDisbursements().has_value());
    all.insert(u"manualPause"_s, model.pauseControl().isManuallyPaused());
    // An absent key still gets an entry, with an invalid value. Both maps therefore have the same
    // "defaults." names, and a key that one scenario removes and another leaves shows up as a
    // differing value on a named line.
    for (const QString& key : ScreenshotCatalog::userDefaultsKeys())
        all.insert(u"defaults."_s + key, stored(model, key));
    // Bookkeeping of the status rules, not shown: the baseline empties it before the rules run.
    all.remove(u"lastApplied"_s);
    return all;
}

// One "name=value" line per field, so that a failed comparison names the field.
QStringList lines(const QVariantMap& state)
{
    QStringList out;
    // The map iterates in key order, so the lines of two states with the same fields stand at the
    // same index, and the first index that a failed list comparison reports is the first field
    // that differs.
    for (auto [name, value] : state.asKeyValueRange()) {
        QString text;
        // Debug output prints the type along with the value, so an int 1 and a double 1 give
        // different lines. Doubles are shortened to a few digits, which is why callers also
        // compare the maps themselves.
        QDebug(&text) << value;
        out << name + u'=' + text;
    }
    return out;
}

std::optional<QString> stringSetting(const AppModel& model, QLatin1StringView key)
{
    return model.userDefaults().string(key);
}

// Every item the Secret Service holds, by object path, on the given bus.
QStringList keyringItems(const QDBusConnection& bus)
{
    // An empty attribute map matches every item, so this one call lists the whole store without
    // knowing how the items are labelled.
    QDBusMessage search = QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                                         u"org.freedesktop.Secret.Service"_s, u"SearchItems"_s);
    // The map type must be registered with qDBusRegisterMetaType before this line runs, or QtDBus
    // cannot marshal the argument. The keyring test does so before its first call.
    search << QVariant::fromValue(QMap<QString, QString>{});
    const QDBusMessage reply = bus.call(search);
    // A failed call becomes a one-entry list holding the error text. The caller expects two items,
    // so the failure shows up as a wrong count instead of passing for an empty keyring.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {u"<error: "_s + reply.errorMessage() + u'>'};
    QStringList out;
    // SearchItems answers with two lists, the unlocked and the locked items. Both are collected,
    // so an item that merely gets locked between two calls does not seem to vanish.
    for (const QVariant& list : reply.arguments()) {
        for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(list))
            out << path.path();
    }
    // The service promises no order, and the result is compared as a list before and after the
    // scenarios.
    out.sort();
    return out;
}

// Every config.yaml under the root, with its bytes.
QMap<QString, QByteArray> configFiles(const QString& root)
{
    QMap<QString, QByteArray> out;
    // The Hidden flag also lets the iterator descend into dot directories such as .config; without
    // it a configuration file below one would be missed.
    QDirIterator files(root, {u"config.yaml"_s}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // A file that cannot be opened is still entered, with a marker as its content. It
        // therefore counts towards the number of files, and one that becomes unreadable differs
        // from its earlier bytes and from an empty file.
        out.insert(file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return out;
}

// Each test builds its own model, and most work on demo data without a session bus. The last one
// alone sets up a keyring and a coordinator, because it has to show that those stay untouched.
class TestScreenshotCatalog : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    // Qt Test calls init and cleanup around each test function and, in data-driven tests, around
    // each row, so rows do not share an environment.
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // ---- The lists and the lookup ------------------------------------------------------------------------

    void catalogueOrderAndSurfaces()
    {
        // The counts are stated apart from the id list, so a scenario that moves from one list to
        // a neighbouring one is caught even when the joined order stays the same.
        QCOMPARE(ScreenshotCatalog::onboarding().size(), 14);
        QCOMPARE(ScreenshotCatalog::comprehensiveStatusPopover().size(), 20);
        QCOMPARE(ScreenshotCatalog::popover().size(), 44);
        QCOMPARE(ScreenshotCatalog::dashboard().size(), 47);
        QCOMPARE(ids(ScreenshotCatalog::all()), catalogueIDs);
        QCOMPARE(ids(ScreenshotCatalog::all()),
                 ids(ScreenshotCatalog::onboarding()) + ids(ScreenshotCatalog::popover()) +
                     ids(ScreenshotCatalog::dashboard()));
        // The status scenarios are the first 20 of the 44 popovers. The joined list above relies
        // on this: it adds the popovers once and does not list the status ones separately.
        QCOMPARE(ids(ScreenshotCatalog::popover().mid(0, 20)), ids(ScreenshotCatalog::comprehensiveStatusPopover()));

        for (const ScreenshotScenario& s : ScreenshotCatalog::onboarding())
            QVERIFY2(s.surface.onboardingStep(), qPrintable(s.id));
        QCOMPARE(scenario(u"onboarding-storage"_s).surface, Surface::onboarding(OnboardingStep::storage));
        for (const ScreenshotScenario& s : ScreenshotCatalog::popover())
            QVERIFY2(s.surface == Surface::popover(), qPrintable(s.id));
        for (const ScreenshotScenario& s : ScreenshotCatalog::dashboard())
            QVERIFY2(s.surface.dashboardPage().has_value(), qPrintable(s.id));
        // An empty apply function would throw when called, so its presence is checked here, where
        // the failure names the scenario.
        for (const ScreenshotScenario& s : ScreenshotCatalog::all())
            QVERIFY2(!s.description.isEmpty() && s.apply, qPrintable(s.id));

        // These ids do not tell their page by their first word: the custom configuration belongs
        // to the schedule step, an approved payout to the earnings page, and the energy scenarios
        // to the settings page.
        QCOMPARE(scenario(u"onboarding-permissions"_s).surface, Surface::onboarding(OnboardingStep::permissions));
        QCOMPARE(scenario(u"onboarding-configure-custom"_s).surface, Surface::onboarding(OnboardingStep::schedule));
        QCOMPARE(scenario(u"payouts-approved"_s).surface, Surface::dashboard(DashPage::earnings));
        QCOMPARE(scenario(u"energy-multi-fan"_s).surface, Surface::dashboard(DashPage::settings));
        QCOMPARE(scenario(u"schedule"_s).surface, Surface::dashboard(DashPage::schedule));
    }

    void idsAreUniqueKebabWords()
    {
        // A set drops repeats, so it is smaller than the list as soon as two scenarios share an
        // id. Lookup by name returns a single scenario, so one of two namesakes could not be
        // reached.
        const QStringList all = ids(ScreenshotCatalog::all());
        QCOMPARE(QSet<QString>(all.cbegin(), all.cend()).size(), all.size());
        // Lower-case letters in words joined by single hyphens: "overview-earning" passes, while
        // "overview--earning", "Overview" and "page2" do not. Commas are excluded too, which the
        // sequences split in applyAll depend on.
        static const QRegularExpression kebab(u"^[a-z]+(-[a-z]+)*$"_s);
        for (const QString& id : all)
            QVERIFY2(kebab.match(id).hasMatch(), qPrintable(id));
    }

    // An empty description marks an id that must not be found. The last rows show that lookup is
    // exact: neither letter case nor a trailing space is forgiven.
    void named_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("description");
        QTest::newRow("status") << u"status-waiting-for-ac-power"_s << u"Tray popover — Waiting for power."_s;
        QTest::newRow("earning status") << u"status-earning"_s << u"Tray popover — Earning."_s;
        QTest::newRow("popover") << u"popover-waiting-ac"_s << u"Tray popover — waiting for AC power."_s;
        QTest::newRow("page") << u"overview-earning"_s << u"Overview page — earning, steady state."_s;
        QTest::newRow("unknown") << u"overview-sleeping"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("letter case") << u"Overview-Earning"_s << QString();
        QTest::newRow("trailing space") << u"overview-earning "_s << QString();
    }
    void named()
    {
        QFETCH(QString, id);
        QFETCH(QString, description);
        const std::optional<ScreenshotScenario> found = ScreenshotCatalog::named(id);
        // One comparison serves both outcomes: a row with a description must find a scenario, and
        // a row without one must find nothing.
        QCOMPARE(found.has_value(), !description.isEmpty());
        if (found) {
            QCOMPARE(found->id, id);
            QCOMPARE(found->description, description);
        }
    }

    // ---- What scenarios write ----------------------------------------------------------------------------

    // Each status scenario shows its own stage; the earning and waiting ones fix the demo session's moment.
    void statusScenariosShowTheirStage()
    {
        LoadedDemo d;
        for (PopoverStage stage : allCases<PopoverStage>()) {
            // The id is derived from the stage's raw value, with underscores turned into hyphens:
            // a raw value a_b asks for "status-a-b". A new stage without a matching scenario
            // therefore stops the test in the lookup.
            const QString id = u"status-"_s + QString(rawValue(stage)).replace(u'_', u'-');
            // The not-configured scenario leaves the model out of enrolment, and out of enrolment
            // later popovers keep showing that stage. Enrolling again and clearing the override
            // before each pass keeps one stage from shaping the result of the next.
            d.model->setPhase(AppPhase::enrolled);
            d.model->setDummySessionElapsedOverride(std::nullopt);
            scenario(id).apply(*d.model);
            QCOMPARE(d.model->statusStage(), stage);
            QCOMPARE(d.model->statusLabel(), QString(stageInfo(stage).headline));
            const AppPhase phase = stage == PopoverStage::notConfigured ? AppPhase::notEnrolled : AppPhase::enrolled;
            QCOMPARE(d.model->phase(), phase);
            // The expected moment is 6 seconds into the demo session for earning and 27 for
            // looking for work and between jobs. The other stages must leave no override.
            const std::optional<double> elapsed = stage == PopoverStage::earning ? std::optional(6.0)
                : stage == PopoverStage::lookingForWork || stage == PopoverStage::betweenJobs ? std::optional(27.0)
                                                                                            : std::nullopt;
            QCOMPARE(d.model->dummySessionElapsedOverride(), elapsed);
        }
    }

    void downloadRecords_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("kind"); // -1: no record
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<qulonglong>("total");
        QTest::addColumn<QString>("installed"); // "demo": the demo's own set, untouched
        QTest::addColumn<QString>("modelsVariant");

        using P = PopoverStage;
        // The kinds are passed as plain ints so that -1 can mean that no record is expected; the
        // test below reads a value of 0 or more as a record that must exist.
        const int none = -1, downloading = int(Kind::downloading), failed = int(Kind::failed);
        const QString demo = u"demo"_s;
        // The one model that models-ready must leave installed, written as its key so that it fits
        // the text column.
        const QString ready = modelKey({QString(whisperBackendIdentifier), u"whisper-large-v3-turbo-q4"_s, u"1"_s});
        // The popover and the pages show one and the same download.
        QTest::newRow("popover keeps installed models")
            << u"popover-downloading-model"_s << stageText(P::downloadingModel) << downloading << 241'097'301ull
            << 574'041'195ull << demo << QString();
        // Same download and same numbers as the row before, but this scenario also clears the
        // installed models, while the popover leaves the worker's own set in place.
        QTest::newRow("status empties installed models")
            << u"status-downloading-model"_s << stageText(P::downloadingModel) << downloading << 241'097'301ull
            << 574'041'195ull << QString() << QString();
        QTest::newRow("first-run download on the overview")
            << u"overview-model-downloading"_s << stageText(P::downloadingModel) << downloading << 241'097'301ull
            << 574'041'195ull << QString() << QString();
        QTest::newRow("models page mid-download")
            << u"models-downloading"_s << stageText(P::downloadingModel) << downloading << 241'097'301ull
            << 574'041'195ull << QString() << u"downloading"_s;
        // The status the record makes, as the sidebar shows it: needing attention, not offline.
        QTest::newRow("download failed") << u"models-download-failed"_s << stageText(P::needsAttention) << failed << 0ull
                                         << 0ull << QString() << u"download-failed"_s;
        // Starting from the failed download shows that models-ready does its own clearing: the
        // failed record is gone, the stage returns to earning, and one model is installed.
        QTest::newRow("ready after failed") << u"models-download-failed,models-ready"_s << stageText(P::earning)
                                            << none << 0ull << 0ull << ready << u"ready"_s;
        QTest::newRow("not installed") << u"models-not-installed"_s << stageText(P::lookingForWork) << none << 0ull
                                       << 0ull << QString() << u"not-installed"_s;
        // The second popover does not mention downloads, so the record can go only through the
        // baseline. The installed set stays, because neither popover touches it.
        QTest::newRow("baseline drops the record") << u"popover-downloading-model,popover-earning"_s
                                                   << stageText(P::earning) << none << 0ull << 0ull << demo
                                                   << QString();
    }
    void downloadRecords()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, stage);
        QFETCH(int, kind);
        QFETCH(qulonglong, bytes);
        QFETCH(qulonglong, total);
        QFETCH(QString, installed);
        QFETCH(QString, modelsVariant);

        LoadedDemo d;
        // A known set of one model is put in before the sequence runs, so a scenario that leaves
        // the set alone can be told from one that empties or replaces it.
        const QSet<ModelIdentifier> demoModels{{u"whisper-cpp"_s, u"whisper-tiny"_s, u"1"_s}};
        d.model->setInstalledModelIDs(demoModels);
        applyAll(*d.model, sequence);

        QCOMPARE(QString(rawValue(d.model->statusStage())), stage);
        const std::optional<ModelDownloadProgress>& record = d.model->modelDownloadProgress();
        QCOMPARE(record.has_value(), kind >= 0);
        if (record) {
            QCOMPARE(record->modelDisplayName, u"Whisper large-v3-turbo"_s);
            QCOMPARE(int(record->phase.kind), kind);
            QCOMPARE(qulonglong(record->phase.bytes), bytes);
            QCOMPARE(qulonglong(record->phase.total.value_or(0)), total);
            if (record->phase.kind == Kind::failed)
                QCOMPARE(record->phase.description, u"Network error: connection timed out"_s);
            // Picks out the rows whose record carries a resume point and a rate:
            // popover-downloading-model and status-downloading-model, resumed at 128,000,000 bytes
            // and running at 28,000,000 bytes per second. The overview and models pages show the
            // same byte counts without these two, and the failed download has a different stage,
            // so it falls out at the first condition.
            const bool popoverRecord = stage == stageText(PopoverStage::downloadingModel)
                                       && !sequence.startsWith(u"overview"_s) && !sequence.startsWith(u"models"_s);
            QCOMPARE(record->resumedFromBytes, popoverRecord ? std::optional<quint64>(128'000'000) : std::nullopt);
            QCOMPARE(record->bytesPerSecond, popoverRecord ? std::optional<double>(28'000'000) : std::nullopt);
            // The first model on its way: the popover tells the overview's story, nothing earned yet.
            QCOMPARE(d.model->earningsModel().todayEarnings().value_or(0), 0.0);
            QCOMPARE(d.model->earningsModel().lifetimeEarnings().value_or(0), 0.0);
        }
        // The word "demo" is a marker and not a model key. For the other rows the keys are joined
        // with commas: an empty set gives an empty string, which equals the empty column. These
        // rows expect at most one model, so the order of the set does not matter.
        if (installed == "demo"_L1) {
            QCOMPARE(d.model->installedModelIDs(), demoModels);
        } else {
            QStringList keys;
            for (const ModelIdentifier& id : d.model->installedModelIDs())
                keys << modelKey(id);
            QCOMPARE(keys.join(u','), installed);
        }
        // An absent key reads as an empty string, so rows without a models variant can leave the
        // column empty.
        QCOMPARE(stringSetting(*d.model, ScreenshotCatalog::modelsVariantKey).value_or(QString()), modelsVariant);
    }

    void downloadRecordIsFortyTwoPercentOnTheModelsPage()
    {
        LoadedDemo d;
        applyAll(*d.model, u"models-downloading"_s);
        // The bytes divide as 241,097,301 / 574,041,195, about 0.42, which times 100 rounds to 42.
        // Changing either number in the scenario can shift the percentage shown.
        QCOMPARE(qRound(*d.model->modelDownloadProgress()->fractionComplete() * 100), 42);
    }

    // A worker that has never earned; earnings-default after it changes only the range.
    void emptyWorkerReset()
    {
        LoadedDemo d;
        presentation::EarningsModel& e = d.earnings();
        // The demo data is topped up with disbursements, the recent-window flag and speed samples,
        // so that the reset has something to clear in those fields as well.
        d.model->setUpcomingDisbursements(account::WorkerDashboard::UpcomingDisbursements{});
        e.setHourlyEstimateUsesRecentWindow(true);
        e.setRealtimeFactorSamples({1.5, 2.0, 2.5});
        d.model->showEarningsRange(presentation::EarningsRange::month);
        // Guards against an empty success: if the demo data were itself empty, the zero checks
        // below would pass without any reset having happened.
        QVERIFY(e.todayEarnings().value_or(0) > 0 && !e.topJobs().isEmpty() && !e.payoutHistory().isEmpty());

        applyAll(*d.model, u"overview-empty"_s);
        // The amounts must be a known zero, not missing: a worker that has earned nothing has a
        // balance of 0. The hourly estimate and the month projection below are the opposite case
        // and must be absent, as there is nothing to project from.
        for (std::optional<double> amount : {e.todayEarnings(), e.monthEarnings(), e.lifetimeEarnings(),
                                             e.heldBalance(), e.availableBalance(), e.deltaVsYesterday()})
            QCOMPARE(amount, std::optional(0.0));
        QCOMPARE(e.activeMinutesToday(), std::optional<qint64>(0));
        QCOMPARE(e.hourlyEstimate(), std::nullopt);
        QCOMPARE(e.monthProjection(), std::nullopt);
        QVERIFY(!e.hourlyEstimateUsesRecentWindow());
        QCOMPARE(e.jobsCompletedToday(), 0);
        QCOMPARE(e.recentCompletedShards(), 0);
        QVERIFY(e.realtimeFactorSamples().isEmpty());
        QVERIFY(e.earningsLast30Rows().isEmpty());
        // The daily and hourly series keep their full lengths of 30 and 24 and hold zeros, while
        // the rows behind the last 30 days are empty.
        QCOMPARE(e.earningsLast30(), QList<double>(30, 0.0));
        QCOMPARE(e.earningsHourly(), QList<double>(24, 0.0));
        QCOMPARE(e.earningsRangeSnapshots().size(), 5);
        for (const presentation::EarningsRangeSnapshot& snapshot : e.earningsRangeSnapshots())
            QCOMPARE(snapshot, (presentation::EarningsRangeSnapshot{{}, {}, QList<double>(24, 0.0), std::nullopt}));
        // The month range chosen before the reset is still visible, so overview-empty clears the
        // figures without changing the range. The next step depends on this to show that
        // earnings-default is what moves it to week.
        QCOMPARE(e.earningsVisibleRange(), presentation::EarningsRange::month);
        QVERIFY(e.topJobs().isEmpty() && e.payoutHistory().isEmpty() && e.payoutReleaseSchedule().isEmpty() &&
                e.recentActivity().isEmpty());
        QVERIFY(!d.model->upcomingDisbursements());
        QCOMPARE(d.model->statusStage(), PopoverStage::lookingForWork);

        applyAll(*d.model, u"earnings-default"_s);
        QCOMPARE(e.earningsRange(), presentation::EarningsRange::week);
        QCOMPARE(e.earningsVisibleRange(), presentation::EarningsRange::week);
        // Still zero after earnings-default, so that scenario does not bring the demo earnings
        // back.
        QCOMPARE(e.todayEarnings(), std::optional(0.0));
        // An empty series with the loading flag off means there is nothing to draw, as opposed to
        // a chart still waiting for its data.
        QCOMPARE(d.model->earningsChartSeries(), QList<double>());
        QVERIFY(!d.model->earningsSeriesLoading());
    }

    // The first run's download comes before any work: nothing earned, worked or owed.
    void firstRunDownloadHasEarnedNothing()
    {
        LoadedDemo d;
        presentation::EarningsModel& e = d.earnings();
        // Confirms that the demo worker starts with earnings, so the zeros below come from the
        // scenario.
        QVERIFY(e.todayEarnings().value_or(0) > 0);
        applyAll(*d.model, u"overview-model-downloading"_s);
        QCOMPARE(d.model->statusStage(), PopoverStage::downloadingModel);
        QVERIFY(d.model->modelDownloadProgress());
        for (std::optional<double> amount : {e.todayEarnings(), e.lifetimeEarnings(), e.heldBalance(),
                                             e.availableBalance()})
            QCOMPARE(amount, std::optional(0.0));
        QCOMPARE(e.activeMinutesToday(), std::optional<qint64>(0));
        QCOMPARE(e.jobsCompletedToday(), 0);
        QVERIFY(!d.model->upcomingDisbursements());
    }

    // The models pages show installed every model the demo worker earned with.
    void modelsPagesInstallWhatEarns_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("models-default") << u"models-default"_s;
        QTest::newRow("models") << u"models"_s;
    }
    void modelsPagesInstallWhatEarns()
    {
        QFETCH(QString, id);
        LoadedDemo d;
        applyAll(*d.model, id);
        // One installed model per engine that earned (the summary names models by their own short names).
        QStringList installed;
        // Backends are collected with repeats and then sorted, so the comparison also checks how
        // many there are: two installed models of one engine would not match a summary with a
        // single earning entry for it.
        for (const ModelIdentifier& m : d.model->installedModelIDs())
            installed << m.backend;
        QStringList earned;
        for (const auto& entry : presentation::DummyDataProvider::shared().servicesSummary().entries)
            if (entry.earnings7dUSD > 0)
                earned << entry.backend;
        installed.sort();
        earned.sort();
        // Pins the number of earning engines, so that two empty lists cannot pass as equal.
        QCOMPARE(earned.size(), 2);
        QCOMPARE(installed, earned);
    }

    // A worker that never worked shows no use of its own in the usage rows and charts.
    void emptyWorkerUsedNothing()
    {
        LoadedDemo d;
        presentation::ResourcePresentationModel& r = d.model->resourcePresentation();
        QVERIFY(r.mirvoMachineCpuPercent() > 0);
        // A copy taken before the scenario. The load of other programs does not belong to the
        // worker, so it must come through the reset unchanged.
        const QList<double> otherCpu = r.cpuOtherHistory();
        applyAll(*d.model, u"overview-empty"_s);
        // Runs after the reset, so the checks below show that the live figures stay at zero after
        // this call and do not return to the demo's values.
        r.pinDummyLivePercentsFromHistory();
        QCOMPARE(r.mirvoMachineCpuPercent(), 0.0);
        for (const QList<double>* history : {&r.cpuMirvoHistory(), &r.ramMirvoHistory(), &r.cpuMirvoProcessHistory()}) {
            // The histories must keep their samples with a value of zero. Without this check, an
            // emptied history would equal the empty list built on the next line.
            QVERIFY(!history->isEmpty());
            QCOMPARE(*history, QList<double>(history->size(), 0.0));
        }
        QCOMPARE(r.liveRamMirvoPercent(), std::optional(0.0));
        QCOMPARE(r.cpuOtherHistory(), otherCpu);
        QVERIFY(d.earnings().activeMinutesToday() == std::optional<qint64>(0));
    }

    void earningsRanges()
    {
        LoadedDemo d;
        applyAll(*d.model, u"earnings-month"_s);
        QCOMPARE(d.earnings().earningsRange(), presentation::EarningsRange::month);
        QCOMPARE(d.earnings().earningsVisibleRange(), presentation::EarningsRange::month);
        // The expected series comes from the demo provider, not from numbers typed in here, so the
        // demo data can change without breaking this test.
        const presentation::EarningsRangeSnapshot month =
            d.provider().earningsSnapshot(presentation::EarningsRange::month);
        QCOMPARE(d.model->earningsChartSeries(), month.daily);
        applyAll(*d.model, u"earnings-empty"_s);
        QCOMPARE(d.earnings().earningsVisibleRange(), presentation::EarningsRange::week);
        QCOMPARE(d.model->statusStage(), PopoverStage::lookingForWork);
        // The ranges are switched from data at hand; a range load still running would mean that
        // the scenario had asked for the data elsewhere.
        QVERIFY(!d.model->isEarningsRangeLoadRunning());
    }

    // The app's own load on the overview is the working worker's only while it earns, whatever
    // scenario came before.
    void workerLoadFollowsTheStatus_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<bool>("working");
        QTest::newRow("earning") << u"overview-earning"_s << true;
        QTest::newRow("paused") << u"overview-paused"_s << false;
        QTest::newRow("idle") << u"overview-idle"_s << false;
        QTest::newRow("offline") << u"overview-offline"_s << false;
        // The paused scenario comes first, so the load has to come back from zero and not merely
        // stay where the demo data put it.
        QTest::newRow("earning after paused") << u"overview-paused,overview-earning"_s << true;
    }
    void workerLoadFollowsTheStatus()
    {
        QFETCH(QString, sequence);
        QFETCH(bool, working);
        LoadedDemo d;
        applyAll(*d.model, sequence);
        const presentation::ResourcePresentationModel& r = d.resources();
        if (working) {
            // While working, the live figures equal the newest history sample, so the number and
            // the end of its chart agree. The bound of 1 percent keeps a history of zeros from
            // passing.
            QCOMPARE(r.mirvoMachineCpuPercent(), r.cpuMirvoHistory().last());
            QCOMPARE(r.mirvoRamPercent(), r.ramMirvoHistory().last());
            QVERIFY(r.mirvoMachineCpuPercent() > 1);
        } else {
            // A worker that is not earning uses no CPU, but the app itself still occupies memory:
            // more than 0 and at most 0.2 GB.
            QCOMPARE(r.mirvoMachineCpuPercent(), 0.0);
            QVERIFY(r.mirvoRamGB() > 0 && r.mirvoRamGB() <= 0.2);
        }
    }

    void pendingHold()
    {
        LoadedDemo d;
        // Starts from a range other than week, so the week checked below must have been set by the
        // scenario.
        d.model->showEarningsRange(presentation::EarningsRange::quarter);
        applyAll(*d.model, u"earnings-pending-hold"_s);
        QCOMPARE(d.earnings().earningsRange(), presentation::EarningsRange::week);
        // The demo ledger under the longest hold: held no more than the month's earnings, released over
        // the three Fridays to come, every held cent once.
        const presentation::DummyDataProvider::Balances money =
            d.provider().balances(presentation::DummyDataProvider::longestHoldDays);
        // The ledger counts in whole cents and the model in dollars, so 1,234 held cents are
        // expected as 12.34. Dividing as double keeps the cents, which integer division would
        // drop.
        QCOMPARE(d.earnings().heldBalance(), std::optional(double(money.heldCents) / 100));
        QCOMPARE(d.earnings().availableBalance(), std::optional(double(money.availableCents) / 100));
        double month = 0;
        // Days 0 to 29, so today and the 29 days before it: 30 daily amounts in all.
        for (int daysAgo = 0; daysAgo < 30; ++daysAgo)
            month += d.provider().dailyAmount(daysAgo);
        QVERIFY(d.earnings().heldBalance().value_or(0) <= month);
        const QList<account::PayoutReleaseScheduleEntry>& schedule = d.earnings().payoutReleaseSchedule();
        QCOMPARE(schedule, money.releases);
        QCOMPARE(schedule.size(), 3);
        // Once the last release is through, nothing is held any more: with 500 cents available and
        // 900 held, the last entry's running total must be 1,400. A cent released twice or left
        // out would break this sum.
        QCOMPARE(schedule.last().runningAvailableCents, money.availableCents + money.heldCents);
    }

    void energy()
    {
        LoadedDemo d;
        presentation::ResourcePresentationModel& r = d.resources();
        applyAll(*d.model, u"energy-opted-in"_s);
        QVERIFY(r.energyDashboardEnabled());
        QCOMPARE(r.liveFanRPM(), std::optional(QList<double>{1820}));
        QCOMPARE(r.thermalLevel(), ThermalState::Nominal);

        // The steps share one model, so each also tests what the one before left behind. Opting
        // out turns the dashboard off but keeps the fan reading.
        applyAll(*d.model, u"energy-opted-out"_s);
        QVERIFY(!r.energyDashboardEnabled());
        QCOMPARE(r.liveFanRPM(), std::optional(QList<double>{1820}));

        applyAll(*d.model, u"energy-multi-fan"_s);
        QVERIFY(r.energyDashboardEnabled());
        QCOMPARE(r.liveFanRPM(), std::optional(QList<double>{1200, 1450}));

        // Back to one fan after the two of the previous step, so the list is set afresh and not
        // carried over.
        applyAll(*d.model, u"energy-critical-thermal"_s);
        QCOMPARE(r.liveFanRPM(), std::optional(QList<double>{1820}));
        QCOMPARE(r.thermalLevel(), ThermalState::Critical);
        // The baseline removes the stored switch but leaves the model's flag to the scenario.
        QVERIFY(!d.model->userDefaults().contains(u"energy.dashboard.enabled"_s));
    }

    // The user defaults a scenario leaves after the ones before it; "<absent>" for a removed key.
    void userDefaults_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // A default QVariant is invalid, which is what stored() returns for a missing key, so the
        // same comparison covers set and removed keys.
        const QVariant absent;
        const QString onboarding = ScreenshotCatalog::onboardingVariantKey;
        QTest::newRow("connect") << u"onboarding-identity-connect"_s << onboarding << QVariant(u"connect"_s);
        QTest::newRow("identity removes the variant")
            << u"onboarding-identity-connect,onboarding-identity"_s << onboarding << absent;
        QTest::newRow("a popover removes it") << u"onboarding-connect,popover-idle"_s << onboarding << absent;
        QTest::newRow("nights and weekends")
            << u"onboarding-schedule-nights-weekends"_s << onboarding << QVariant(u"nightsAndWeekends"_s);
        QTest::newRow("weekends") << u"onboarding-schedule-weekends"_s << onboarding << QVariant(u"weekendsOnly"_s);
        QTest::newRow("custom grid") << u"onboarding-configure-custom"_s << onboarding << QVariant(u"custom"_s);
        QTest::newRow("schedule variant") << u"schedule-custom"_s << QString(ScreenshotCatalog::scheduleVariantKey)
                                          << QVariant(u"custom"_s);
        QTest::newRow("payouts no method") << u"payouts-no-method"_s << QString(ScreenshotCatalog::payoutsVariantKey)
                                           << QVariant(u"no-method"_s);
        QTest::newRow("payouts pending") << u"payouts-pending"_s << QString(ScreenshotCatalog::payoutsVariantKey)
                                         << QVariant(u"pending"_s);
        QTest::newRow("payouts approved") << u"payouts-approved"_s << QString(ScreenshotCatalog::payoutsVariantKey)
                                          << QVariant(u"approved"_s);
        QTest::newRow("payouts default clears") << u"payouts-approved,payouts-default"_s
                                                << QString(ScreenshotCatalog::payoutsVariantKey) << absent;
        const QString section = ScreenshotCatalog::dashboardSectionKey;
        for (const char* id : {"payouts-default", "payouts", "payouts-no-method", "payouts-approved"})
            QTest::addRow("%s shows the payouts section", id) << QString::fromLatin1(id) << section
                                                              << QVariant(u"payouts"_s);
        // The payouts scenarios leave a section key behind. An earnings scenario must remove it,
        // as otherwise its page would still carry the payouts section.
        QTest::newRow("earnings from the top") << u"payouts-default,earnings-month"_s << section << absent;
        QTest::newRow("away tab") << u"schedule-away"_s << QString(ScreenshotCatalog::scheduleTabKey)
                                  << QVariant(u"away"_s);
        // The schedule tab is among the keys that scenarios write but not among those the baseline
        // removes, so it outlives a later popover. The daily summary switch in the last row
        // behaves the same way.
        QTest::newRow("tab stays past a baseline") << u"schedule-using,popover-earning"_s
                                                   << QString(ScreenshotCatalog::scheduleTabKey)
                                                   << QVariant(u"using"_s);
        QTest::newRow("developer machine") << u"settings-developer"_s
                                           << QString(DeveloperMachineFlag::userDefaultsKey) << QVariant(true);
        QTest::newRow("developer machine cleared") << u"settings-developer,settings-main"_s
                                                   << QString(DeveloperMachineFlag::userDefaultsKey) << absent;
        QTest::newRow("daily summary stays") << u"settings-notifications,overview-earning"_s
                                             << QString(NotificationBridge::dailyKey) << QVariant(true);
    }
    void userDefaults()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        LoadedDemo d;
        applyAll(*d.model, sequence);
        QCOMPARE(stored(*d.model, key), value);
    }

    void baselineKeys()
    {
        // Compared as a list, so the order is fixed as well as the content.
        QCOMPARE(ScreenshotCatalog::baselineRemovedKeys(),
                 (QStringList{u"qel.screenshot.schedule.variant"_s, u"qel.screenshot.payouts.variant"_s,
                              u"qel.screenshot.settings.variant"_s, u"qel.screenshot.onboarding.variant"_s,
                              u"qel.screenshot.models.variant"_s, u"energy.dashboard.enabled"_s,
                              u"developer.machine.enabled"_s, u"qel.screenshot.dashboard.section"_s}));
        // Ten distinct keys: the eight the baseline removes, plus the schedule tab and the daily
        // summary switch, which it leaves.
        const QStringList nine = ScreenshotCatalog::userDefaultsKeys();
        QCOMPARE(QSet<QString>(nine.cbegin(), nine.cend()).size(), 10);

        LoadedDemo d;
        UserDefaults& defaults = d.model->userDefaults();
        for (const QString& key : nine)
            defaults.setString(key, u"set"_s);
        // A key outside the catalogue's own, put in to show that the baseline removes named keys
        // and does not clear the whole store.
        defaults.setString(u"qel.page"_s, u"models"_s);
        d.model->setUpdateAvailable(true);
        d.model->setModelDownloadProgress(ModelDownloadProgress{u"x"_s, ModelDownloadProgress::Phase::ready(), {}, {}});

        ScreenshotCatalog::applyBaseline(*d.model, PopoverStage::coolingDown);
        QStringList left = defaults.keys();
        left.sort();
        // Eleven keys were set and eight removed, which leaves these three. The list is sorted
        // first so that the store's own order does not matter.
        QCOMPARE(left, (QStringList{u"notify.daily"_s, u"qel.page"_s, u"qel.schedule.tab"_s}));
        QVERIFY(!d.model->updateAvailable());
        QCOMPARE(d.model->modelDownloadProgress(), std::nullopt);
        // The baseline has to set all five parts of the stage's presentation together; if one were
        // left out, the label of one stage could stand beside the tooltip of another.
        const WorkerStatusPresentation cooling = WorkerStatusPresentation::forStage(PopoverStage::coolingDown);
        QCOMPARE(d.model->statusStage(), cooling.stage);
        QCOMPARE(d.model->status(), cooling.status);
        QCOMPARE(d.model->statusLabel(), cooling.label);
        QCOMPARE(d.model->statusSub(), cooling.sub);
        QCOMPARE(d.model->statusTooltip(), cooling.tooltip);
    }

    // Out of enrolment, popovers show the not-configured presentation; the review path enrols first, so
    // there the popover's own stage shows.
    void statusNotConfiguredThenPopover()
    {
        LoadedDemo d;
        applyAll(*d.model, u"status-not-configured"_s);
        QCOMPARE(d.model->phase(), AppPhase::notEnrolled);
        QCOMPARE(d.model->statusStage(), PopoverStage::notConfigured);

        // The model is not enrolled again between scenarios, so this also shows that applying a
        // popover directly leaves the enrolment phase alone.
        for (const ScreenshotScenario& s : ScreenshotCatalog::popover()) {
            s.apply(*d.model);
            QCOMPARE(d.model->phase(), AppPhase::notEnrolled);
            QVERIFY2(d.model->statusStage() == PopoverStage::notConfigured, qPrintable(s.id));
            QCOMPARE(d.model->statusLabel(), QString(stageInfo(PopoverStage::notConfigured).headline));
        }

        d.model->applyUIReviewScenario(scenario(u"popover-earning"_s), true);
        QCOMPARE(d.model->phase(), AppPhase::enrolled);
        QCOMPARE(d.model->statusStage(), PopoverStage::earning);
        QCOMPARE(d.model->statusLabel(), QString(stageInfo(PopoverStage::earning).headline));
    }

    void updateBanner()
    {
        // The flag has to go both ways: the plain popover after the banner must clear it, or the
        // banner would appear in whichever scenario is applied next.
        LoadedDemo d;
        applyAll(*d.model, u"popover-update-available"_s);
        QVERIFY(d.model->updateAvailable());
        applyAll(*d.model, u"popover-earning"_s);
        QVERIFY(!d.model->updateAvailable());
        applyAll(*d.model, u"overview-update-available"_s);
        QVERIFY(d.model->updateAvailable());
    }

    // Applied directly, overview-paused flips the demo pause and never starts the worker; the review path
    // shows the paused look and leaves the pause alone.
    void overviewPaused()
    {
        LoadedDemo d;
        int starts = 0;
        // Counts the requests to start a worker. Lifting a pause is the point where one might be
        // made, and the second application below does lift it, so the count is checked at the very
        // end.
        d.model->setRequestWorkerStart([&] { ++starts; });
        // Begins out of enrolment to show that this dashboard scenario enrols the model itself,
        // unlike the popovers.
        applyAll(*d.model, u"status-not-configured,overview-paused"_s);
        QCOMPARE(d.model->phase(), AppPhase::enrolled);
        QVERIFY(d.model->pauseControl().isManuallyPaused());
        QCOMPARE(d.model->statusStage(), PopoverStage::pausedByUser);

        // The same scenario again turns the pause off, so its effect depends on the state it
        // finds. This is why the test for repeated application skips it.
        applyAll(*d.model, u"overview-paused"_s);
        QVERIFY(!d.model->pauseControl().isManuallyPaused());

        d.model->applyUIReviewScenario(scenario(u"overview-paused"_s), true);
        QVERIFY(!d.model->pauseControl().isManuallyPaused());
        QCOMPARE(d.model->statusStage(), PopoverStage::pausedByUser);
        QCOMPARE(starts, 0);
    }

    // Setup scenarios write only their variant key.
    void onboardingLeavesTheModelAlone()
    {
        LoadedDemo d;
        // Uses the plain observable state and not state(), because the latter includes the stored
        // keys, which setup scenarios are allowed to write.
        const QVariantMap before = test::observableState(*d.model);
        for (const ScreenshotScenario& s : ScreenshotCatalog::onboarding())
            s.apply(*d.model);
        QCOMPARE(test::observableState(*d.model), before);
        // The last, the storage step, removes the variant key the one before it wrote.
        QCOMPARE(d.model->userDefaults().keys(), QStringList());
        // The loop ends with no key left, so this single application shows which key a setup
        // scenario does write.
        scenario(u"onboarding-configure-custom"_s).apply(*d.model);
        QCOMPARE(d.model->userDefaults().keys(), QStringList{QString(ScreenshotCatalog::onboardingVariantKey)});
    }

    void aliasesEqualWhatTheyAlias_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("original");
        const QList<std::pair<QString, QString>> pairs{
            {u"onboarding-welcome"_s, u"onboarding-identity"_s},
            {u"onboarding-connect"_s, u"onboarding-identity-connect"_s},
            {u"onboarding-configure"_s, u"onboarding-schedule-all-hours"_s},
            {u"popover-model-downloading"_s, u"popover-downloading-model"_s},
            {u"popover-idle"_s, u"popover-looking-for-work"_s},
            {u"popover-throttled"_s, u"popover-background-limited"_s},
            {u"earnings"_s, u"earnings-default"_s},
            {u"models"_s, u"models-default"_s},
            {u"schedule"_s, u"schedule-default"_s},
            {u"payouts"_s, u"payouts-default"_s},
            {u"settings"_s, u"settings-default"_s},
            {u"settings-main"_s, u"settings-default"_s},
        };
        for (const auto& [alias, original] : pairs)
            QTest::newRow(qPrintable(alias)) << alias << original;
    }
    void aliasesEqualWhatTheyAlias()
    {
        QFETCH(QString, alias);
        QFETCH(QString, original);
        // The surface is not part of the model's state, so it is compared separately: an alias
        // must also open in the same place.
        QCOMPARE(scenario(alias).surface, scenario(original).surface);
        // From a state that each of them changes: another range, a banner, a record, a stored variant.
        const auto start = [](AppModel& model) {
            applyAll(model, u"earnings-month,models-download-failed,onboarding-connect"_s);
            model.setUpdateAvailable(true);
        };
        LoadedDemo a;
        LoadedDemo b;
        start(*a.model);
        start(*b.model);
        // Both models are built separately, so they are compared before the scenarios run. A
        // difference found afterwards then comes from the alias or its original and not from the
        // start.
        QCOMPARE(lines(state(*a.model)), lines(state(*b.model)));
        scenario(alias).apply(*a.model);
        scenario(original).apply(*b.model);
        QCOMPARE(lines(state(*a.model)), lines(state(*b.model)));
        // Repeats the check on the values themselves, because the text lines shorten doubles and
        // could hide a small difference. The lines come first since their failure message names
        // the field.
        QVERIFY(state(*a.model) == state(*b.model));
    }

    // Fixed values: a second application changes nothing. overview-paused flips the pause by design.
    void applyingTwiceEqualsOnce()
    {
        // One model goes through the whole catalogue, so each scenario starts from what the
        // previous one left, apart from the phase, which is set back to enrolled.
        LoadedDemo d;
        for (const ScreenshotScenario& s : ScreenshotCatalog::all()) {
            if (s.id == "overview-paused"_L1)
                continue;
            d.model->setPhase(AppPhase::enrolled);
            s.apply(*d.model);
            const QVariantMap once = state(*d.model);
            s.apply(*d.model);
            // The maps are compared first and the text lines are built just for a mismatch. The
            // warning supplies the id, which the comparison's own message would lack, and the last
            // check still fails when the shortened lines happen to agree.
            if (state(*d.model) != once) {
                qWarning("%s changes on its second application", qPrintable(s.id));
                QCOMPARE(lines(state(*d.model)), lines(once));
                QVERIFY(state(*d.model) == once);
            }
        }
    }

    // ---- What scenarios never touch -------------------------------------------------------------------------

    // A real run, enrolled on the test coordinator with its credentials in the keyring: all 95, applied
    // directly and through the review path, ask the coordinator nothing and write no keyring item, no
    // config.yaml and start no worker.
    void reachNoCoordinatorKeyringOrConfiguration()
    {
        // The one case that needs a keyring brings its own, on a private bus.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        // Created before the coordinator client, so that the client's credentials go to this
        // private keyring.
        test::KeyringHome home;
        QVERIFY2(home.keyring.isRunning(), qPrintable(home.keyring.error()));
        test::Live live;
        QVERIFY(live.ready);
        live.refresh();
        QCOMPARE(live.model->phase(), AppPhase::enrolled);
        // Shows that the coordinator does record requests, so that an empty list at the end means
        // silence and not a recorder that is not working.
        QVERIFY(!live.coordinator.requests().empty());

        const QDBusConnection bus = home.keyring.bus().connection(u"probe"_s);
        const QStringList itemsBefore = keyringItems(bus);
        QCOMPARE(itemsBefore.size(), 2); // the account's id and session
        const QMap<QString, QByteArray> configBefore = configFiles(home.env.root());
        QCOMPARE(configBefore.size(), 1);
        // Marks the end of the requests made while setting up; the check at the end looks just at
        // those that came after this index.
        const std::size_t requestsBefore = live.coordinator.requests().size();
        const int startsBefore = live.starts;

        for (const ScreenshotScenario& s : ScreenshotCatalog::all()) {
            s.apply(*live.model);
            // Checked directly after each application, because a load that was started and then
            // ended by a later scenario would not be visible once the loop is over.
            QVERIFY2(!live.model->isEarningsRangeLoadRunning(), qPrintable(s.id));
            live.model->applyUIReviewScenario(s, true);
            QVERIFY2(!live.model->isEarningsRangeLoadRunning() && !live.model->isRefreshLoopRunning(),
                     qPrintable(s.id));
        }
        // Anything sent would land within the event loop's next turns.
        QTest::qWait(200);

        QCOMPARE(live.paths(requestsBefore), QStringList());
        QCOMPARE(keyringItems(bus), itemsBefore);
        // Unchanged object paths do not prove that the secret inside is unchanged, so the session
        // token is read back. The outer check says that the lookup itself worked, the inner
        // optional holds the token found.
        const auto session = KeychainStore::lookup(QString(KeychainStore::appService),
                                                   QString(KeychainStore::accountSessionTokenAccount));
        QVERIFY(session.has_value());
        QCOMPARE(*session, std::optional<QString>(u"session-1"_s));
        QCOMPARE(configFiles(home.env.root()), configBefore);
        QCOMPARE(live.starts, startsBefore);
        QVERIFY(live.stops.isEmpty());
    }
};

} // namespace

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included after it; without that include the program would not link.
MIRVO_TEST_MAIN(TestScreenshotCatalog)
#include "tst_screenshotcatalog.moc"
