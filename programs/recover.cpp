// recover: copies the good records of a damaged native data file into a new
// data file.
#include "recover/recover.h"

#include <cstdio>

int main(int argc, char **argv) { return recover::run(argc, argv, stdout, stderr); }
