#include "engines/audio/DecoderTestSeams.h"

// Mirvo's own: no seams. A test program's definition takes this one's place (it is weak, and alone in its file,
// so the linker only takes it where nothing else defines the function).
namespace mirvo::engines::decoderProcess {

__attribute__((weak)) std::optional<TestSeams> testSeams()
{
    return std::nullopt;
}

} // namespace mirvo::engines::decoderProcess
