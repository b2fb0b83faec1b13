// qevOrbital: the self-hostable orbital server (see services/orbital/server.h).
#include "services/orbital/program.h"

int main(int argc, char** argv) { return qev::orbital::RunProgram(argc, argv); }
