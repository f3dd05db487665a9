/// \file
/// Umbrella header of the tavikcan client library.
#pragma once

#include "tavikcan/bridge/tavik_can_bridge_address.h"
#include "tavikcan/bridge/tavik_can_network_management.h"
#include "tavikcan/core/array.h"
#include "tavikcan/core/diagnostics.h"
#include "tavikcan/core/exceptions.h"
#include "tavikcan/core/file_version_info.h"
#include "tavikcan/core/serialization_info.h"
#include "tavikcan/core/tavik_can_interface.h"
#include "tavikcan/core/tavik_can_interop_exception.h"
#include "tavikcan/core/tavik_can_sdo_result.h"
#include "tavikcan/driver/can_entry_points.h"
#include "tavikcan/driver/can_records.h"
#include "tavikcan/driver/logging.h"
#include "tavikcan/events/tavik_can_emergency.h"
#include "tavikcan/events/tavik_can_pdo.h"
#include "tavikcan/sdo/tavik_can_sdo.h"
#include "tavikcan/version.h"
