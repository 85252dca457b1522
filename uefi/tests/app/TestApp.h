// The QEMU test application: helpers shared by its checks.
#pragma once

#include "../../UefiLayer/BaseMemory.h"
#include "../../UefiLayer/DevicePathLib.h"
#include "../../UefiLayer/Guids.h"
#include "../../UefiLayer/MemoryAllocation.h"
#include "../../UefiLayer/Print.h"
#include "../../UefiLayer/Protocol/BlockIo.h"
#include "../../UefiLayer/Protocol/BlockIo2.h"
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
// After ExitBootServices: results go to the debug port only.
VOID ReportOnlyToPort();

// Status as text (e.g. "EFI_UNSUPPORTED") for result details.
const CHAR8 *StatusText(EFI_STATUS Status);

// Checks against the expected status, reporting the actual one.
BOOLEAN ExpectStatus(const CHAR8 *Group, const CHAR8 *Name, EFI_STATUS Actual, EFI_STATUS Expected);

// Check groups of the QEMU scenarios; each returns when all its checks
// have reported.
VOID RunCoreChecks(EFI_HANDLE ImageHandle);
VOID RunNamespaceChecks(EFI_HANDLE ImageHandle);
VOID RunRomChecks(EFI_HANDLE ImageHandle);
VOID RunBenchmark(EFI_HANDLE ImageHandle);

// The drive information form of a controller our driver started (group
// "form"), and its removal after Stop.
VOID CheckForm(EFI_HANDLE Controller, const CHAR16 *Serial);
VOID CheckFormRemoved(EFI_HANDLE Controller);
// Block I/O 2 of the one namespace child of a controller our driver
// started over a pattern image of Blocks blocks (group "blockio2").
VOID CheckBlockIo2(EFI_HANDLE Controller, UINT64 Blocks);
// Block I/O 2 reads left on the queue when the driver goes: sent before,
// checked after (each must have ended with its data).
struct HeldReads {
  EFI_BLOCK_IO2_TOKEN Tokens[16];
  UINT8 *Buffer;
  UINTN Sent;
};
VOID SendHeldReads(EFI_HANDLE Controller, HeldReads *Held);
VOID CheckHeldReadsEnded(HeldReads *Held);

// Identifiers of the driver's own interfaces.
extern const EFI_GUID kManagedControllerGuid;
extern const EFI_GUID kPassThruAliasGuid;
extern const EFI_GUID kVendorInfoGuid;
extern const EFI_GUID kTestTagGuid;

// Backing images: every 512-byte block holds its LBA in its first eight
// bytes and (lba * 13 + offset * 7 + 1) mod 256 in every other byte.
UINT8 PatternByte(UINT64 Lba, UINTN Offset);
// FALSE (and the first bad offset) when Buffer does not hold the 512-byte
// blocks starting at Lba.
BOOLEAN MatchesPattern(const UINT8 *Buffer, UINT64 Lba, UINTN Bytes, UINTN *BadOffset);

BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid);
UINTN CountHandles(const EFI_GUID *Guid);
// Children that opened the controller's PCI I/O by child controller.
UINTN ChildHandles(EFI_HANDLE Controller, EFI_HANDLE *First);
UINTN ChildHandleList(EFI_HANDLE Controller, EFI_HANDLE *Children, UINTN Capacity);
// Namespace id from the NVMe node of the handle's device path, 0 if none.
UINT32 NamespaceIdOf(EFI_HANDLE Child);
// The Index-th PCI function with the NVM Express class code.
EFI_HANDLE FindNvmeController(UINTN Index);
// The NVM Express function at PCI device number Device (bus 0).
EFI_HANDLE FindNvmeControllerInSlot(UINTN Device);
// Free conventional memory in pages, from the firmware's memory map.
UINT64 FreePages(UINT8 *MapBuffer, UINTN MapCapacity);
EFI_STATUS ConnectWith(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_DEVICE_PATH_PROTOCOL *Remaining);
// Loads and starts a driver image from the application's own volume.
EFI_STATUS LoadDriver(EFI_HANDLE ImageHandle, const CHAR16 *FileName, EFI_HANDLE *Driver);
// Reads up to Capacity bytes of a file on the volume; returns the count.
UINTN ReadFileFrom(EFI_HANDLE Volume, const CHAR16 *Name, VOID *Buffer, UINTN Capacity);
UINT64 ReadTimeStamp();

struct Command {
  EFI_NVM_EXPRESS_COMMAND Cmd;
  EFI_NVM_EXPRESS_COMPLETION Completion;
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet;
};
VOID PrepareCommand(Command *C, UINT8 Opcode, UINT32 Nsid, UINT8 Queue, VOID *Buffer, UINT32 Length);
EFI_STATUS Identify(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThru, UINT32 Nsid, UINT32 Cns, UINT8 *Buffer);
EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThruOf(EFI_HANDLE Controller);
