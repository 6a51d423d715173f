// A stand-in for image execution until it is built: shows nothing and
// answers 22 (the image finished), so that frames run their chain.
#include "proctypes/im_exec.h"

i32 exec_img(PCB *) { return 22; }
