// The audio-host policy on its own: a run of fetch answers at given times, and what the last of them
// comes to (the host's record, the give-back, the poll), then which claims wait and for how long.

#include "worker/AudioHostPolicy.h"

#include "TestMain.h"

#include <QTest>
#include <QTimeZone>

#include <algorithm>

using namespace mirvo;
using namespace mirvo::worker;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Answer = AudioHostPolicy::Answer;
using Note = AudioHostPolicy::Verdict::Note;

// One fetch: of `shard` on `host` ("a" or "b"), sent at `sent` seconds, answered at `at`.
struct Step {
    QString host;
    QString shard;
    Answer answer = Answer::other;
    // The two times are separate because a failure lengthens the host's wait only if its request
    // was sent after the earlier failure was known.
    double sent = 0;
    double at = 0;
    bool stopped = false;
};

// What the last fetch comes to, and the hold on a claim of shard `probe` of host "a" just after it.
struct Expected {
    // The defaults describe a fetch that changes nothing, so a row names just the fields in which
    // it differs.
    Note note = Note::none;
    int requests = 1;
    double sentAt = 0; // unreachable: the first failed request's send
    bool retryable = false;
    bool routine = false;
    int linkRefusals = 0; // 0: not a refusal of the link
    bool wakePoll = false;
    double hold = 0;        // 0: none
    bool hostHold = false;  // the hold is the host's wait, not the link's
};

// An hour is added so that second 0 of a row isn't a zero Time: at(0) is one hour and at(0.5) is
// one hour and 500 ms.
AudioHostPolicy::Time at(double seconds)
{
    return AudioHostPolicy::Time(std::chrono::milliseconds(qint64(seconds * 1000)) + std::chrono::hours(1));
}

// The verdict reports its send time by the calendar, while waits are reckoned on Time. The same
// seconds feed both, so a row needs only one set of numbers.
QDateTime wallAt(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(1'800'000'000'000 + qint64(seconds * 1000), QTimeZone::UTC);
}

// Two shards of one host share a host key but not a link, which lets the rows tell a host's wait
// from a link's.
QString url(const QString& host, const QString& shard)
{
    return u"https://%1.example/audio/%2.mp3?sig=x"_s.arg(host, shard);
}

} // namespace

// The macro has to stand at global scope, so the test namespace is closed around it and opened
// again. Both types need it before they can be test data columns.
Q_DECLARE_METATYPE(QList<MIRVO_TEST_UNIT::Step>)
Q_DECLARE_METATYPE(MIRVO_TEST_UNIT::Expected)

namespace MIRVO_TEST_UNIT {

class AudioHostPolicyTest : public QObject {
    Q_OBJECT

    static AudioHostPolicy::Verdict run(AudioHostPolicy& policy, const QList<Step>& steps)
    {
        // The policy gathers state over all the steps, but only the last verdict is kept. With no
        // steps the caller gets a default one.
        AudioHostPolicy::Verdict last;
        for (const Step& step : steps) {
            const QString link = url(step.host, step.shard);
            const AudioHostPolicy::Fetch fetch{AudioHostPolicy::hostKey(link), step.shard, link, step.answer,
                                               u"failed"_s, wallAt(step.sent), at(step.sent), step.stopped};
            last = policy.noteFetch(fetch, FailReason{u"shard_fetch_failed"_s, u"failed"_s, false}, at(step.at));
        }
        return last;
    }

private Q_SLOTS:
    // Each row asks for a hold at the very moment of the last answer, so the expected number is
    // the whole wait and not what remains of it.
    void fetchAnswers_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<Expected>("expected");
        const auto a = [](QString shard, Answer answer, double sent, double at, bool stopped = false) {
            return Step{u"a"_s, shard, answer, sent, at, stopped};
        };
        const auto b = [](QString shard, Answer answer, double sent, double at) {
            return Step{u"b"_s, shard, answer, sent, at, false};
        };

        QTest::newRow("audio served") << QList{a(u"s1"_s, Answer::served, 0, 1)} << u"s1"_s
                                      << Expected{.note = Note::answer};
        QTest::newRow("nothing said of the host") << QList{a(u"s1"_s, Answer::other, 0, 1)} << u"s1"_s << Expected{};
        // The probe is another shard than the one that failed, so a hold here shows that the whole
        // host is being waited out. The first wait is 4 s.
        QTest::newRow("no answer: the host is waited out")
            << QList{a(u"s1"_s, Answer::pathFailed, 0, 1)} << u"s2"_s
            << Expected{.note = Note::unreachable, .routine = true, .hold = 4, .hostHold = true};
        // Both requests left at 0, before the first failure was known at 1. The second says
        // nothing new, and the wait stays at 4 s.
        QTest::newRow("fetches in flight together grow the wait once")
            << QList{a(u"s1"_s, Answer::pathFailed, 0, 1), a(u"s2"_s, Answer::pathFailed, 0, 1)} << u"s3"_s
            << Expected{.note = Note::unreachable, .routine = true, .hold = 4, .hostHold = true};
        // Sent at 5, after the failure at 1, so it counts as a fresh one and 4 s becomes 8 s.
        QTest::newRow("a later failure doubles the wait")
            << QList{a(u"s1"_s, Answer::pathFailed, 0, 1), a(u"s2"_s, Answer::pathFailed, 5, 6)} << u"s3"_s
            << Expected{.note = Note::unreachable, .sentAt = 5, .routine = true, .hold = 8, .hostHold = true};
        QList<Step> many;
        // Eight failures 100 s apart, each sent well after the one before. The waits go 4, 8, 16
        // and 32 s; the fifth would be 64 and is cut to 60, where the rest stay.
        for (int i = 0; i < 8; ++i)
            many.append(a(u"s%1"_s.arg(i), Answer::pathFailed, i * 100, i * 100 + 1));
        QTest::newRow("the wait stops at a minute") << many << u"s9"_s
                                                    << Expected{.note = Note::unreachable, .sentAt = 700, .routine = true,
                                                                .hold = 60, .hostHold = true};
        QTest::newRow("another host's failure holds no claim here")
            << QList{b(u"s1"_s, Answer::pathFailed, 0, 1)} << u"s2"_s
            << Expected{.note = Note::unreachable, .routine = true};
        QTest::newRow("audio served ends the wait and wakes the poll")
            << QList{a(u"s1"_s, Answer::pathFailed, 0, 1), a(u"s2"_s, Answer::served, 2, 3)} << u"s3"_s
            << Expected{.note = Note::answer, .wakePoll = true};
        // One refusal is held against the link alone: 30 s for that link, with no note against the
        // host.
        QTest::newRow("the host's word about one link")
            << QList{a(u"s1"_s, Answer::refused, 0, 1)} << u"s1"_s
            << Expected{.routine = true, .linkRefusals = 1, .hold = 30};
        QTest::newRow("a refused link holds no other shard")
            << QList{a(u"s1"_s, Answer::refused, 0, 1)} << u"s2"_s << Expected{.routine = true, .linkRefusals = 1};
        // The second refusal of the same shard and link doubles its wait from 30 to 60 s, and
        // still doesn't count against the host.
        QTest::newRow("the same link refused again waits longer")
            << QList{a(u"s1"_s, Answer::refused, 0, 1), a(u"s1"_s, Answer::refused, 40, 41)} << u"s1"_s
            << Expected{.routine = true, .linkRefusals = 2, .hold = 60};
        // A second shard refused with nothing served in between turns both refusals into one
        // outage. Its record therefore covers 2 requests, starts at the first one's send, 0, and
        // begins the host's wait at 4 s.
        QTest::newRow("a second shard refused is the outage, from the first refusal")
            << QList{a(u"s1"_s, Answer::refused, 0, 1), a(u"s2"_s, Answer::refused, 0.5, 2)} << u"s3"_s
            << Expected{.note = Note::unreachable, .requests = 2, .sentAt = 0, .retryable = true, .routine = true,
                        .hold = 4, .hostHold = true};
        // The outage was already on record from the second refusal, so this verdict reports 1
        // request, sent at 10. It was sent after the answer at 3, so the wait doubles to 8 s.
        QTest::newRow("a third refusal counts once")
            << QList{a(u"s1"_s, Answer::refused, 0, 1), a(u"s2"_s, Answer::refused, 2, 3),
                     a(u"s3"_s, Answer::refused, 10, 11)}
            << u"s4"_s
            << Expected{.note = Note::unreachable, .sentAt = 10, .retryable = true, .routine = true, .hold = 8,
                        .hostHold = true};
        // The audio served at 3 clears the memory of the first refusal, so the third step starts
        // over with a count of 1 and 30 s.
        QTest::newRow("audio served between two refusals: each is its link's")
            << QList{a(u"s1"_s, Answer::refused, 0, 1), a(u"s2"_s, Answer::served, 2, 3), a(u"s3"_s, Answer::refused, 4, 5)}
            << u"s3"_s << Expected{.routine = true, .linkRefusals = 1, .hold = 30};
        // A refusal is still an answer, so it ends the wait left by a failed path. Unlike served
        // audio, it doesn't wake the poll.
        QTest::newRow("the host's word ends its wait")
            << QList{a(u"s1"_s, Answer::pathFailed, 0, 1), a(u"s2"_s, Answer::refused, 2, 3)} << u"s3"_s
            << Expected{.note = Note::answer, .routine = true, .linkRefusals = 1};
        // A fetch that was being stopped leaves no trace: the same step without the stop gives a
        // count of 1 and a 30 s hold.
        QTest::newRow("a refusal met by a stop is said as it is")
            << QList{a(u"s1"_s, Answer::refused, 0, 1, true)} << u"s1"_s << Expected{};
    }
    void fetchAnswers()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QString, probe);
        QFETCH(Expected, expected);
        AudioHostPolicy policy;
        const AudioHostPolicy::Verdict verdict = run(policy, steps);
        QCOMPARE(verdict.note, expected.note);
        // The request count and the send time are compared only for an outage, the one note whose
        // record the rows describe.
        if (verdict.note == Note::unreachable) {
            QCOMPARE(verdict.requests, expected.requests);
            QCOMPARE(verdict.sentAt, wallAt(expected.sentAt));
        }
        QCOMPARE(verdict.retryable, expected.retryable);
        QCOMPARE(verdict.routine, expected.routine);
        QCOMPARE(verdict.linkRefused, expected.linkRefusals > 0);
        QCOMPARE(verdict.linkRefusals, expected.linkRefusals);
        QCOMPARE(verdict.wakePoll, expected.wakePoll);

        const QString link = url(u"a"_s, probe);
        const auto hold = policy.fetchHold(AudioHostPolicy::hostKey(link), probe, link, at(steps.last().at));
        QCOMPARE(hold.has_value(), expected.hold > 0);
        if (hold) {
            QCOMPARE(hold->seconds, expected.hold);
            QCOMPARE(hold->hostWaitedOut, expected.hostHold);
            // A hold on the host must give a retryable reason. One on a link may give either.
            QVERIFY(hold->reason.isRetryable || !hold->hostWaitedOut);
        }
        // A link fetched again with another address is a fresh link.
        const QString fresh = link + u"&fresh=1"_s;
        // Only the query differs, so the host key is the same and the link is new. A host's hold
        // still applies, while a link's, such as the 30 s after one refusal, is gone.
        const auto freshHold = policy.fetchHold(AudioHostPolicy::hostKey(fresh), probe, fresh, at(steps.last().at));
        QCOMPARE(freshHold.has_value(), expected.hold > 0 && expected.hostHold);
    }

    // What a poll's claims come to while hosts are waited out: claims of a waited-out host go back
    // unfetched, the next poll waits with that host (after it failed twice), asks for one claim at a time,
    // and goes at once after another host served audio, then after waits that grow from a second.
    void polls_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("hosts"); // the poll's claims, by host
        QTest::addColumn<int>("declined");
        QTest::addColumn<double>("pause");    // after the poll; 0: none
        QTest::addColumn<double>("hold");     // before the next poll; 0: none
        QTest::addColumn<bool>("oneAtATime");
        // Sent and answered at the same second, with the time in the shard's name, so that
        // repeated failures concern different shards.
        const auto fail = [](QString host, double when) { return Step{host, u"x%1"_s.arg(when), Answer::pathFailed, when, when}; };
        const auto served = [](QString host, double when) { return Step{host, u"y%1"_s.arg(when), Answer::served, when, when}; };
        QTest::newRow("no outage") << QList<Step>{} << QStringList{u"a"_s, u"b"_s} << 0 << 0.0 << 0.0 << false;
        QTest::newRow("one failure may be a blip") << QList{fail(u"a"_s, 0)} << QStringList{u"a"_s} << 1 << 0.0 << 4.0 << true;
        // The poll's hold is the host's own wait: 4 s after the failure at 0, and 8 s after the
        // one sent at 1.
        QTest::newRow("a host out twice holds the poll")
            << QList{fail(u"a"_s, 0), fail(u"a"_s, 1)} << QStringList{u"a"_s} << 1 << 0.0 << 8.0 << true;
        // One claim that can be taken is enough to lift both the hold and the limit to a single
        // claim, though the other claim is still declined.
        QTest::newRow("claims of a good host are taken")
            << QList{fail(u"a"_s, 0), fail(u"a"_s, 1)} << QStringList{u"a"_s, u"b"_s} << 1 << 0.0 << 0.0 << false;
        // Host b's audio removes the hold, but not the limit: the last poll still brought nothing
        // except claims of a host that is down.
        QTest::newRow("another host served since: the next poll goes at once")
            << QList{fail(u"a"_s, 0), fail(u"a"_s, 1), served(u"b"_s, 1)} << QStringList{u"a"_s} << 1 << 0.0 << 0.0 << true;
    }
    void polls()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, hosts);
        QFETCH(int, declined);
        QFETCH(double, pause);
        QFETCH(double, hold);
        QFETCH(bool, oneAtATime);
        AudioHostPolicy policy;
        (void)run(policy, steps);
        // The poll comes at the moment of the last answer, so the holds are again whole waits.
        const double now = steps.isEmpty() ? 0 : steps.last().at;
        QList<AudioHostPolicy::Claim> claims;
        for (const QString& host : hosts) {
            // These shards appear in none of the steps, so a declined claim can only be due to its
            // host's wait.
            const QString link = url(host, u"p-"_s + host);
            claims.append({AudioHostPolicy::hostKey(link), u"p-"_s + host, link, false});
        }
        const AudioHostPolicy::PollStep step = policy.notePoll(claims, at(now), 30);
        // There is one entry for each claim, empty where the claim may be taken, so the size is
        // checked apart from the count of those declined.
        QCOMPARE(step.declined.size(), claims.size());
        QCOMPARE(int(std::ranges::count_if(step.declined, [](const auto& d) { return d.has_value(); })), declined);
        QCOMPARE(step.pause.value_or(0), pause);
        // Asked after notePoll, because the hold depends on whose claims that poll brought.
        QCOMPARE(policy.pollHold(at(now)).value_or(0), hold);
        QCOMPARE(policy.lastClaimsOnDownHosts(), oneAtATime);
    }

    // Another host served audio since the one in the claims went down: after the first poll that brought
    // only its claims, the next ones wait 1, 2, 4 … seconds, never past the host's own wait.
    void pollsAfterAnotherHostServedWaitGrowingFromASecond()
    {
        // The three failures of host a, at 0, 1 and 10, give waits of 4, 8 and 16 s, so it is
        // waited out until 26. Host b's audio at 11 doesn't end that.
        AudioHostPolicy policy;
        const QString link = url(u"a"_s, u"p"_s);
        const QString host = AudioHostPolicy::hostKey(link);
        (void)run(policy, {Step{u"a"_s, u"x"_s, Answer::pathFailed, 0, 0}, Step{u"a"_s, u"y"_s, Answer::pathFailed, 1, 1},
                           Step{u"a"_s, u"z"_s, Answer::pathFailed, 10, 10}, Step{u"b"_s, u"w"_s, Answer::served, 11, 11}});
        QList<double> holds;
        // The time stays at 11 throughout, so the growing holds come from the number of fruitless
        // polls and not from time passing.
        for (int i = 0; i < 4; ++i) {
            (void)policy.notePoll({{host, u"p"_s, link, false}}, at(11), 30);
            holds.append(policy.pollHold(at(11)).value_or(0));
        }
        // The extra parentheses keep the commas inside the braces from being taken as macro
        // arguments.
        QCOMPARE(holds, (QList<double>{0, 1, 2, 4}));
        (void)policy.notePoll({{host, u"p"_s, link, false}}, at(11), 30);
        // The fifth such poll doubles 4 to 8 s, still short of the 15 s that host a has left.
        QCOMPARE(policy.pollHold(at(11)).value_or(0), 8.0);
        (void)policy.notePoll({{host, u"p"_s, link, false}}, at(11), 30);
        // The host's own wait (16 s from 10 s) is sooner than 16 s from now.
        QCOMPARE(policy.pollHold(at(11)).value_or(0), 15.0);
    }
};

} // namespace

MIRVO_TEST_MAIN(AudioHostPolicyTest)
#include "tst_audiohostpolicy.moc"
