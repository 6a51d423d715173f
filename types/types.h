// Data types and conversions: element types, packed decimal arithmetic and
// the conversions between stored and displayed forms.
#pragma once

#include "core/base.h"
