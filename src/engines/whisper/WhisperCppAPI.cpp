/*
 * Binds each member of the function table to the whisper.cpp call it stands for, so the engine
 * reaches the library through one replaceable object. Most entries only forward their arguments;
 * the two that need ggml's backends, loading a model file and printing the system info, call
 * ensureGgmlReady() first. Loading yields a context without a state, and inference and its results
 * go through a separate state, so one set of weights can serve several states.
 */
#include "engines/whisper/WhisperCppAPI.h"

#include "engines/InferenceSupport.h"

namespace mirvo::engines {

// Built on the first call, once even when several threads arrive together, and kept until the
// process ends, so callers may hold the reference.
const WhisperCppAPI& WhisperCppAPI::live()
{
    static const WhisperCppAPI api{
        .contextDefaultParams = [] { return whisper_context_default_params(); },
        .initFromFile =
            [](const char* path, whisper_context_params params) {
                ensureGgmlReady();
                // The no-state variant allocates no inference buffers: initState must be called on
                // the context before full can run.
                return whisper_init_from_file_with_params_no_state(path, params);
            },
        .free = [](whisper_context* ctx) { whisper_free(ctx); },
        .initState = [](whisper_context* ctx) { return whisper_init_state(ctx); },
        .freeState = [](whisper_state* state) { whisper_free_state(state); },
        .fullDefaultParams = [] { return whisper_full_default_params(WHISPER_SAMPLING_GREEDY); },
        .full = [](whisper_context* ctx, whisper_state* state, whisper_full_params params, const float* samples,
                   int count) { return whisper_full_with_state(ctx, state, params, samples, count); },
        .segmentCount = [](whisper_state* state) { return whisper_full_n_segments_from_state(state); },
        .segmentText = [](whisper_state* state,
                          int segment) { return whisper_full_get_segment_text_from_state(state, segment); },
        .segmentStart = [](whisper_state* state,
                           int segment) { return whisper_full_get_segment_t0_from_state(state, segment); },
        .segmentEnd = [](whisper_state* state,
                         int segment) { return whisper_full_get_segment_t1_from_state(state, segment); },
        .tokenCount = [](whisper_state* state, int segment) { return whisper_full_n_tokens_from_state(state, segment); },
        .tokenText = [](whisper_context* ctx, whisper_state* state, int segment,
                        int token) { return whisper_full_get_token_text_from_state(ctx, state, segment, token); },
        .tokenData = [](whisper_state* state, int segment,
                        int token) { return whisper_full_get_token_data_from_state(state, segment, token); },
        .languageID = [](whisper_state* state) { return whisper_full_lang_id_from_state(state); },
        .languageString = [](int id) { return whisper_lang_str(id); },
        .tokenBeg = [](whisper_context* ctx) { return whisper_token_beg(ctx); },
        .printSystemInfo =
            [] {
                ensureGgmlReady(); // the text lists the backends, so load them first
                return whisper_print_system_info();
            },
    };
    return api;
}

} // namespace mirvo::engines
