#pragma once

// Fakes and a model factory shared by the setup suites.

#include "ManualClock.h"
#include "account/EarningsTypes.h"
#include "config/UserDefaults.h"
#include "onboarding/EarningLoopDemo.h"
#include "onboarding/OnboardingViewModel.h"
#include "platform/LoginItemManager.h"

#include <QStringList>

#include <map>

namespace mirvo::test {

// The keyring in memory. Each call is logged ("read …", "store …", "write …"); a kind set in
// `failReads` or `failWrites` (by account, "token" for the worker token) answers with that error.
class FakeKeychain final : public onboarding::OnboardingKeychain {
public:
    explicit FakeKeychain(QStringList* log = nullptr) : m_log(log) {}

    std::map<std::pair<QString, QString>, QString> items;  // (service, account) → value
    std::optional<KeychainError::Kind> failReads;
    std::map<QString, KeychainError::Kind> failWrites;

    static QString tokenService(const QString& coordinatorURL) { return KeychainStore::workerTokenServiceName(coordinatorURL); }

    std::expected<std::optional<QString>, KeychainError> workerToken(const QString& coordinatorURL,
                                                                     const QString& workerID) override
    {
        note(QStringLiteral("read token ") + workerID);
        if (failReads)
            return std::unexpected(KeychainError{*failReads, {}, QLatin1StringView("read")});
        const auto it = items.find({tokenService(coordinatorURL), workerID});
        return it == items.end() ? std::nullopt : std::optional(it->second);
    }
    std::expected<WorkerTokenKeychainRef, KeychainError> storeWorkerToken(const QString& token,
                                                                          const QString& coordinatorURL,
                                                                          const QString& workerID) override
    {
        note(QStringLiteral("store token ") + workerID);
        if (auto it = failWrites.find(QStringLiteral("token")); it != failWrites.end())
            return std::unexpected(KeychainError{it->second, {}, QLatin1StringView("write")});
        items[{tokenService(coordinatorURL), workerID}] = token;
        return WorkerTokenKeychainRef{tokenService(coordinatorURL), workerID};
    }
    std::expected<void, KeychainError> write(const QString& service, const QString& account,
                                             const QString& value) override
    {
        note(QStringLiteral("write ") + account);
        if (auto it = failWrites.find(account); it != failWrites.end())
            return std::unexpected(KeychainError{it->second, {}, QLatin1StringView("write")});
        items[{service, account}] = value;
        return {};
    }

private:
    void note(const QString& line)
    {
        if (m_log)
            m_log->append(line);
    }
    QStringList* m_log;
};

// The autostart entry: `enabled`, and when `refuse` is set every change fails and leaves
// `enabledAfterRefusal` as the state.
class FakeLoginItems final : public LoginItemControlling {
public:
    bool enabled = false;
    bool refuse = false;
    bool enabledAfterRefusal = false;
    QList<bool> requests;

    bool isEnabled() const override { return enabled; }
    std::expected<void, QString> setEnabled(bool on) override
    {
        requests.append(on);
        if (refuse) {
            enabled = enabledAfterRefusal;
            return std::unexpected(QStringLiteral("read-only folder"));
        }
        enabled = on;
        return {};
    }
};

// A demonstration of three phases that records what the model asked of it.
class FakeDemo final : public onboarding::EarningLoopDemo {
public:
    explicit FakeDemo(QStringList* log) : m_log(log) {}
    int phase = 0;
    bool finished = false;
    bool cancelled = false;

    void start() override { m_log->append(QStringLiteral("start")); }
    void advance() override
    {
        m_log->append(QStringLiteral("advance"));
        if (phase < 2)
            ++phase;
    }
    bool isInLastPhase() const override { return phase == 2; }
    bool isFinished() const override { return finished; }
    bool isCancelled() const override { return cancelled; }
    void complete(CompletionResult result) override
    {
        m_log->append(result == CompletionResult::completed ? QStringLiteral("completed") : QStringLiteral("skipped"));
        finished = true;
    }
    void cancel() override
    {
        m_log->append(QStringLiteral("cancel"));
        cancelled = true;
    }

private:
    QStringList* m_log;
};

// A machine with a known chip, 16 GiB of memory and 100 GiB free.
inline onboarding::OnboardingMachineFacts testMachine(double freeGB = 100)
{
    onboarding::OnboardingMachineFacts facts;
    facts.chipDescription = QStringLiteral("AMD Ryzen 7 7840U");
    facts.chipTier = ChipTier::t2;
    facts.physicalMemoryBytes = 16ULL << 30;
    facts.homeFreeBytes = [freeGB] { return quint64(freeGB * 1073741824.0); };
    return facts;
}

// A replay setup on this clock and store, the machine above, at a fixed Worker ID: it simulates
// registration and saving and reaches no coordinator, keyring or file.
inline onboarding::OnboardingDependencies replayDependencies(Clock& clock, UserDefaults& defaults)
{
    onboarding::OnboardingDependencies d;
    d.isDemoReplay = true;
    d.isReEnrollment = false;
    d.coordinatorURL = QStringLiteral("https://api.mirvo.computer");
    d.keychain = std::make_shared<FakeKeychain>();
    d.loginItemController = std::make_shared<FakeLoginItems>();
    d.defaults = &defaults;
    d.userDefaults = &defaults;
    d.clock = &clock;
    d.nameSeed = 7;
    d.persistedWorkerID = QString();
    d.machine = testMachine();
    d.earningsEstimateLoader = []() -> QCoro::Task<std::optional<account::EarningsEstimate>> { co_return std::nullopt; };
    d.postAppearanceSurfacesChanged = [] {};
    return d;
}

} // namespace mirvo::test
