#pragma once

// Helpers for the engine tests: collecting the results of coroutines started from a test, a gate that
// holds a library call until the test opens it, and the generated test models.

#include "TestAudio.h"
#include "TestEnvironment.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtLogging>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mirvo::test {

// The outcome of a coroutine started with collect(); filled on the test's thread.
template <typename T>
struct Collected {
    std::optional<T> value;
    bool done() const { return value.has_value(); }
};

template <typename T>
std::shared_ptr<Collected<T>> collect(QCoro::Task<T> task, QObject* context)
{
    auto out = std::make_shared<Collected<T>>();
    QCoro::connect(std::move(task), context, [out](T&& value) { out->value.emplace(std::move(value)); });
    return out;
}

// Holds the threads that pass() until open(); counts who entered.
class Gate {
public:
    void pass()
    {
        ++m_entered;
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    int entered() const { return m_entered; }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
    std::atomic<int> m_entered{0};
};

// Records every log message while it exists (passing each on to the handler before it).
class MessageCapture {
public:
    MessageCapture()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    // Messages that start with `prefix`.
    QStringList lines(const QString& prefix) const
    {
        std::lock_guard lock(m_mutex);
        QStringList found;
        for (const QString& line : m_lines) {
            if (line.startsWith(prefix))
                found << line;
        }
        return found;
    }

private:
    static MessageCapture*& current()
    {
        static MessageCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        MessageCapture* self = current();
        if (!self)
            return;
        {
            std::lock_guard lock(self->m_mutex);
            self->m_lines << message;
        }
        if (self->m_previous)
            self->m_previous(type, context, message);
    }

    mutable std::mutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

inline QString whisperTestModel()
{
    return fixturesDir() + QStringLiteral("/whisper-tiny-test.bin");
}

inline QString parakeetTestModel()
{
    return fixturesDir() + QStringLiteral("/parakeet-tiny-test.bin");
}

inline QString speechWav()
{
    return fixturesDir() + QStringLiteral("/speech-16k.wav");
}

inline QString recordedSpeechWav()
{
    return QStringLiteral("/usr/share/sounds/debian/samples/en-Wikipedia-Ignore_All_Rules.wav");
}

// The first `seconds` of recorded speech as 16 kHz samples.
inline std::shared_ptr<const std::vector<float>> recordedSpeech(double seconds)
{
    auto samples = readPcm16MonoWav(recordedSpeechWav(), qsizetype(seconds * 16000));
    return std::make_shared<const std::vector<float>>(samples ? std::move(*samples) : std::vector<float>{});
}

// Places a copy of `model` under `fileName` in `folder`.
inline bool installModel(const QString& model, const QString& folder, const QString& fileName)
{
    QDir().mkpath(folder);
    return QFile::copy(model, QDir(folder).filePath(fileName));
}

} // namespace mirvo::test
