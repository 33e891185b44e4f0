// Installs the crash handler into the folder given, then falls: "segv" writes to a page it may not touch
// (a real fault, which the undefined-behaviour checker cannot see coming), "abort" aborts. Leaves no
// core file.

#include "services/CrashHandler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER segv|abort\n", argv[0]);
        return 2;
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (!mirvo::CrashHandler::install(QString::fromLocal8Bit(argv[1])))
        return 3;
    if (std::strcmp(argv[2], "segv") == 0) {
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return 5;
        *static_cast<volatile int*>(page) = 1;
    } else if (std::strcmp(argv[2], "abort") == 0) {
        std::abort();
    }
    return 4;
}
