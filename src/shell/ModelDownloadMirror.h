#pragma once

#include "appstate/ModelDownloadProgress.h"
#include "domain/ModelIdentifier.h"
#include "modelstore/ModelCache.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <stop_token>

namespace mirvo {
class Clock;
class ModelDownloadQueue;
namespace appstate {
class AppModel;
}
} // namespace mirvo

namespace mirvo::shell {

// Mirrors the model store's states of the default Whisper model into the state model: progress with
// speed and resume point, failure texts, the installed set, the recommendation gate, the download
// queue and the worker's set of active models. Main thread.
class ModelDownloadMirror final : public QObject {
    Q_OBJECT

public:
    struct RateSample {
        std::optional<quint64> resumedFromBytes;
        std::optional<double> bytesPerSecond;
    };
    struct Hooks {
        std::function<appstate::AppModel*()> model;
        // The rate record: one observation of the bytes so far, and forgetting a model's record.
        std::function<RateSample(const ModelIdentifier&, quint64 bytes)> trackProgress;
        std::function<void(const ModelIdentifier&)> forgetProgress;
        // Takes the model out of the running worker's active set (none without a worker); not awaited.
        std::function<void(const ModelIdentifier&)> deactivateModel;
        ModelDownloadQueue* queue = nullptr;
    };

    explicit ModelDownloadMirror(Hooks hooks, QObject* parent = nullptr);

    // Follows the store's state changes of the default Whisper model until the store or this mirror is
    // gone; one subscription per mirror.
    void subscribe(ModelCache& cache);
    void cancel();
    bool isSubscribed() const { return m_connection.has_value(); }

    void apply(const ModelCache::State& state, const ModelIdentifier& id);

private:
    Hooks m_hooks;
    std::optional<QMetaObject::Connection> m_connection;
};

// The demo run's stand-in for a model download: the default Whisper model's 574,041,195 bytes in 40
// steps of 0.5 s, gone 0.8 s after the last; a stopped run leaves its last progress in place.
struct DemoModelDownload {
    static constexpr quint64 totalBytes = 574041195;
    static constexpr int steps = 40;
    static constexpr std::chrono::milliseconds stepInterval{500};
    static constexpr std::chrono::milliseconds finalPause{800};
    static constexpr double bytesPerSecond = 28702059.75;

    // `model` is asked at each step (none: nothing shown).
    static QCoro::Task<> run(std::function<appstate::AppModel*()> model, Clock& clock, std::stop_token stop);
};

} // namespace mirvo::shell
