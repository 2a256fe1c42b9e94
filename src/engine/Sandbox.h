#pragma once

// The engine's threads parse whatever a clip holds, through dozens of decoders written for
// speed: a flaw in one would run with the user's rights. So once a clip's bytes are at hand (the
// file open, or the bytes in memory) and before anything parses them, the thread that opened
// it is confined with a seccomp filter. It, and every thread it starts from then on (a loop's
// seam, a codec's workers), may read and close files already open, write to those open for
// writing (the log, the window's wake-up), allocate and free memory, start threads, wait,
// wake and end. Anything else fails with EPERM, and what only an attack would do ends the
// process: running a program, opening a file for writing, a socket, tracing a process,
// starting one, executable memory. Other threads, the window's among them, are untouched.
namespace engine::Sandbox {

// Confines the calling thread as above; a thread already confined stays as it is. Where the
// kernel has no seccomp, nothing is confined and standard error says so, once.
void confineThisThread();

} // namespace engine::Sandbox
