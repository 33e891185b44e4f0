/*
 * Runs one decode in a separate process and turns what comes back into samples or an error. run()
 * works out the limits, takes shared memory and has launch() send the request with three
 * descriptors. readMessage() then reads tagged messages from a socket until one is an answer,
 * while the samples themselves come through the shared memory. Socket reads wait in
 * waitReadable(), which also watches for a stop and the deadline. release() hands the process to
 * the reaper; awaitEnd() must come before it, since it needs the pid that release() clears.
 */
#include "engines/audio/DecodeRun.h"

#include "engines/audio/DecodeEndings.h"
#include "engines/audio/DecodeReaper.h"
#include "engines/audio/SamplesMemory.h"

#include "domain/StringUtilities.h"
#include "platform/Log.h"

#include <QFileInfo>

#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>

MIRVO_LOG_CATEGORY(lcDecodeRun, "AudioPipeline")

namespace mirvo::engines {

using namespace decodeEndings;
using decoderProcess::Fd;

namespace {

// A window's samples: its length and a second more (the decoder's last frame); past them nothing is written.
// A whole file's: the most a decode gives.
size_t samplesAsked(const std::optional<AudioWindow>& window)
{
    // A window from 10 s to 40 s asks for 31 s, which at 16,000 samples a second would be 496,000
    // samples. A window that ends more than a second before it starts comes out negative and is
    // held at 0 below.
    const double seconds = window ? std::min(window->endSeconds() - window->startSeconds(), decoding::maxOutputSeconds) + 1
                                  : decoding::maxOutputSeconds + 60;
    return size_t(std::ceil(std::max(seconds, 0.0) * decoding::targetSampleRate));
}


// Sets the limits of a process made ahead, which is confined already. Past the processor time SIGXCPU ends it, a
// second later SIGKILL. false: they could not be set (this session's hard limits are lower).
bool setLimits(pid_t pid, const DecodeLimits& limits)
{
    const auto memory = rlim_t(limits.memoryBytes);
    const auto cpu = rlim_t(limits.processorSeconds);
    const rlimit data{memory, memory};
    const rlimit processor{cpu, cpu + 1};
    // A limit of zero or less is refused before any call. The checks stop at the first failure, so
    // false can leave the data limit set and the processor limit not.
    return limits.memoryBytes > 0 && limits.processorSeconds > 0
        && (!decoderProcess::dataLimitApplies || ::prlimit(pid, RLIMIT_DATA, &data, nullptr) == 0)
        && ::prlimit(pid, RLIMIT_CPU, &processor, nullptr) == 0;
}

} // namespace

// fd is only borrowed: nothing in this class closes it, so the caller keeps it open until run()
// returns.
DecodeRun::DecodeRun(const QString& path, int fd, const std::optional<AudioWindow>& window, std::stop_token stop,
                     QByteArray fault, bool waitForExit)
    : m_path(path), m_fd(fd), m_window(window), m_stop(std::move(stop)), m_fault(std::move(fault)),
      m_waitForExit(waitForExit)
{
}

DecodeRun::~DecodeRun()
{
    // If a process is still held, this passes the memory on with it and the test below finds the
    // pointer empty. Memory is left over only when no process has it, as after a failed launch(),
    // and then there is no end to wait for.
    release(true);
    if (m_samplesMemory)
        SamplesMemory::giveBack(std::move(m_samplesMemory), m_samplesRead);
}

void DecodeRun::release(bool kill, bool withMemory)
{
    if (m_process.pid <= 0)
        return;
    // The launcher is told first, while the pid is still known. The -1 below makes a second
    // release() do nothing, so the destructor may call it after run() already has.
    DecoderLauncher::instance().forget(m_process.pid);
    decodeReaper::adopt(std::move(m_process.pidfd), withMemory ? std::move(m_samplesMemory) : nullptr, m_samplesRead,
                        kill);
    m_process.pid = -1;
}

DecodeRun::Wait DecodeRun::waitReadable()
{
    for (;;) {
        // A stop is seen here and not in the event's revents: the event only cuts the poll short,
        // and the next round finds the request.
        if (m_stop.stop_requested())
            return Wait::stopped;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        if (left <= 0)
            return Wait::timedOut;
        pollfd fds[2] = {{m_socket.get(), POLLIN, 0}, {m_stopEvent.get(), POLLIN, 0}};
        // The cap keeps the value within int; with 150 s left, the loop polls for up to 60, 60 and
        // then 30 s.
        const int n = ::poll(fds, 2, int(std::min<qint64>(left, 60'000)));
        if (n < 0 && errno != EINTR)
            return Wait::timedOut;
        // Any event counts, a hang-up too: recv() then tells data from the end of the stream.
        if (n > 0 && fds[0].revents)
            return Wait::ready;
    }
}

bool DecodeRun::readExact(void* buffer, size_t size)
{
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        if (const Wait w = waitReadable(); w != Wait::ready) {
            m_ended = w;
            return false;
        }
        const ssize_t n = ::recv(m_socket.get(), at, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // m_ended stays empty here, which endedWithoutAnswer() takes to mean that the stream
        // itself ended, not that time ran out or a stop came.
        if (n <= 0)
            return false;
        at += n;
        size -= size_t(n);
    }
    return true;
}

// true once the answer is whole; an error where a message is not one the process sends.
std::expected<bool, AudioDecodeError> DecodeRun::readMessage()
{
    char tag = 0;
    quint64 count = 0;
    // Each message opens with a one-byte tag and an eight-byte count in the machine's own byte
    // order; what the count means depends on the tag.
    if (!readExact(&tag, 1) || !readExact(&count, sizeof count))
        return std::unexpected(endedWithoutAnswer());
    const auto garbled = [&] {
        return initError(m_path, decoding::decoderProtocolCode, QStringLiteral("The audio decoder sent what it never sends"));
    };
    if (!m_ready) {
        // A helper of another version, or something else in its place.
        if (tag != decoderProcess::readyTag || count != 0)
            return std::unexpected(initError(m_path, decoding::decoderBrokenCode,
                                             QStringLiteral("The audio decoder is not the one this Mirvo runs: it did not say it was ready")));
        m_ready = true;
        return false;
    }
    switch (tag) {
    case decoderProcess::beginTag:
        if (count != 0)
            return std::unexpected(garbled());
        return false;
    case decoderProcess::doneTag: {
        quint64 bytes = 0;
        if (count != sizeof bytes)
            return std::unexpected(garbled());
        if (!readExact(&bytes, sizeof bytes))
            return std::unexpected(endedWithoutAnswer());
        // The size comes from the other process, so it is checked before use: it must be whole
        // floats and fit the shared memory.
        if (bytes % sizeof(float) != 0 || bytes > m_samplesMemory->bytes())
            return std::unexpected(garbled());
        // A window keeps exactly its length: samples past it are left unread.
        size_t samples = size_t(bytes / sizeof(float));
        if (m_window) {
            // For a window from 2 s to 4.5 s at 16,000 samples a second, expected is 40,000: of
            // 41,000 samples reported 40,000 are kept, while a report of 39,000 stays as it is.
            const double expected = std::ceil((m_window->endSeconds() - m_window->startSeconds()) * decoding::targetSampleRate);
            if (expected > 0 && expected < double(samples))
                samples = size_t(expected);
        }
        m_samplesRead = samples * sizeof(float);
        try {
            if (!m_samplesMemory->read(m_samples, samples))
                return std::unexpected(garbled());
        } catch (const std::bad_alloc&) {
            return std::unexpected(initError(m_path, -5, QStringLiteral("Unable to allocate destination PCM buffer")));
        }
        return true;
    }
    case decoderProcess::errorTag: {
        // Bounds the allocation below, since the count is whatever the process sent.
        if (count > 64 * 1024)
            return std::unexpected(garbled());
        QByteArray bytes(qsizetype(count), Qt::Uninitialized);
        if (!readExact(bytes.data(), count))
            return std::unexpected(endedWithoutAnswer());
        // An error the process reports is a whole answer too: true ends the loop in run(), which
        // returns m_error after releasing the process.
        m_error = AudioDecodeError::fromSerialized(bytes, m_path);
        if (!m_error)
            return std::unexpected(garbled());
        return true;
    }
    default:
        return std::unexpected(garbled());
    }
}

std::optional<DecodeProcessEnd> DecodeRun::awaitEnd()
{
    // Its end follows its socket's at once.
    auto& launcher = DecoderLauncher::instance();
    // The first wait is for a process that ends by itself. If no end is reported it is killed and
    // waited for again, so the two deadlines add up to about four seconds. Without a report the
    // usage figures stay as they were.
    auto end = launcher.awaitEnd(m_process.pid, m_process.generation, Clock::now() + std::chrono::seconds(2));
    if (!end) {
        (void)::syscall(SYS_pidfd_send_signal, m_process.pidfd.get(), SIGKILL, nullptr, 0);
        end = launcher.awaitEnd(m_process.pid, m_process.generation, Clock::now() + std::chrono::seconds(2));
    }
    if (end) {
        m_usage.processorSeconds = end->processorSeconds;
        m_usage.peakBytes = end->peakBytes;
    }
    return end;
}

// The process closed its socket, was stopped or ran out of time before its answer was whole: why.
AudioDecodeError DecodeRun::endedWithoutAnswer()
{
    if (m_ended == Wait::stopped) {
        release(true);
        return AudioDecodeError::cancelled(m_path);
    }
    if (m_ended == Wait::timedOut) {
        release(true);
        return initError(m_path, decoding::decoderStalledCode,
                         QStringLiteral("The audio decoder gave no answer within %1 s").arg(m_usage.limits.wallSeconds));
    }
    // The stream ended, so the exit status has to say why. It is fetched before release(), which
    // makes the launcher forget the pid.
    const auto end = awaitEnd();
    release(true);
    if (!end) {
        // Its launcher ended, and it with it.
        m_endedUnread = !m_ready;
        return initError(m_path, decoding::decoderKilledCode,
                         QStringLiteral("The audio decoder was ended from outside (its launcher ended)"));
    }
    if (!m_ready) {
        AudioDecodeError error = endedBeforeReady(m_path, end->status);
        m_endedUnread = error.underlying() && error.underlying()->code == decoding::decoderKilledCode;
        return error;
    }
    return endedAfterReady(m_path, end->status, end->processorSeconds, m_usage.limits, m_fileFault);
}

// Takes a process made ahead and gives it the request; nullopt once one has it.
std::optional<AudioDecodeError> DecodeRun::launch()
{
    decoderProcess::LaunchRequest request;
    request.memoryBytes = m_usage.limits.memoryBytes;
    request.processorSeconds = m_usage.limits.processorSeconds;
    request.samplesBytes = qint64(m_samplesMemory->bytes());
    if (m_window) {
        request.windowed = 1;
        request.start = m_window->startSeconds();
        request.end = m_window->endSeconds();
    }
    // Cuts a long fault text so that the field's last byte is never written over.
    std::memcpy(request.fault, m_fault.constData(), size_t(std::min<qsizetype>(m_fault.size(), sizeof request.fault - 1)));

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return AudioDecodeError::initFailed(m_path, ErrorInfo::posix(errno));
    m_socket.reset(pair[0]);
    // Held only in this function, so this process's copy closes when launch() returns. If it
    // stayed open, m_socket would show no end of stream when the decoder dies.
    Fd childEnd(decoderProcess::aboveRequestNumbers(pair[1]));
    if (childEnd.get() < 0)
        return AudioDecodeError::initFailed(m_path, ErrorInfo::posix(errno));
    // One that ended while it waited is passed over for the next.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // An error from take() ends the launch at once. Only a failed send leads to another
        // attempt, which reuses the same socket pair and memory.
        auto taken = DecoderLauncher::instance().take(m_path, m_stop);
        if (!taken)
            return taken.error();
        m_process = std::move(*taken);
        // Done before the request goes out, so the limits are in place when the process gets the
        // file. A failure does not stop the launch; it travels in limitsSet.
        request.limitsSet = setLimits(m_process.pid, m_usage.limits);
        // The receiver gets bare descriptors and tells them apart by position: the file, its end
        // of the socket, the samples' memory.
        const std::array<int, 3> fds{m_fd, childEnd.get(), m_samplesMemory->fd()};
        if (decoderProcess::sendWithDescriptors(m_process.socket.get(), &request, sizeof request, fds)
            == ssize_t(sizeof request))
            return std::nullopt;
        release(true, false); // the memory never reached it
    }
    return initError(m_path, decoding::decoderUnavailableCode,
                     QStringLiteral("The audio decoder could not start a decode: its processes ended as they waited"));
}

DecodedAudio DecodeRun::run()
{
    if (m_stop.stop_requested())
        return std::unexpected(AudioDecodeError::cancelled(m_path));
    // A reference into m_usage, so that launch(), the error texts and usage() all see the limits
    // with the overrides below applied.
    DecodeLimits& limits = m_usage.limits;
    limits = DecodeLimits::forDescriptor(m_fd, m_window);
    if (const auto seams = decoderProcess::testSeams()) {
        limits.memoryBytes = seams->memoryBytes > 0 ? seams->memoryBytes : limits.memoryBytes;
        limits.processorSeconds = seams->processorSeconds > 0 ? seams->processorSeconds : limits.processorSeconds;
        limits.wallSeconds = seams->wallSeconds > 0 ? seams->wallSeconds : limits.wallSeconds;
    }
    m_stopEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (m_stopEvent.get() < 0)
        return std::unexpected(AudioDecodeError::initFailed(m_path, ErrorInfo::posix(errno)));
    // Runs at once if the stop came before this line. Its destructor waits for a callback under
    // way on another thread, and the event is a member that outlives it, so the write finds the
    // descriptor open.
    const std::stop_callback wake(m_stop, [fd = m_stopEvent.get()] { (void)::eventfd_write(fd, 1); });
    m_samplesMemory = SamplesMemory::take(samplesAsked(m_window));
    if (!m_samplesMemory)
        return std::unexpected(AudioDecodeError::initFailed(m_path, ErrorInfo::posix(errno)));
    if (auto failed = launch())
        return std::unexpected(*failed);
    // The clock starts once a process has the request: time spent in take() does not count against
    // wallSeconds.
    const auto started = Clock::now();
    m_deadline = started + std::chrono::seconds(limits.wallSeconds);

    for (;;) {
        // false means read on (ready or begin), true that an answer came. On an error the process
        // may still be held, as after a garbled message; the destructor then kills it.
        auto message = readMessage();
        if (!message)
            return std::unexpected(message.error());
        if (*message)
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (m_waitForExit) {
        (void)awaitEnd();
        qCDebug(lcDecodeRun, "Decoded %s in a process: %.3f s, %.3f s of processor time, peak %lld KiB",
                qPrintable(logCorrelationSafe(QFileInfo(m_path).fileName())), seconds, m_usage.processorSeconds,
                qlonglong(m_usage.peakBytes / 1024));
    } else {
        qCDebug(lcDecodeRun, "Decoded %s in a process: %.3f s", qPrintable(logCorrelationSafe(QFileInfo(m_path).fileName())),
                seconds);
    }
    // It has answered and ends now: it is waited for elsewhere, and its memory kept until it has ended.
    release(false);
    if (m_error)
        return std::unexpected(*m_error);
    // Moves the samples out, and the process and its memory have already been handed on: an object
    // is good for one run().
    return std::move(m_samples);
}

} // namespace mirvo::engines
