#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace mirvo::engines {

// The memory a decode process writes its samples to: a memfd sealed at the samples its request asks for (a window's
// and a second more; a whole file's: the most a decode gives), so that no decode writes past its span. Small ones
// are kept between decodes, so that a shard's samples land in pages the last shard's used; each is cleared once it
// is given back, whatever its process wrote, so that no decode sees another's audio.
class SamplesMemory {
public:
    // Memory for samples floats: one kept of that size, or a new one; nullptr where none can be made (errno why).
    static std::shared_ptr<SamplesMemory> take(size_t samples);
    // Once its process has ended: cleared and kept for the next decode of its size, or dropped. read: the bytes read.
    static void giveBack(std::shared_ptr<SamplesMemory> memory, size_t read);

    ~SamplesMemory();
    SamplesMemory(const SamplesMemory&) = delete;
    SamplesMemory& operator=(const SamplesMemory&) = delete;

    int fd() const { return m_fd; }
    size_t bytes() const { return m_bytes; }
    // Its first count samples, as out, copied a block at a time; the memory behind each block is freed as it is
    // copied, unless this one is kept (so a long answer is not held twice). false where they could not be read.
    // Throws std::bad_alloc.
    bool read(std::vector<float>& out, size_t count);

private:
    SamplesMemory(int fd, size_t bytes, char* mapped) : m_fd(fd), m_bytes(bytes), m_mapped(mapped) {}
    bool kept() const;

    int m_fd;
    size_t m_bytes;
    char* m_mapped;
};

} // namespace mirvo::engines
