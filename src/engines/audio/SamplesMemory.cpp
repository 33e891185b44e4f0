#include "engines/audio/SamplesMemory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace mirvo::engines {

namespace {

// Kept between decodes up to this size (two minutes of samples): a shard's window. Larger ones are made for their
// decode and dropped after it.
constexpr size_t keptBytes = size_t(8) << 20;
constexpr size_t keptCount = 2;
constexpr size_t page = 4096;
// A long answer is copied and freed this much at a time.
constexpr size_t readBlockBytes = size_t(8) << 20;

std::mutex& poolLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::shared_ptr<SamplesMemory>>& pool()
{
    static auto* kept = new std::vector<std::shared_ptr<SamplesMemory>>; // never destroyed: used to the end
    return *kept;
}

} // namespace

std::shared_ptr<SamplesMemory> SamplesMemory::take(size_t samples)
{
    const size_t bytes = std::max<size_t>((samples * sizeof(float) + page - 1) / page * page, page);
    {
        const std::lock_guard lock(poolLock());
        auto& kept = pool();
        const auto found = std::ranges::find_if(kept, [&](const auto& memory) { return memory->m_bytes == bytes; });
        if (found != kept.end()) {
            auto memory = std::move(*found);
            kept.erase(found);
            return memory;
        }
    }
    const int fd = ::memfd_create("mirvo-decoded-samples", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;
    void* mapped = MAP_FAILED;
    if (::ftruncate(fd, off_t(bytes)) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0
        || (mapped = ::mmap(nullptr, std::min(bytes, keptBytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0))
            == MAP_FAILED) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    return std::shared_ptr<SamplesMemory>(new SamplesMemory(fd, bytes, static_cast<char*>(mapped)));
}

void SamplesMemory::giveBack(std::shared_ptr<SamplesMemory> memory, size_t read)
{
    if (!memory || !memory->kept())
        return;
    // What was read is zeroed in place (its pages stay for the next), every page past it freed.
    const size_t zeroed = std::min(read, memory->m_bytes);
    std::memset(memory->m_mapped, 0, zeroed);
    const size_t from = (zeroed + page - 1) / page * page;
    if (from < memory->m_bytes
        && ::fallocate(memory->m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(from), off_t(memory->m_bytes - from))
            != 0)
        return; // not cleared: dropped
    const std::lock_guard lock(poolLock());
    if (pool().size() < keptCount)
        pool().push_back(std::move(memory));
}

SamplesMemory::~SamplesMemory()
{
    ::munmap(m_mapped, std::min(m_bytes, keptBytes));
    ::close(m_fd);
}

bool SamplesMemory::kept() const
{
    return m_bytes <= keptBytes;
}

bool SamplesMemory::read(std::vector<float>& out, size_t count)
{
    const size_t size = count * sizeof(float);
    if (size > m_bytes)
        return false;
    // The first block through the mapping Mirvo keeps (a shard's window: all of it), the rest read a block at a time.
    const size_t mapped = std::min(size, keptBytes);
    const auto* kept = reinterpret_cast<const float*>(m_mapped);
    out.assign(kept, kept + mapped / sizeof(float));
    if (size == mapped)
        return true;
    out.resize(count);
    auto* to = reinterpret_cast<char*>(out.data());
    for (size_t at = mapped; at < size;) {
        const size_t block = std::min(readBlockBytes, size - at);
        for (size_t done = 0; done < block;) {
            const ssize_t n = ::pread(m_fd, to + at + done, block - done, off_t(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        // Copied: its memory is freed now, not once the whole answer is.
        (void)::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(at), off_t(block));
        at += block;
    }
    return true;
}

} // namespace mirvo::engines
