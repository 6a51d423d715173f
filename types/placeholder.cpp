// The types library; its routines are added file by file.
#include "types/types.h"
