// Data types and conversions: the element types and data element
// descriptors, packed decimal arithmetic and its interchange with floating
// point and text, and (later) the conversions between stored and displayed
// forms. The folder calls only core/ (the common area's constants and blanks).
#pragma once

#include "types/delem.h"
#include "types/pd.h"
