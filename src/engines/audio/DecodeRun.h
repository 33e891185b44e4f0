#pragma once

#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/DecoderLauncher.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace mirvo::engines {

class SamplesMemory;

// One decode process, from its request to its answer, of the file behind fd (path names it in messages): it takes a
// process made ahead, sets its limits, sends its request, and reads its answer.
class DecodeRun {
public:
    // waitForExit: the answer waits for the process's end, so that usage() is whole.
    DecodeRun(const QString& path, int fd, const std::optional<AudioWindow>& window, std::stop_token stop,
              QByteArray fault, bool waitForExit = false);
    ~DecodeRun();
    DecodeRun(const DecodeRun&) = delete;
    DecodeRun& operator=(const DecodeRun&) = delete;

    DecodedAudio run();
    DecodeUsage usage() const { return m_usage; }
    // The error just returned is the file's only if the decoder is shown to work (a crash or a limit hit after it
    // said it was ready).
    bool fileFaultUnconfirmed() const { return m_fileFault; }
    // The error just returned: the process was ended from outside before it read the file (as one made ahead can
    // be while it waits).
    bool endedUnread() const { return m_endedUnread; }

private:
    using Clock = std::chrono::steady_clock;
    enum class Wait { ready, stopped, timedOut };
    std::optional<AudioDecodeError> launch();
    Wait waitReadable();
    // Reads exactly size bytes; false at the end of the stream, a stop or the deadline (see m_ended).
    bool readExact(void* buffer, size_t size);
    std::expected<bool, AudioDecodeError> readMessage();
    AudioDecodeError endedWithoutAnswer();
    // Its end as the launcher reports it, within a moment; a process that lingers is killed first.
    std::optional<DecodeProcessEnd> awaitEnd();
    // The process, killed or not, handed to the reaper with its memory.
    void release(bool kill, bool withMemory = true);

    QString m_path;
    int m_fd;
    std::optional<AudioWindow> m_window;
    std::stop_token m_stop;
    QByteArray m_fault;
    bool m_waitForExit;
    bool m_ready = false;
    bool m_fileFault = false;
    bool m_endedUnread = false;
    DecodeUsage m_usage;
    Clock::time_point m_deadline;
    decoderProcess::Fd m_socket;
    decoderProcess::Fd m_stopEvent;
    StandbyProcess m_process;
    std::optional<Wait> m_ended; // why reading stopped short
    std::shared_ptr<SamplesMemory> m_samplesMemory;
    size_t m_samplesRead = 0; // bytes
    std::vector<float> m_samples;
    std::optional<AudioDecodeError> m_error;
};

} // namespace mirvo::engines
