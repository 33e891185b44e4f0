#pragma once

#include <whisper.h>

#include <cstdint>
#include <functional>

namespace mirvo::engines {

// Every whisper.cpp call the Whisper engine makes, as a table of functions. live() binds each one to
// the library; tests wrap or replace single members to observe or steer the engine.
struct WhisperCppAPI {
    std::function<whisper_context_params()> contextDefaultParams;
    // The weights only: each engine then makes a state of its own on them.
    std::function<whisper_context*(const char* path, whisper_context_params params)> initFromFile;
    std::function<void(whisper_context* ctx)> free;
    // One inference's buffers (key-value caches, compute buffers, results) on shared weights.
    std::function<whisper_state*(whisper_context* ctx)> initState;
    std::function<void(whisper_state* state)> freeState;
    // Greedy sampling defaults.
    std::function<whisper_full_params()> fullDefaultParams;
    std::function<int(whisper_context* ctx, whisper_state* state, whisper_full_params params, const float* samples,
                      int count)>
        full;
    std::function<int(whisper_state* state)> segmentCount;
    std::function<const char*(whisper_state* state, int segment)> segmentText;
    std::function<std::int64_t(whisper_state* state, int segment)> segmentStart;
    std::function<std::int64_t(whisper_state* state, int segment)> segmentEnd;
    std::function<int(whisper_state* state, int segment)> tokenCount;
    std::function<const char*(whisper_context* ctx, whisper_state* state, int segment, int token)> tokenText;
    std::function<whisper_token_data(whisper_state* state, int segment, int token)> tokenData;
    std::function<int(whisper_state* state)> languageID;
    std::function<const char*(int id)> languageString;
    // Id of the first timestamp token; ids from here on are special.
    std::function<whisper_token(whisper_context* ctx)> tokenBeg;
    std::function<const char*()> printSystemInfo;

    // The real library. Loading weights through it first readies ggml's backends.
    static const WhisperCppAPI& live();
};

} // namespace mirvo::engines
