// The benchmark's floor: a controller driven directly by the application
// (Floor.cpp), the least a read can cost here.
#pragma once

#include "TestApp.h"

struct FloorController;

// Commands the floor keeps in flight at most (the depth-32 row).
const UINTN kFloorSlots = 32;

// Takes the controller from whatever driver holds it and brings it up
// with one I/O queue pair; null when that did not work.
FloorController *FloorOpen(EFI_HANDLE Controller);
UINT32 FloorBlockSize(const FloorController *F);
// Commands it can have in flight together (queue size, kFloorSlots).
UINTN FloorDepth(const FloorController *F);
// A read of Bytes (at most 64 KiB) at Lba of namespace 1 into the slot's
// own data area, and the next completion if one was posted.
VOID FloorSubmit(FloorController *F, UINT16 Slot, UINT64 Lba, UINT32 Bytes);
BOOLEAN FloorComplete(FloorController *F, UINT16 *Slot, BOOLEAN *Failed);
// One read, waited for by polling; FALSE when it failed.
BOOLEAN FloorRead(FloorController *F, UINT64 Lba, UINT32 Bytes);
// Stops the controller and gives back what the floor took.
VOID FloorClose(FloorController *F);
