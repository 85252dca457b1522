// Exits with the code given as its only argument (full 32 bits).
#include <cstdlib>

int main(int argc, char** argv) { return argc == 2 ? int(strtoul(argv[1], nullptr, 10)) : 1; }
