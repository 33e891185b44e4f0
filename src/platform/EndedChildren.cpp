#include "platform/EndedChildren.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include <sys/resource.h>

namespace mirvo {

namespace {

struct Record {
    std::mutex lock;
    std::deque<EndedChild> children;
    std::uint64_t lastSerial = 0;
};

Record& record()
{
    static auto* kept = new Record; // never destroyed: a child may be waited for while the process ends
    return *kept;
}

std::uint64_t nanoseconds(const timeval& t)
{
    return std::uint64_t(std::max<long>(t.tv_sec, 0)) * 1'000'000'000u + std::uint64_t(std::max<long>(t.tv_usec, 0)) * 1000u;
}

} // namespace

void recordEndedChild(int pid, const rusage& usage)
{
    EndedChild child;
    child.pid = pid;
    child.peakResidentBytes = std::uint64_t(std::max(usage.ru_maxrss, 0L)) * 1024u;
    child.cpuNanoseconds = nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime);
    Record& r = record();
    const std::lock_guard guard(r.lock);
    child.serial = ++r.lastSerial;
    r.children.push_back(child);
    while (r.children.size() > endedChildrenKept)
        r.children.pop_front();
}

std::vector<EndedChild> endedChildrenAfter(std::uint64_t serial)
{
    Record& r = record();
    const std::lock_guard guard(r.lock);
    const auto first = std::ranges::upper_bound(r.children, serial, {}, &EndedChild::serial);
    return {first, r.children.end()};
}

} // namespace mirvo
