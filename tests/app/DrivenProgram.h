// The desktop program as a process that a test can drive: the program's own application object,
// started as Dunmere starts it (the build's program folder), with a hand that does what a user's
// clicks do. Process tests cannot click into the windows; instead, on SIGUSR2 the program opens the
// window named by DUNMERE_DRIVE through the same controls a user reaches it by, fills in part of
// it as a user would, and prints "DRIVEN <name> ready" once it stands open (a menu: once it has
// clicked where it opens, through the X server as a mouse does, UserInput.h). "DRIVEN up" is
// printed once the start-up is through. Everything else (the signals, the exit) is the program's.
#pragma once

namespace dunmere::test {

// The first argument that makes the test program the driven desktop program.
constexpr const char* kDrivenProgramArg = "--driven-desktop-program";

// Runs the driven program on the arguments after kDrivenProgramArg; its exit code.
int runDrivenProgram(int argc, char** argv);

}  // namespace dunmere::test
