// The QEMU test application: helpers shared by its checks.
#pragma once

#include "../../UefiLayer/BaseMemory.h"
#include "../../UefiLayer/DevicePathLib.h"
#include "../../UefiLayer/Guids.h"
#include "../../UefiLayer/MemoryAllocation.h"
#include "../../UefiLayer/Print.h"
#include "../../UefiLayer/Protocol/BlockIo.h"
#include "../../UefiLayer/Protocol/DriverModel.h"
#include "../../UefiLayer/Protocol/LoadedImage.h"
#include "../../UefiLayer/Protocol/NvmExpressPassThru.h"
#include "../../UefiLayer/Protocol/PciIo.h"
#include "../../UefiLayer/Strings.h"
#include "../../UefiLayer/UefiGlobals.h"

// One result line per check: "DUXTEST <group>.<name> PASS|FAIL <detail>".
// Returns Passed so that callers can chain on it.
BOOLEAN Report(const CHAR8 *Group, const CHAR8 *Name, BOOLEAN Passed, const CHAR8 *DetailFormat, ...);
VOID ReportLine(const CHAR8 *Line);

// Status as text (e.g. "EFI_UNSUPPORTED") for result details.
const CHAR8 *StatusText(EFI_STATUS Status);

// Checks against the expected status, reporting the actual one.
BOOLEAN ExpectStatus(const CHAR8 *Group, const CHAR8 *Name, EFI_STATUS Actual, EFI_STATUS Expected);

// Runs every check; returns when all have reported.
VOID RunAllChecks(EFI_HANDLE ImageHandle);
