#pragma once

#include "engines/audio/AudioDecodeError.h"

#include <QString>

namespace mirvo::engines {

struct DecodeLimits;

namespace decodeEndings {

AudioDecodeError initError(const QString& path, qint64 code, const QString& text);
AudioDecodeError fileError(const QString& path, qint64 code, const QString& text);

// A decode process or the launcher ended (wait status) before it said it was ready: it never read a file.
AudioDecodeError endedBeforeReady(const QString& path, int status);

// A decode process that had said it was ready ended without an answer (wait status, its processor time): why.
// fileFault: whether the file is at fault, where the decoder is shown to work.
AudioDecodeError endedAfterReady(const QString& path, int status, double processorSeconds, const DecodeLimits& limits,
                                 bool& fileFault);

} // namespace decodeEndings
} // namespace mirvo::engines
