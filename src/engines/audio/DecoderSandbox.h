#pragma once

namespace mirvo::engines {

// Confines the decode process before it is given its file: no new privileges, and only the system calls a decode
// makes (reading its file's descriptor, writing its answer socket, managing its memory, reading clocks, ending).
// Every other call fails with EPERM: the process cannot open a path, make a socket or run a program. false: it
// could not be set up, and the process must not go on.
bool enterDecoderSandbox();

// Makes the filter's program once, in the launcher, before any decode process is made: each then only loads its
// copy. Where it cannot be made ahead, each process makes its own.
void prepareDecoderSandbox();

} // namespace mirvo::engines
