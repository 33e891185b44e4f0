#pragma once

#include "engines/audio/DecoderProtocol.h"

#include <cstddef>
#include <memory>

namespace mirvo::engines {

class SamplesMemory;

// Waits, off the shard's path, for decode processes that have answered or were killed: ending takes a process with
// FFmpeg mapped a millisecond or two. Their samples' memory is given back once each has ended (until then it could
// still write to it); one that lingers past its answer is killed. The launcher reaps them and reports their use.
namespace decodeReaper {

// pidfd: the process's; read: the bytes of its memory Mirvo read; kill: it is killed at once (a stop, a limit).
void adopt(decoderProcess::Fd pidfd, std::shared_ptr<SamplesMemory> memory, size_t read, bool kill);

} // namespace decodeReaper
} // namespace mirvo::engines
