/*
 * Tests how a machine disclosure document is decoded from JSON, encoded again and turned into
 * titles and body texts. Most JSON cases start from one fixture file, and `patched` returns a copy
 * with a single value changed, so a failure points at that value. Its path syntax is the one
 * decoding errors use, which lets a row give the place to break and the place to be reported in
 * the same form. The text cases build the sections directly, without JSON. The last test sends the
 * same documents through the account client, served by a test coordinator.
 */
#include "TestMain.h"

#include "AccountProtocol.h"
#include "TestCoordinator.h"
#include "account/CoordinatorAPI.h"
#include "presentation/MachineDisclosure.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirvo;
using namespace mirvo::presentation;

namespace MIRVO_TEST_UNIT {

namespace MDP = mirvo::presentation::MachineDisclosurePresentation;

QJsonObject fixture()
{
    QFile file(QStringLiteral(MIRVO_PRESENTATION_FIXTURES "/machine-disclosure.json"));
    // Ends the whole run at once. Going on with an empty object would show up as a row of
    // misleading missing-key failures.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture");
    return QJsonDocument::fromJson(file.readAll()).object();
}

// `node` with the value at `path` ("a.b[0].c") replaced; an undefined value removes it.
QJsonValue patched(const QJsonValue& node, QStringView path, const QJsonValue& value)
{
    // Each call takes one step off the path, patches the child and returns a rebuilt container for
    // its caller to store. For "items[0].state" the first call takes the key "items" and passes on
    // "[0].state", the second takes index 0 and passes on "state", and the third sets that key.
    if (path.startsWith(u'[')) {
        const qsizetype close = path.indexOf(u']');
        // For "[12]" `close` is 3, so mid(1, 2) yields "12".
        const qsizetype index = path.mid(1, close - 1).toInt();
        QStringView rest = path.mid(close + 1);
        // Drops the dot so that the next call starts at a key. An opening bracket is left in
        // place, since it is what sends the next call into the array branch.
        if (rest.startsWith(u'.'))
            rest = rest.mid(1);
        // toArray() returns a value of its own, so changing it leaves `node` as it was. The index
        // must already exist: indexing does not grow the array.
        QJsonArray array = node.toArray();
        if (!rest.isEmpty())
            array[index] = patched(array[index], rest, value);
        else if (value.isUndefined())
            array.removeAt(index);
        else
            array[index] = value;
        return array;
    }
    qsizetype end = 0;
    // A key ends at the first dot or bracket, so keys that contain either character cannot be
    // addressed.
    while (end < path.size() && path[end] != u'.' && path[end] != u'[')
        ++end;
    const QString key = path.first(end).toString();
    QStringView rest = path.mid(end);
    if (rest.startsWith(u'.'))
        rest = rest.mid(1);
    // A missing or non-object value becomes an empty object here, so absent objects along the path
    // are created and a new final key is simply added.
    QJsonObject object = node.toObject();
    if (!rest.isEmpty())
        object[key] = patched(object[key], rest, value);
    else if (value.isUndefined())
        object.remove(key);
    else
        object[key] = value;
    return object;
}

JsonResult<MachineDisclosure> decode(const QJsonObject& document)
{
    return MachineDisclosure::fromJson(document);
}

class MachineDisclosureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decoding_data()
    {
        // `path` and `value` say what to change in the fixture; `errorPath` and `errorKind` say
        // what the decoder must report. The two paths are usually equal, because the error has to
        // name the very value that was changed.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");  // undefined: the key is removed
        QTest::addColumn<QString>("extraKey");  // set at the top level too, when not empty
        QTest::addColumn<QString>("errorPath"); // empty: the document decodes
        QTest::addColumn<int>("errorKind");
        // Undefined differs from a default QJsonValue(), which is JSON null: the first makes
        // `patched` remove the key, the second stores a null.
        const QJsonValue removed(QJsonValue::Undefined);
        // Fills the column in rows that decode; decoding() returns before it would compare it.
        const int ok = -1;
        const auto missing = int(JsonError::Kind::missingKey);
        const auto wrongType = int(JsonError::Kind::wrongType);
        const auto invalid = int(JsonError::Kind::invalidValue);
        QTest::newRow("as served") << QString() << QJsonValue() << QString() << QString() << ok;
        QTest::newRow("no strategyExperiments") << u"strategyExperiments"_s << removed << QString()
                                                << u"strategyExperiments"_s << missing;
        // State, status and busy level texts are matched by exact case. A string that matches no
        // name is an invalid value, not a wrong type.
        QTest::newRow("state Active") << u"strategyExperiments.items[0].state"_s << QJsonValue(u"Active"_s) << QString()
                                      << u"strategyExperiments.items[0].state"_s << invalid;
        QTest::newRow("unknown state") << u"strategyExperiments.items[1].state"_s << QJsonValue(u"paused"_s)
                                       << QString() << u"strategyExperiments.items[1].state"_s << invalid;
        QTest::newRow("status Empty") << u"batteryProtection.status"_s << QJsonValue(u"Empty"_s) << QString()
                                      << u"batteryProtection.status"_s << invalid;
        QTest::newRow("busy level HIGH") << u"availability.weekdayRhythm[0].busyLevel"_s << QJsonValue(u"HIGH"_s)
                                         << QString() << u"availability.weekdayRhythm[0].busyLevel"_s << invalid;
        // Removes the key and adds a similar one. The look-alike must not be accepted in its
        // place, and the error names the key that was expected.
        QTest::newRow("worker_id, not workerId") << u"workerId"_s << removed << u"worker_id"_s << u"workerId"_s
                                                 << missing;
        // A fraction is the wrong type for a weekday, and so is the text "7", which is not
        // converted. The number 2.0 passes, as JSON has a single number type and the value is
        // whole.
        QTest::newRow("weekday 1.5") << u"availability.weekdayRhythm[0].weekday"_s << QJsonValue(1.5) << QString()
                                     << u"availability.weekdayRhythm[0].weekday"_s << wrongType;
        QTest::newRow("weekday as text") << u"availability.weekdayRhythm[2].weekday"_s << QJsonValue(u"7"_s)
                                         << QString() << u"availability.weekdayRhythm[2].weekday"_s << wrongType;
        QTest::newRow("weekday 2.0") << u"availability.weekdayRhythm[0].weekday"_s << QJsonValue(2.0) << QString()
                                     << QString() << ok;
        // Null in an optional field reads as absent. A number there, as in the next row, is still
        // an error.
        QTest::newRow("null summary") << u"availability.summary"_s << QJsonValue(QJsonValue::Null) << QString()
                                      << QString() << ok;
        QTest::newRow("summary a number") << u"strategyExperiments.summary"_s << QJsonValue(3) << QString()
                                          << u"strategyExperiments.summary"_s << wrongType;
        QTest::newRow("null endsAt") << u"strategyExperiments.items[0].endsAt"_s << QJsonValue(QJsonValue::Null)
                                     << QString() << QString() << ok;
        QTest::newRow("no disclaimer") << u"availability.disclaimer"_s << removed << QString()
                                       << u"availability.disclaimer"_s << missing;
        // In a required field null counts as a missing key, not as a wrong type.
        QTest::newRow("null fact id") << u"batteryProtection.facts[1].id"_s << QJsonValue(QJsonValue::Null) << QString()
                                      << u"batteryProtection.facts[1].id"_s << missing;
        QTest::newRow("facts not a list") << u"batteryProtection.facts"_s << QJsonValue(QJsonObject()) << QString()
                                          << u"batteryProtection.facts"_s << wrongType;
        // Unknown keys are ignored both inside a section and at the top level, so a coordinator
        // that adds fields does not break decoding.
        QTest::newRow("extra keys") << u"availability.rhythmVersion"_s << QJsonValue(3) << u"generatedAt"_s
                                    << QString() << ok;
    }
    void decoding()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(QString, extraKey);
        QFETCH(QString, errorPath);
        QFETCH(int, errorKind);
        QJsonObject document = fixture();
        // An empty path must skip the patch: `patched` would take it as the key "" and add an
        // entry of that name.
        if (!path.isEmpty())
            document = patched(document, path, value).toObject();
        if (!extraKey.isEmpty())
            document.insert(extraKey, u"x"_s);
        const auto decoded = decode(document);
        if (errorPath.isEmpty()) {
            // The conditional keeps error() from being called on a result that holds a value.
            QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().message()));
            return;
        }
        QVERIFY(!decoded);
        // Both parts are needed: the path alone would not tell a missing key from a value of the
        // wrong type.
        QCOMPARE(decoded.error().path, errorPath);
        QCOMPARE(int(decoded.error().kind), errorKind);
    }

    void fixtureDecodesAndEncodes()
    {
        const auto decoded = decode(fixture());
        QVERIFY(decoded);
        const MachineDisclosure& d = *decoded;
        QCOMPARE(d.workerId, u"w-fixture-7"_s);
        QCOMPARE(d.availability.status, AvailabilityDisclosure::Status::populated);
        QCOMPARE(d.availability.weekdayRhythm.size(), 3);
        // The outer parentheses are required, since the preprocessor would otherwise split the
        // braced list at its commas and pass QCOMPARE too many arguments.
        QCOMPARE(d.availability.weekdayRhythm[2],
                 (AvailabilityWeekdayRhythm{7, u"Sun"_s, AvailabilityWeekdayRhythm::BusyLevel::low}));
        // An absent summary must stay distinct from an empty one, because the body texts depend on
        // whether a summary is there.
        QCOMPARE(d.batteryProtection.summary, std::nullopt);
        QCOMPARE(d.batteryProtection.facts[1].detail, u"412 cycles reported."_s);
        QCOMPARE(d.strategyExperiments.status, StrategyExperimentsDisclosure::Status::active);
        // Timestamps stay the text the coordinator wrote.
        QCOMPARE(d.strategyExperiments.items[0].startedAt, u"2026-01-05T18:00:00.250+01:00"_s);
        QCOMPARE(d.strategyExperiments.items[1].state, StrategyExperimentsDisclosure::Item::State::recent);
        QCOMPARE(d.strategyExperiments.items[1].endsAt, std::nullopt);
        // Encoding writes the same keys and leaves absent optionals out.
        QCOMPARE(d.toJson(), fixture());

        // Null does not survive a round trip: it decodes as absent, and encoding then leaves the
        // key out.
        const auto withNull = decode(patched(fixture(), u"availability.summary", QJsonValue::Null).toObject());
        QCOMPARE(withNull->availability.summary, std::nullopt);
        QVERIFY(!withNull->toJson()[u"availability"_s].toObject().contains(u"summary"_s));
    }

    void allEmptyDocument()
    {
        // The smallest document of this shape: empty strings and empty lists satisfy the required
        // fields, and the optional summaries are left out.
        const auto decoded = decode(QJsonDocument::fromJson(R"({
            "workerId": "w-1",
            "availability": {"status": "empty", "disclaimer": "", "weekdayRhythm": []},
            "batteryProtection": {"status": "empty", "facts": []},
            "strategyExperiments": {"status": "empty", "disclaimer": "", "items": []}
        })").object());
        QVERIFY(decoded);
        QCOMPARE(MDP::availabilityTitle(decoded->availability), u"No availability rhythm yet"_s);
        QCOMPARE(MDP::batteryProtectionTitle(decoded->batteryProtection), u"Battery protection policy"_s);
        QCOMPARE(MDP::strategyExperimentsTitle(decoded->strategyExperiments), u"No active or recent performance trials"_s);
    }

    void texts_data()
    {
        // `section` picks the branch in texts(), and `status` must be a raw name of that section's
        // own enum. An invalid `summary` cell stands for no summary.
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QVariant>("summary");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        const QVariant none;
        // The markup is there on purpose: the body must return the text unchanged, neither escaped
        // nor stripped.
        const QVariant summary(u"Written by the coordinator <b>as is</b>."_s);
        const QString said = summary.toString();
        const QString notBuilt = u"Mirvo has not yet built a coarse weekly availability summary for this computer. "
                                 u"This is not the same as \u201Cno activity.\u201D"_s;
        QTest::newRow("availability empty") << u"availability"_s << u"empty"_s << none
                                            << u"No availability rhythm yet"_s << notBuilt;
        // The exception among the rows with a summary: for an empty availability section the fixed
        // text wins, while in the others the summary replaces the built-in body.
        QTest::newRow("availability empty keeps its text") << u"availability"_s << u"empty"_s << summary
                                                           << u"No availability rhythm yet"_s << notBuilt;
        QTest::newRow("availability unavailable")
            << u"availability"_s << u"unavailable"_s << none << u"Availability rhythm unavailable"_s
            << u"A weekly availability rhythm is not available for this computer yet."_s;
        QTest::newRow("availability unavailable, summary") << u"availability"_s << u"unavailable"_s << summary
                                                           << u"Availability rhythm unavailable"_s << said;
        QTest::newRow("availability populated") << u"availability"_s << u"populated"_s << none
                                                << u"Weekly availability rhythm"_s
                                                << u"Coarse weekly availability rhythm is available."_s;
        QTest::newRow("availability populated, summary") << u"availability"_s << u"populated"_s << summary
                                                         << u"Weekly availability rhythm"_s << said;
        QTest::newRow("battery empty")
            << u"battery"_s << u"empty"_s << none << u"Battery protection policy"_s
            << u"Battery protection policy is active; live battery stats have not been reported yet."_s;
        // Unlike empty availability, an empty battery section does show its summary.
        QTest::newRow("battery empty, summary") << u"battery"_s << u"empty"_s << summary
                                                << u"Battery protection policy"_s << said;
        QTest::newRow("battery unavailable") << u"battery"_s << u"unavailable"_s << none
                                             << u"Battery protection unavailable"_s
                                             << u"Battery protection details are not available for this computer."_s;
        QTest::newRow("battery populated")
            << u"battery"_s << u"populated"_s << none << u"Battery protection"_s
            << u"Battery protection policy and the latest owner-visible power stats for this computer."_s;
        QTest::newRow("trials empty") << u"trials"_s << u"empty"_s << none
                                      << u"No active or recent performance trials"_s
                                      << u"This computer is not in an active or recent performance trial."_s;
        QTest::newRow("trials unavailable")
            << u"trials"_s << u"unavailable"_s << none << u"Performance trials unavailable"_s
            << u"Mirvo cannot yet determine whether this computer is part of a performance trial."_s;
        QTest::newRow("trials active") << u"trials"_s << u"active"_s << none << u"Active performance trial"_s
                                       << u"A performance trial applies to this computer."_s;
        // Active and recent trials share one default body, so the title alone tells them apart.
        QTest::newRow("trials recent") << u"trials"_s << u"recent"_s << none << u"Recent performance trial"_s
                                       << u"A performance trial applies to this computer."_s;
        QTest::newRow("trials recent, summary") << u"trials"_s << u"recent"_s << summary
                                                << u"Recent performance trial"_s << said;
    }
    void texts()
    {
        QFETCH(QString, section);
        QFETCH(QString, status);
        QFETCH(QVariant, summary);
        QFETCH(QString, title);
        QFETCH(QString, body);
        // Turns the table cell into the optional that the sections hold, so an invalid cell
        // becomes nullopt and not an empty string.
        const auto said = summary.isValid() ? std::optional(summary.toString()) : std::nullopt;
        // Anything other than the first two names falls through to the trials branch, so a new
        // section needs a branch of its own.
        if (section == "availability"_L1) {
            // Filled in member order: status, summary, then the disclaimer and list, which stay
            // empty because the titles and bodies checked here are expected to follow from the
            // first two.
            AvailabilityDisclosure s{*fromRawValue<AvailabilityDisclosure::Status>(status), said, {}, {}};
            QCOMPARE(MDP::availabilityTitle(s), title);
            QCOMPARE(MDP::availabilityBody(s), body);
        } else if (section == "battery"_L1) {
            BatteryProtectionDisclosure s{*fromRawValue<BatteryProtectionDisclosure::Status>(status), said, {}};
            QCOMPARE(MDP::batteryProtectionTitle(s), title);
            QCOMPARE(MDP::batteryProtectionBody(s), body);
        } else {
            StrategyExperimentsDisclosure s{*fromRawValue<StrategyExperimentsDisclosure::Status>(status), said, {}, {}};
            QCOMPARE(MDP::strategyExperimentsTitle(s), title);
            QCOMPARE(MDP::strategyExperimentsBody(s), body);
        }
    }

    void throughTheAccountClient()
    {
        test::TestCoordinator coordinator;
        auto& accounts = test::AccountProtocol::install(coordinator);
        // The account, its session and the worker's owner have to agree with what `fetch` sends:
        // the same session text is passed there, and the worker is added under this account.
        accounts.addAccount(u"acct-1"_s, u"session-abc"_s);
        accounts.addWorker(u"w-fixture-7"_s, u"acct-1"_s).machineDisclosure = fixture();
        const auto fetch = [&](const QString& workerID) {
            // waitFor runs an event loop until the coroutine finishes, so the test can use the
            // result as if the call were synchronous. The template argument is the type that the
            // client decodes the reply into.
            return QCoro::waitFor(account::CoordinatorAPI::fetchMachineDisclosure<MachineDisclosure>(
                coordinator.baseUrl(), u"session-abc"_s, workerID));
        };

        const auto served = fetch(u"w-fixture-7"_s);
        QVERIFY2(served, served ? "" : qPrintable(served.error().description()));
        // Comparing with a direct decode shows that the trip through the client neither loses nor
        // changes a field.
        QCOMPARE(*served, *decode(fixture()));

        // The document the coordinator serves by default (local runs) decodes too.
        accounts.addWorker(u"w-default"_s, u"acct-1"_s);
        const auto byDefault = fetch(u"w-default"_s);
        QVERIFY(byDefault);
        // No document was assigned to this worker, so the ID shows that the default one is made
        // out for the worker that was asked for.
        QCOMPARE(byDefault->workerId, u"w-default"_s);

        // Changes the document of a worker that was fetched successfully above. Address, session
        // and ID stay the same, so the refusal can come only from the changed state.
        accounts.worker(u"w-fixture-7"_s)->machineDisclosure =
            patched(fixture(), u"strategyExperiments.items[0].state", u"Active"_s).toObject();
        const auto refused = fetch(u"w-fixture-7"_s);
        QVERIFY(!refused);
        // The kind is checked first, as decoding() is dereferenced on the next line and a mismatch
        // here leaves the slot. The path then shows that the client passes on the decoder's own
        // error detail.
        QCOMPARE(refused.error().kind(), account::CoordinatorAPIError::Kind::decodingError);
        QCOMPARE(refused.error().decoding()->path, u"strategyExperiments.items[0].state"_s);
    }
};

} // namespace

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file, and it
// must follow the class, whose full definition the generated code uses.
MIRVO_TEST_MAIN(MachineDisclosureTest)
#include "tst_machinedisclosure.moc"
