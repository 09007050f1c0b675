// The terminal's side of the port, in one include: the driver's life (comm/driver.h), the
// received side around the pump (comm/receive.h) and sending (comm/send.h).
#pragma once

#include "comm/driver.h"
#include "comm/receive.h"
#include "comm/send.h"
