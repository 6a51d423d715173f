// velt_ddc's restructure and verify commands (dd_rest_ddc.cpp).
#pragma once

// True when the command word is one of them.
bool rest_command(const char *word);
// Runs the command of argv[1]: the exit code.
int rest_main(int argc, char **argv);
