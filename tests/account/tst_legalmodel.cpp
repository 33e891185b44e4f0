/*
 * Checks that the legal-acceptance model signals a property change just when the value differs,
 * and that it asks for the dashboard once for each pair of document versions. The first test
 * drives the setters directly and counts signals with spies. The second goes through
 * applyStatus(), which stores the status, clears an old error and derives the request key, its
 * return value telling whether the dashboard should be opened.
 */
#include "TestMain.h"
#include "account/LegalModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace mirvo::account;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// One flag sets all three fields, so both documents are either current or outdated together and
// requiresAcceptance never contradicts them.
WorkerLegalAcceptanceStatus status(const QString& agreement, const QString& privacy, bool pending)
{
    WorkerLegalAcceptanceStatus s;
    s.workerAgreementVersion = agreement;
    s.privacyPolicyVersion = privacy;
    s.workerAgreementURL = QUrl(u"https://mirvo.computer/legal/worker-agreement"_s);
    s.privacyPolicyURL = QUrl(u"https://mirvo.computer/legal/privacy"_s);
    s.workerAgreementCurrent = !pending;
    s.privacyPolicyCurrent = !pending;
    s.requiresAcceptance = pending;
    return s;
}

class LegalModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesNotifyOnlyOnChange()
    {
        LegalModel model;
        QVERIFY(!model.requiresAcceptance());
        QVERIFY(!model.acceptanceErrorMessage().has_value());
        // An unset optional must reach the property system as an invalid QVariant, which QML reads
        // as undefined, not as an empty string.
        QVERIFY(!model.property("acceptanceErrorMessage").isValid());

        QSignalSpy statusSpy(&model, &LegalModel::acceptanceStatusChanged);
        QSignalSpy acceptingSpy(&model, &LegalModel::isAcceptingVersionsChanged);
        QSignalSpy errorSpy(&model, &LegalModel::acceptanceErrorMessageChanged);
        QSignalSpy keySpy(&model, &LegalModel::dashboardRequestKeyChanged);

        const auto pending = status(u"2026-02-01"_s, u"2026-01-15"_s, true);
        model.setAcceptanceStatus(pending);
        model.setAcceptanceStatus(pending);
        QCOMPARE(statusSpy.count(), 1);
        QVERIFY(model.requiresAcceptance());
        auto changed = pending;
        // requiresAcceptance stays true here, so the second signal proves that the comparison
        // covers more than that flag.
        changed.acceptedPrivacyPolicyVersion = u"2026-01-15"_s;
        model.setAcceptanceStatus(changed);
        QCOMPARE(statusSpy.count(), 2);
        model.setAcceptanceStatus(std::nullopt);
        model.setAcceptanceStatus(std::nullopt);
        QCOMPARE(statusSpy.count(), 3);
        QVERIFY(!model.requiresAcceptance());

        model.setAcceptingVersions(false);
        QCOMPARE(acceptingSpy.count(), 0);
        model.setAcceptingVersions(true);
        model.setAcceptingVersions(true);
        QCOMPARE(acceptingSpy.count(), 1);

        model.setAcceptanceErrorMessage(u"Try again."_s);
        model.setAcceptanceErrorMessage(u"Try again."_s);
        model.setAcceptanceErrorMessage(std::nullopt);
        // Two signals from three calls: the first text, nothing for its repeat, then the reset to
        // nullopt.
        QCOMPARE(errorSpy.count(), 2);

        model.setDashboardRequestKey(u"a|b"_s);
        model.setDashboardRequestKey(u"a|b"_s);
        QCOMPARE(keySpy.count(), 1);
        QCOMPARE(model.property("dashboardRequestKey").toString(), u"a|b"_s);
    }

    // A status that requires acceptance asks for the dashboard once per version pair.
    void statusesAskForTheDashboardOncePerVersions()
    {
        LegalModel model;
        QSignalSpy keySpy(&model, &LegalModel::dashboardRequestKeyChanged);
        model.setAcceptanceErrorMessage(u"Failed."_s);

        QVERIFY(model.applyStatus(status(u"v2"_s, u"p1"_s, true)));
        QCOMPARE(model.dashboardRequestKey(), std::optional(u"v2|p1"_s));
        QVERIFY(!model.acceptanceErrorMessage());
        // The key is still v2|p1, so the same status again returns false and emits nothing.
        QVERIFY(!model.applyStatus(status(u"v2"_s, u"p1"_s, true)));
        QCOMPARE(keySpy.count(), 1);

        QVERIFY(model.applyStatus(status(u"v3"_s, u"p1"_s, true)));
        QCOMPARE(model.dashboardRequestKey(), std::optional(u"v3|p1"_s));
        QCOMPARE(keySpy.count(), 2);

        // Nothing is left to accept, so the key is dropped although the versions are unchanged.
        QVERIFY(!model.applyStatus(status(u"v3"_s, u"p1"_s, false)));
        QCOMPARE(model.dashboardRequestKey(), std::nullopt);
        QVERIFY(!model.requiresAcceptance());

        model.setAcceptingVersions(true);
        model.clear();
        QVERIFY(!model.acceptanceStatus());
        QVERIFY(!model.isAcceptingVersions());
        QVERIFY(!model.dashboardRequestKey());
    }
};

} // namespace

// The class is declared in a .cpp file, so the moc output has to be included below it for its
// meta-object to be linked.
MIRVO_TEST_MAIN(LegalModelTest)
#include "tst_legalmodel.moc"
