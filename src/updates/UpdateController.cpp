#include "updates/UpdateController.h"
