// A libvterm cell as the tests compare cells: the oracle and the virtual
// screen read cells alike.
#pragma once

#include <vterm.h>

#include "support/oracle.h"

namespace testbed {

Cell toCell(const VTermScreenCell& cell);

}  // namespace testbed
