#pragma once
// The process runner, the privilege pair and the peer checks.

#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/peer.h"
#include "commonUtils/processutil/privileges.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/processutil/procname.h"
