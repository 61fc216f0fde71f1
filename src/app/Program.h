#pragma once

// The entry function: start-up, main loop and shut-down. 0 after a normal
// run, -1 after a configuration, network or listener failure; a fault ends
// the process from inside with 255.
int runProgram(int argc, char** argv);
