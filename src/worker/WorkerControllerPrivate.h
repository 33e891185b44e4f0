#pragma once

// What the controller's own files use beyond its header: the Whisper pool, the full worker API and the
// result bodies.

#include "engines/whisper/WhisperContextPool.h"
#include "worker/WorkerController.h"
#include "worker/WorkerResultBodies.h"
#include "workerapi/ResultBodies.h"
#include "workerapi/WorkerHTTPClientProtocol.h"
