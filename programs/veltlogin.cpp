// veltlogin: the host's login service for network terminal clients (see
// term/tmnet_logind.h).
#include "term/tmnet_logind.h"

int main(int argc, char **argv) { return velt::logind::run(argc, argv); }
