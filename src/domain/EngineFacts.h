#pragma once

#include "domain/ModelIdentifier.h"

#include <QLatin1StringView>

namespace mirvo {

// What the rest of the application knows about each engine without linking it: the identifier it
// serves, its download size and the memory it needs. The engines' handler types read these too.
struct EngineFacts {
    QLatin1StringView backend;
    QLatin1StringView model;
    QLatin1StringView version;
    quint64 downloadSizeBytes = 0;
    qint64 minRAMGB = 0;

    ModelIdentifier identifier() const { return {QString(backend), QString(model), QString(version)}; }
};

inline constexpr EngineFacts whisperEngineFacts{whisperBackendIdentifier, QLatin1StringView("whisper-large-v3-turbo-q4"),
                                                QLatin1StringView("1"), 574041195, 16};
inline constexpr EngineFacts parakeetEngineFacts{parakeetBackendIdentifier, QLatin1StringView("parakeet-tdt-0.6b-v2"),
                                                 QLatin1StringView("1"), 427494308, 8};

} // namespace mirvo
