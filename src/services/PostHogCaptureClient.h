#pragma once

#include "platform/Clock.h"
#include "services/ProductAnalytics.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace mirvo {

class UserDefaults;

namespace detail {
struct CaptureClientState;
}

struct PostHogCaptureClientOptions {
    Clock* clock = nullptr;            // event times and the flush timer; none: the system clock
    UserDefaults* defaults = nullptr;  // where the opt-out is kept; none: not kept
    std::optional<Milliseconds> requestTimeout;  // none: 10 s
};

// Our client of the analytics service's batch capture API (POST <host>/batch/ with the project key in
// the body). Events queue in memory and go out in batches: when `flushAt` are queued, every 30 s while
// any wait, and at quit (flush()). A batch that fails stays queued for the next try; at most 1,000
// events wait, the oldest dropping first. Opting out empties the queue and is kept across launches.
// The key goes only to https or loopback http. Main thread.
class PostHogCaptureClient final : public ProductAnalyticsClient {
public:
    static constexpr QLatin1StringView optOutKey{"analytics.optedOut"};
    static constexpr int maxQueued = 1000;
    static constexpr int maxBatch = 50;
    static constexpr Milliseconds flushInterval{30000};
    static constexpr Milliseconds requestTimeout{10000};

    using Options = PostHogCaptureClientOptions;

    explicit PostHogCaptureClient(Options options = {});
    ~PostHogCaptureClient() override;

    void setup(const ProductAnalyticsClientConfiguration& configuration) override;
    void identify(const QString& distinctID, const QJsonObject& userProperties) override;
    void capture(const QString& event, const QJsonObject& properties) override;
    void optIn() override;
    void optOut() override;

    // Sends what is queued, one batch after another (after any send under way), and ends when the queue is
    // empty or a batch failed.
    QCoro::Task<> flush();

    bool isOptedOut() const;
    int queuedCount() const;
    QString distinctID() const;

private:
    std::shared_ptr<detail::CaptureClientState> d;
};

} // namespace mirvo
