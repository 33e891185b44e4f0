#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace mirvo {

// What the sound server says about recording: its sources, the capture streams reading from them and
// the clients that own the streams. Works with PulseAudio and with PipeWire's PulseAudio service.
struct PulseSource {
    std::uint32_t index = 0;
    QString name;
    bool isMonitor = false; // the monitor of an output: playback, not a microphone
    bool operator==(const PulseSource&) const = default;
};

struct PulseCaptureStream {
    std::uint32_t index = 0;
    std::uint32_t sourceIndex = 0;
    std::uint32_t clientIndex = 0; // 0xffffffff: no client
    std::optional<qint64> processID; // application.process.id of the stream
    QString applicationName;
    bool corked = false; // paused: nothing is being captured
    bool operator==(const PulseCaptureStream&) const = default;
};

struct PulseClient {
    std::uint32_t index = 0;
    std::optional<qint64> processID;
    QString name;
    bool operator==(const PulseClient&) const = default;
};

struct PulseCaptureState {
    std::vector<PulseSource> sources;
    std::vector<PulseCaptureStream> streams;
    std::vector<PulseClient> clients;
};

// Whether a client other than the process `self` is recording from a source that is not a monitor.
// A stream's process comes from the stream, else from its client; a stream on an unknown source counts,
// a corked stream does not.
bool hasForeignCaptureStream(const PulseCaptureState& state, qint64 self);

// Reads the state through libpulse with a private main loop, never spawning a server. Blocks its
// caller for at most the timeout; never call it on the main thread.
class PulseAudioCaptureReader {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{1000};

    // server: empty for the default one (PULSE_SERVER, else the user's runtime socket).
    explicit PulseAudioCaptureReader(QByteArray server = {}, std::chrono::milliseconds timeout = defaultTimeout);
    // None when there is no server, or it does not answer in time.
    std::optional<PulseCaptureState> read() const;

private:
    QByteArray m_server;
    std::chrono::milliseconds m_timeout;
};

// Where no sound server answered, it is asked again only after a growing wait (doubling from the
// first to the longest), or at once when its socket changes (a server that starts makes it anew).
// Safe from any thread.
class PulseServerRetry {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds firstWait{5000};
    static constexpr std::chrono::milliseconds longestWait{300000};
    // What the server's socket is now (empty where there is none): a change ends the wait.
    using SocketStamp = std::function<QByteArray()>;

    explicit PulseServerRetry(SocketStamp stamp = defaultSocketStamp);
    bool mayAsk(TimePoint now);
    void record(bool answered, TimePoint now);
    // PULSE_SERVER where set, else the runtime socket's identity and time ($PULSE_RUNTIME_PATH/native,
    // else $XDG_RUNTIME_DIR/pulse/native).
    static QByteArray defaultSocketStamp();

private:
    SocketStamp m_stamp;
    std::mutex m_mutex;
    std::chrono::milliseconds m_wait{0};
    TimePoint m_next{};
    QByteArray m_stampAtFailure;
};

} // namespace mirvo
