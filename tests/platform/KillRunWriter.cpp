// The child of the kill run: rewrites config.yaml (through the configuration store), a user-defaults
// file and the benchmark store, round after round, each round with the next counter value. Prints
// "ready" once the first round is written. With "once" it writes one round and exits.
//   mirvo-killrun-writer <folder> <first counter> [once]
// config.yaml goes where the store puts it: under $HOME, which the caller sets.

#include "benchmark/BenchmarkStore.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace mirvo;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString folder = args[1];
    qint64 counter = args[2].toLongLong();
    const bool once = args.size() > 3 && args[3] == u"once";

    // Padding makes every write long enough for a kill to land inside it.
    const QString padding(128 * 1024, u'p');
    const auto defaults = UserDefaults::open(folder + QStringLiteral("/defaults.json"));
    defaults->setString(QStringLiteral("kill.padding"), padding);
    const auto storeDefaults = UserDefaults::inMemory();
    WorkerConfigStore store(*storeDefaults, Clock::system(), {ChipTier::t1, 16});
    const benchmark::BenchmarkStore benchmarks(folder + QStringLiteral("/benchmarks/latest.json"));

    for (bool announced = false;; ++counter) {
        store.setIdleMinutes(double(counter));
        store.saveNow();
        defaults->setInteger(QStringLiteral("kill.counter"), counter);
        benchmark::PersistedBenchmarkState state;
        state.fingerprint = QStringLiteral("k-%1").arg(counter);
        state.report.createdAt = QStringLiteral("2026-03-01T09:15:02.417Z");
        state.report.machine = {{QStringLiteral("padding"), workerapi::AnyJSONValue::string(padding)}};
        if (!benchmarks.save(state))
            return 3;
        if (!announced) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
            announced = true;
        }
        if (once)
            return 0;
    }
}
