// qlnet: the command-line host of the library.
#include "CommandLine.h"

int main(int argc, char** argv) {
    return qlnet::CommandLine().run(argc, argv);
}
