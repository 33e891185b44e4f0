#include "platform/PulseAudioCapture.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>

#include <algorithm>

#include <sys/stat.h>

namespace mirvo {

bool hasForeignCaptureStream(const PulseCaptureState& state, qint64 self)
{
    for (const PulseCaptureStream& stream : state.streams) {
        if (stream.corked)
            continue;
        const auto source = std::ranges::find(state.sources, stream.sourceIndex, &PulseSource::index);
        if (source != state.sources.end() && source->isMonitor)
            continue;
        std::optional<qint64> pid = stream.processID;
        if (!pid) {
            const auto client = std::ranges::find(state.clients, stream.clientIndex, &PulseClient::index);
            if (client != state.clients.end())
                pid = client->processID;
        }
        if (pid == self)
            continue;
        return true;
    }
    return false;
}

PulseAudioCaptureReader::PulseAudioCaptureReader(QByteArray server, std::chrono::milliseconds timeout)
    : m_server(std::move(server)), m_timeout(timeout)
{
}

namespace {

using Deadline = std::chrono::steady_clock::time_point;

std::optional<qint64> processID(const pa_proplist* props)
{
    if (!props)
        return std::nullopt;
    const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = QByteArray(text).trimmed().toLongLong(&ok);
    return ok && value > 0 ? std::optional(value) : std::nullopt;
}

QString propertyText(const pa_proplist* props, const char* key)
{
    const char* text = props ? pa_proplist_gets(props, key) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

struct Query {
    PulseCaptureState state;
    int pending = 0;
    bool failed = false;

    void finish(int eol)
    {
        if (eol < 0)
            failed = true;
        --pending;
    }
};

void onSource(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* query = static_cast<Query*>(data);
    if (eol != 0)
        return query->finish(eol);
    query->state.sources.push_back(PulseSource{info->index, QString::fromUtf8(info->name ? info->name : ""),
                                               info->monitor_of_sink != PA_INVALID_INDEX});
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data)
{
    auto* query = static_cast<Query*>(data);
    if (eol != 0)
        return query->finish(eol);
    query->state.streams.push_back(PulseCaptureStream{info->index, info->source, info->client,
                                                      processID(info->proplist),
                                                      propertyText(info->proplist, PA_PROP_APPLICATION_NAME),
                                                      info->corked != 0});
}

void onClient(pa_context*, const pa_client_info* info, int eol, void* data)
{
    auto* query = static_cast<Query*>(data);
    if (eol != 0)
        return query->finish(eol);
    query->state.clients.push_back(
        PulseClient{info->index, processID(info->proplist), QString::fromUtf8(info->name ? info->name : "")});
}

// One turn of the loop, waiting no later than the deadline. False on timeout or a broken loop.
bool iterate(pa_mainloop* loop, Deadline deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    return pa_mainloop_prepare(loop, int(std::min<long long>(left.count(), 60'000'000))) >= 0
        && pa_mainloop_poll(loop) >= 0 && pa_mainloop_dispatch(loop) >= 0;
}

} // namespace

std::optional<PulseCaptureState> PulseAudioCaptureReader::read() const
{
    const Deadline deadline = std::chrono::steady_clock::now() + m_timeout;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return std::nullopt;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Mirvo");
    pa_context* context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Mirvo", props);
    pa_proplist_free(props);

    std::optional<PulseCaptureState> result;
    Query query;
    std::vector<pa_operation*> operations;
    if (context
        && pa_context_connect(context, m_server.isEmpty() ? nullptr : m_server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                              nullptr)
            >= 0) {
        bool ready = false;
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || !iterate(loop, deadline))
                break;
        }
        if (ready) {
            operations = {pa_context_get_source_info_list(context, onSource, &query),
                          pa_context_get_source_output_info_list(context, onSourceOutput, &query),
                          pa_context_get_client_info_list(context, onClient, &query)};
            query.pending = int(std::ranges::count_if(operations, [](pa_operation* op) { return op != nullptr; }));
            const bool allStarted = query.pending == int(operations.size());
            while (query.pending > 0 && iterate(loop, deadline)) {
            }
            if (allStarted && query.pending == 0 && !query.failed)
                result = std::move(query.state);
        }
    }
    for (pa_operation* op : operations) {
        if (!op)
            continue;
        pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return result;
}

PulseServerRetry::PulseServerRetry(SocketStamp stamp) : m_stamp(std::move(stamp)) {}

bool PulseServerRetry::mayAsk(TimePoint now)
{
    const std::lock_guard lock(m_mutex);
    if (m_wait.count() == 0 || now >= m_next)
        return true;
    return m_stamp && m_stamp() != m_stampAtFailure;
}

void PulseServerRetry::record(bool answered, TimePoint now)
{
    const std::lock_guard lock(m_mutex);
    if (answered) {
        m_wait = std::chrono::milliseconds(0);
        return;
    }
    m_wait = m_wait.count() == 0 ? firstWait : std::min(m_wait * 2, longestWait);
    m_next = now + m_wait;
    m_stampAtFailure = m_stamp ? m_stamp() : QByteArray();
}

QByteArray PulseServerRetry::defaultSocketStamp()
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    if (!server.isEmpty())
        return server;
    QByteArray folder = qgetenv("PULSE_RUNTIME_PATH");
    if (folder.isEmpty()) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return {};
        folder = runtime + "/pulse";
    }
    const QByteArray path = folder + "/native";
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return {};
    return path + ':' + QByteArray::number(qulonglong(info.st_dev)) + ':' + QByteArray::number(qulonglong(info.st_ino))
           + ':' + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.'
           + QByteArray::number(qlonglong(info.st_mtim.tv_nsec));
}

} // namespace mirvo
