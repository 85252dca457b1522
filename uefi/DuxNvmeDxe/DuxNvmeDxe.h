// DuxNvmeDxe: boot-service driver for the NVM Express controllers of DUVRIN
// solid-state drives. Private header shared by the driver's units.
#pragma once

#include "../UefiLayer/BaseMemory.h"
#include "../UefiLayer/Debug.h"
#include "../UefiLayer/DevicePathLib.h"
#include "../UefiLayer/DriverModelLib.h"
#include "../UefiLayer/Guids.h"
#include "../UefiLayer/MemoryAllocation.h"
#include "../UefiLayer/NameTable.h"
#include "../UefiLayer/Print.h"
#include "../UefiLayer/Protocol/BlockIo.h"
#include "../UefiLayer/Protocol/BlockIo2.h"
#include "../UefiLayer/Protocol/DevicePath.h"
#include "../UefiLayer/Protocol/DriverModel.h"
#include "../UefiLayer/Protocol/Hii.h"
#include "../UefiLayer/Protocol/LoadedImage.h"
#include "../UefiLayer/Protocol/NvmExpressPassThru.h"
#include "../UefiLayer/Protocol/PciIo.h"
#include "../UefiLayer/Strings.h"
#include "../UefiLayer/UefiGlobals.h"
#include "DriveInfo.h"

//
// Identifiers of our own interfaces.
//
extern const EFI_GUID gDuxManagedControllerGuid;  // interface: the CONTROLLER_CONTEXT
extern const EFI_GUID gDuxPassThruAliasGuid;      // second home of the pass-thru
extern const EFI_GUID gDuxVendorInfoProtocolGuid;
extern const EFI_GUID gDuxDriverTestTagGuid;
extern const EFI_GUID gDuxFormSetGuid;

//
// PCI configuration space.
//
#define PCI_VENDOR_ID_OFFSET 0x00
#define PCI_COMMAND_OFFSET 0x04
#define PCI_CLASS_CODE_OFFSET 0x09  // programming interface, subclass, base class
#define PCI_COMMAND_BUS_MASTER (1u << 2)
#define PCI_COMMAND_INTERRUPT_DISABLE (1u << 10)
#define PCI_CLASS_MASS_STORAGE 0x01
#define PCI_SUBCLASS_NVM 0x08
#define PCI_IF_NVM_EXPRESS 0x02

//
// NVM Express controller registers (BAR 0).
//
#define NVME_BAR 0
#define NVME_CAP_OFFSET 0x00
#define NVME_VS_OFFSET 0x08
#define NVME_INTMS_OFFSET 0x0C
#define NVME_CC_OFFSET 0x14
#define NVME_CSTS_OFFSET 0x1C
#define NVME_AQA_OFFSET 0x24
#define NVME_ASQ_OFFSET 0x28
#define NVME_ACQ_OFFSET 0x30
#define NVME_DOORBELL_BASE 0x1000

#define NVME_CAP_TO(cap) ((UINT32)(((cap) >> 24) & 0xFF))     // ready time-out, 500 ms units
#define NVME_CAP_DSTRD(cap) ((UINT32)(((cap) >> 32) & 0xF))   // doorbell stride, 4 << DSTRD bytes
#define NVME_CAP_CSS4(cap) ((UINT32)(((cap) >> 37) & 0xF))    // command sets, low four bits
#define NVME_CAP_MPSMIN(cap) ((UINT32)(((cap) >> 48) & 0xF))  // smallest page, 4 KiB << MPSMIN
#define NVME_CAP_CSS_NVM_ONLY 0x1

#define NVME_CC_ENABLE (1u << 0)
#define NVME_CC_IOSQES_64 (6u << 16)
#define NVME_CC_IOCQES_16 (4u << 20)
#define NVME_CC_SHN_MASK (3u << 14)
#define NVME_CC_SHN_NORMAL (1u << 14)
#define NVME_CSTS_READY (1u << 0)
#define NVME_CSTS_SHST_MASK (3u << 2)
#define NVME_CSTS_SHST_COMPLETE (2u << 2)

#define NVME_AQA_4_ENTRIES 0x00030003u
// Bring-ups in a row that may wait for CSTS.RDY in vain (each up to
// 2 x CAP.TO, 255 s) before the controller is left down.
#define NVME_BRING_UP_ATTEMPTS 3u
#define NVME_READY_POLL_US 1000u
#define NVME_READY_POLLS_PER_TO 500u

// Shutdown wait: RTD3E microseconds, this long when the controller gives
// no figure, never more than the cap (a bad figure must not hang the
// hand-over to the operating system).
#define NVME_SHUTDOWN_DEFAULT_US 5000000u
#define NVME_SHUTDOWN_MAX_US 60000000u
#define NVME_SHUTDOWN_POLL_US 1000u

//
// Queues: one admin pair of four entries and one I/O pair of up to 64
// (what one page of submission entries holds, and CAP.MQES allows), in four
// pages of one DMA buffer (admin SQ, admin CQ, I/O SQ, I/O CQ).
//
#define NVME_CAP_MQES(cap) ((UINT32)((cap)&0xFFFF))  // largest queue, zero-based
#define NVME_ADMIN_QUEUE_ENTRIES 4u
#define NVME_IO_QUEUE_MAX_ENTRIES 64u
#define NVME_IO_COMMAND_SLOTS (NVME_IO_QUEUE_MAX_ENTRIES - 1)  // a full queue keeps one entry free
#define NVME_QUEUE_PAGES 4u
#define NVME_QUEUE_BYTES (NVME_QUEUE_PAGES * EFI_PAGE_SIZE)
#define NVME_ADMIN_QUEUE_ID 0
#define NVME_IO_QUEUE_ID 1

#pragma pack(push, 1)
struct NVME_SUBMISSION_ENTRY {
  UINT8 Opcode;
  UINT8 Flags;  // fused operation in bits 0-1
  UINT16 CommandId;
  UINT32 Nsid;
  UINT32 Cdw2;
  UINT32 Cdw3;
  UINT64 MetadataPointer;
  UINT64 Prp1;
  UINT64 Prp2;
  UINT32 Cdw10;
  UINT32 Cdw11;
  UINT32 Cdw12;
  UINT32 Cdw13;
  UINT32 Cdw14;
  UINT32 Cdw15;
};

struct NVME_COMPLETION_ENTRY {
  UINT32 Dw0;
  UINT32 Dw1;
  UINT16 SqHead;
  UINT16 SqId;
  UINT16 CommandId;
  UINT16 Status;  // phase in bit 0, status code in bits 1-8, type in bits 9-11
};
#pragma pack(pop)
static_assert(sizeof(NVME_SUBMISSION_ENTRY) == 64, "submission entry is 64 bytes");
static_assert(offsetof(NVME_SUBMISSION_ENTRY, Prp1) == 24, "PRP1 at byte 24");
static_assert(offsetof(NVME_SUBMISSION_ENTRY, Cdw10) == 40, "CDW10 at byte 40");
static_assert(sizeof(NVME_COMPLETION_ENTRY) == 16, "completion entry is 16 bytes");
static_assert(offsetof(NVME_COMPLETION_ENTRY, Status) == 14, "status word at byte 14");

#define NVME_STATUS_PHASE(s) ((UINT16)((s)&1u))
#define NVME_STATUS_CODE(s) ((UINT16)(((s) >> 1) & 0xFFu))
#define NVME_STATUS_TYPE(s) ((UINT16)(((s) >> 9) & 0x7u))

// PRP lists: 512 eight-byte slots per page; the last slot of a page that
// is not the last one chains to the next page.
#define NVME_PRP_SLOTS_PER_PAGE 512u
#define NVME_PRP_DATA_PER_CHAINED_PAGE 511u

//
// Commands.
//
#define NVME_ADMIN_DELETE_IO_SQ 0x00
#define NVME_ADMIN_CREATE_IO_SQ 0x01
#define NVME_ADMIN_DELETE_IO_CQ 0x04
#define NVME_ADMIN_FORMAT_NVM 0x80
#define NVME_ADMIN_GET_LOG_PAGE 0x02
#define NVME_ADMIN_CREATE_IO_CQ 0x05
#define NVME_ADMIN_IDENTIFY 0x06
#define NVME_IO_FLUSH 0x00
#define NVME_IO_WRITE 0x01
#define NVME_IO_READ 0x02
#define NVME_ADMIN_SECURITY_SEND 0x81
#define NVME_ADMIN_SECURITY_RECEIVE 0x82

#define NVME_CID_SHIFT 10  // command identifier lives in bits 10 and up of CDW0
#define NVME_COMMAND_TIMEOUT 50000000ull  // 5 s in 100 ns units
#define NVME_ALL_NAMESPACES 0xFFFFFFFFu
#define NVME_LAST_NAMESPACE_ID 0xFFFFFFFEu  // the broadcast id is no namespace
#define NVME_IDENTIFY_SIZE 4096u
#define NVME_SMART_LOG_SIZE 512u
#define NVME_SMART_LOG_CDW10 0x007F0002u  // 128 dwords of log 2

// Identify-controller fields (byte offsets).
#define NVME_ID_SERIAL 4
#define NVME_ID_SERIAL_LEN 20
#define NVME_ID_MODEL 24
#define NVME_ID_MODEL_LEN 40
#define NVME_ID_FIRMWARE 64
#define NVME_ID_FIRMWARE_LEN 8
#define NVME_ID_MDTS 77
#define NVME_ID_OACS 256
#define NVME_ID_OACS_SECURITY 0x1u
#define NVME_ID_RTD3E 88  // resume-from-D3 entry latency, microseconds
#define NVME_ID_TNVMCAP 280
#define NVME_ID_NN 516
#define NVME_ID_VWC 525
#define NVME_ID_VWC_PRESENT 0x1u

// Identify-namespace fields (byte offsets).
#define NVME_NS_NSZE 0
#define NVME_NS_NCAP 8
#define NVME_NS_NLBAF 25
#define NVME_NS_FLBAS 26
#define NVME_NS_FLBAS_INDEX_LOW 0x0Fu   // format index bits 3:0
#define NVME_NS_FLBAS_INDEX_HIGH 0x60u  // ...and bits 5:4, in FLBAS bits 6:5
#define NVME_NS_EUI64 120
#define NVME_NS_LBAF 128  // four bytes per format:
#define NVME_LBAF_MS 0     //   metadata bytes per block (16 bits)
#define NVME_LBAF_LBADS 2  //   block size, power of two

//
// Image-level data.
//
#define DUX_DRIVER_VERSION 0x10
#define DUX_FIRMWARE_VERSION 0x0002001F
#define DUX_MAX_CONTROLLERS 32
#define DUX_MAX_NAMESPACE_WALK 1024  // namespace ids tried by one Start

#pragma pack(push, 1)
struct DRIVER_TEST_TAG {
  CHAR8 Signature[8];  // "GQV_TEST"
  UINT32 Value;        // 4
  UINT8 Reserved[36];
};
#pragma pack(pop)
static_assert(sizeof(DRIVER_TEST_TAG) == 48, "test tag is 48 bytes");

struct VENDOR_INFO_PROTOCOL;
typedef EFI_STATUS(EFIAPI *VENDOR_INFO_GET_INFO)(VENDOR_INFO_PROTOCOL *This, UINTN *InfoSize, VOID *Info, UINT32 *Kind,
                                                 UINT8 *Flags, UINT64 *InfoLength, UINT32 *Version,
                                                 CHAR16 **VersionText);
typedef EFI_STATUS(EFIAPI *VENDOR_INFO_RESERVED)(VENDOR_INFO_PROTOCOL *This);

struct VENDOR_INFO_PROTOCOL {
  VENDOR_INFO_GET_INFO GetInfo;
  VENDOR_INFO_RESERVED Reserved[5];
};

#define VENDOR_INFO_SIZE 112u
#define VENDOR_INFO_KIND 3u
#define VENDOR_INFO_VERSION 0x313u

struct NVME_QUEUE {
  VOID *SubmissionHost;
  EFI_PHYSICAL_ADDRESS SubmissionBus;
  VOID *CompletionHost;
  EFI_PHYSICAL_ADDRESS CompletionBus;
  UINT16 Entries;
  UINT16 SubmissionTail;
  UINT16 CompletionHead;
  UINT8 Phase;
  UINT16 InFlight;
  // Completions consumed whose head the controller has not been told yet:
  // the head doorbell is rung only when the controller could otherwise
  // run out of completion slots, which saves a register write per command.
  UINT16 HeadUnreported;
};

struct CONTROLLER_CONTEXT;
struct NAMESPACE_DEVICE;
struct NVME_COMMAND;
struct ASYNC_REQUEST;
// Called when a command leaves the queue (completed, failed or aborted).
typedef VOID (*NVME_COMMAND_DONE)(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command);

enum NVME_COMMAND_STATE { NvmeCommandFree, NvmeCommandTaken, NvmeCommandInFlight, NvmeCommandDone };

// One command on its way: built (entry, DMA mappings, PRPs), submitted,
// waited for or polled, completed. I/O commands use one slot each, whose
// index is their command identifier; the admin queue has one slot.
struct NVME_COMMAND {
  NVME_COMMAND_STATE State;
  UINT16 QueueId;
  UINT16 CallerCommandId;  // I/O commands go out under their slot's identifier
  NVME_SUBMISSION_ENTRY Entry;
  NVME_COMPLETION_ENTRY Completion;
  EFI_STATUS Status;  // once done
  // DMA of this command, released when it leaves the queue.
  VOID *DataMapping;
  VOID *MetadataMapping;
  VOID *PrpListMapping;
  VOID *PrpListHost;
  UINTN PrpListPages;
  // The slot's own PRP-list page (512 data pages, 2 MiB), mapped on first
  // use and kept until Stop.
  VOID *KeptPrpHost;
  EFI_PHYSICAL_ADDRESS KeptPrpBus;
  VOID *KeptPrpMapping;
  NVME_COMMAND_DONE Done;  // null: someone waits for it
  VOID *Owner;
};

#define CONTROLLER_NAME_CHARS 80u

#define CONTROLLER_CONTEXT_SIGNATURE SIGNATURE_32('G', '-', 'Q', 'V')

struct CONTROLLER_CONTEXT {
  UINT32 Signature;
  EFI_HANDLE ControllerHandle;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
  EFI_PCI_IO_PROTOCOL *PciIo;
  UINT16 RoutingId;
  EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath;
  EFI_NVM_EXPRESS_PASS_THRU_MODE PassThruMode;
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL PassThru;
  VENDOR_INFO_PROTOCOL VendorInfo;

  // Drive information form.
  UINT32 PciConfig[1024];
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  BOOLEAN ConfigAccessInstalled;
  DRIVE_INFO_BLOCK DriveInfo;
  DRIVE_DISPLAY_TEXTS DisplayTexts;
  EFI_HII_HANDLE HiiHandle;

  UINT8 *IdentifyController;  // NVME_IDENTIFY_SIZE bytes
  UNICODE_NAME_ENTRY *ControllerNameTable;
  CHAR16 ControllerName[CONTROLLER_NAME_CHARS];

  // Queue memory and state.
  VOID *QueueMemory;
  VOID *QueueMapping;
  EFI_PHYSICAL_ADDRESS QueueBus;
  NVME_QUEUE Queues[2];
  UINT16 AdminCommandId;
  UINT64 Cap;
  UINT64 OriginalPciAttributes;
  BOOLEAN PciAttributesSaved;

  // Commands: one admin slot, and one I/O slot per entry the I/O queue can
  // hold in flight.
  NVME_COMMAND AdminCommand;
  NVME_COMMAND IoCommands[NVME_IO_COMMAND_SLOTS];
  // The wait timer, kept between commands to save its per-command cost;
  // taken by one waiter at a time (a nested one makes its own).
  EFI_EVENT WaitTimer;
  BOOLEAN WaitTimerBusy;

  // Block I/O 2 requests: waiting for command slots (first to last), the
  // periodic poll that completes them, and the watchdog that notices a
  // controller which stopped completing them.
  ASYNC_REQUEST *WaitingFirst;
  ASYNC_REQUEST *WaitingLast;
  UINT32 AsyncInFlight;  // I/O commands of requests on the queue
  EFI_EVENT PollTimer;
  BOOLEAN Polling;
  EFI_EVENT Watchdog;

  // Set when a command timed out: the controller was stopped so that it
  // cannot finish that command into a buffer its caller has reused, and
  // is brought up again before the next command.
  BOOLEAN NeedsReinitialisation;
  UINT32 FailedBringUps;  // in a row, for want of CSTS.RDY
  // Out of service for good: it went on running after it was told to stop
  // (its bus mastering is cut).
  BOOLEAN Failed;

  // The namespace devices, for a format that changes their media.
  NAMESPACE_DEVICE *Devices;

  // Told to shut down (Stop or ExitBootServices): no command may reach
  // it any more.
  BOOLEAN ShutDown;
  EFI_EVENT ExitBootServicesEvent;
};

#define CONTEXT_FROM_PASS_THRU(p) CONTAINING_RECORD(p, CONTROLLER_CONTEXT, PassThru)
#define CONTEXT_FROM_VENDOR_INFO(p) CONTAINING_RECORD(p, CONTROLLER_CONTEXT, VendorInfo)
#define CONTEXT_FROM_CONFIG_ACCESS(p) CONTAINING_RECORD(p, CONTROLLER_CONTEXT, ConfigAccess)

struct MANAGED_CONTROLLER_SLOT {
  EFI_HANDLE Controller;
  CONTROLLER_CONTEXT *Context;
};

#define NAMESPACE_DEVICE_SIGNATURE SIGNATURE_32('X', 'S', 'S', 'D')
#define NAMESPACE_NAME_CHARS 80u

struct NAMESPACE_DEVICE {
  UINT32 Signature;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  EFI_HANDLE ControllerHandle;
  EFI_HANDLE DriverBindingHandle;
  UNICODE_NAME_ENTRY *NameTable;
  UINT32 NamespaceId;
  UINT64 Eui64;
  EFI_BLOCK_IO_MEDIA Media;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO2_PROTOCOL BlockIo2;
  EFI_DISK_INFO_PROTOCOL DiskInfo;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL StorageSecurity;
  BOOLEAN StorageSecurityInstalled;
  CHAR16 Name[NAMESPACE_NAME_CHARS];
  UINT8 IdentifyNamespace[NVME_IDENTIFY_SIZE];
  CONTROLLER_CONTEXT *Controller;
  NAMESPACE_DEVICE *NextDevice;
  // Being destroyed: takes no new request.
  BOOLEAN Stopping;
};

#define DEVICE_FROM_BLOCK_IO(p) CONTAINING_RECORD(p, NAMESPACE_DEVICE, BlockIo)
#define DEVICE_FROM_BLOCK_IO2(p) CONTAINING_RECORD(p, NAMESPACE_DEVICE, BlockIo2)
#define DEVICE_FROM_DISK_INFO(p) CONTAINING_RECORD(p, NAMESPACE_DEVICE, DiskInfo)
#define DEVICE_FROM_STORAGE_SECURITY(p) CONTAINING_RECORD(p, NAMESPACE_DEVICE, StorageSecurity)

#define NVME_MAX_BLOCKS_NO_MDTS 1024u
#define NVME_MAX_BLOCKS_PER_COMMAND 65536u  // 16-bit zero-based block count

//
// Module-level data (DriverEntry.cpp).
//
extern EFI_DRIVER_BINDING_PROTOCOL gDuxDriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL gDuxComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL gDuxComponentName2;
extern EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL gDuxSupportedEfiVersion;
extern EFI_DRIVER_DIAGNOSTICS_PROTOCOL gDuxDriverDiagnostics;
extern EFI_DRIVER_DIAGNOSTICS2_PROTOCOL gDuxDriverDiagnostics2;
extern EFI_DRIVER_HEALTH_PROTOCOL gDuxDriverHealth;
extern DRIVER_TEST_TAG gDuxDriverTestTag;
extern MANAGED_CONTROLLER_SLOT gManagedControllers[DUX_MAX_CONTROLLERS];
extern UINT32 gManagedControllerCount;

EFI_STATUS EFIAPI DuxNvmeUnload(EFI_HANDLE ImageHandle);
BOOLEAN AddManagedController(EFI_HANDLE Controller, CONTROLLER_CONTEXT *Context);
VOID RemoveManagedController(CONTROLLER_CONTEXT *Context);

//
// Accepted controllers (SupportedDevices.cpp).
//
BOOLEAN IsAcceptedDevice(UINT16 VendorId, UINT16 DeviceId);

//
// Driver binding (DriverBinding.cpp).
//
EFI_STATUS EFIAPI DuxNvmeSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI DuxNvmeStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI DuxNvmeStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                              EFI_HANDLE *ChildHandleBuffer);
// Steps of Start for a new controller: the 4-page queue buffer (allocated
// and mapped as a common buffer), the context's fixed fields, and the
// release of everything the context holds (the context included).
EFI_STATUS AllocateQueueMemory(CONTROLLER_CONTEXT *Context);
VOID FillContext(CONTROLLER_CONTEXT *Context, EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                 EFI_PCI_IO_PROTOCOL *PciIo, EFI_DEVICE_PATH_PROTOCOL *ParentPath);
VOID ReleaseNewController(CONTROLLER_CONTEXT *Context);

//
// Controller and admin commands (NvmeController.cpp).
//
EFI_STATUS NvmeControllerInit(CONTROLLER_CONTEXT *Context);
// Clears CC.EN and waits for the controller to leave ready, so that it no
// longer reads the queues we are about to release.
EFI_STATUS NvmeControllerDisable(CONTROLLER_CONTEXT *Context);
// Normal shutdown notice (CC.SHN) and a bounded wait for CSTS.SHST
// complete; refuses every later command. Register access and Stall only,
// so that it may run in an ExitBootServices notification.
EFI_STATUS NvmeControllerShutdown(CONTROLLER_CONTEXT *Context);
// The hand-over at ExitBootServices: the I/O commands in flight are let
// finish for a bounded time, the I/O queues deleted, the shutdown notice
// given, and then, finished or not, the controller disabled and its bus
// mastering cut, so that nothing reaches memory the operating system owns.
// Register, configuration access and Stall only.
VOID NvmeControllerHandOver(CONTROLLER_CONTEXT *Context);
// Clears the bus-master bit of the PCI command register (configuration
// access only).
VOID NvmeCutBusMaster(CONTROLLER_CONTEXT *Context);
// Ready for a command: brings a stopped controller up again unless it
// failed for good or its bring-ups keep failing.
EFI_STATUS NvmeEnsureRunning(CONTROLLER_CONTEXT *Context);
EFI_STATUS NvmeIdentifyNamespace(CONTROLLER_CONTEXT *Context, UINT32 NamespaceId, VOID *Buffer);
EFI_STATUS NvmeReadSmartLog(CONTROLLER_CONTEXT *Context, VOID *Buffer);
UINT32 NvmeNamespaceCount(const CONTROLLER_CONTEXT *Context);

//
// A command's way through the queues: build (CommandBuilder.cpp), submit
// and complete (QueuePair.cpp), wait (CommandWait.cpp).
//
// Fills the command's entry from a packet: fields, DMA mappings, PRPs. On
// failure nothing stays mapped.
EFI_STATUS NvmeBuildCommand(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command,
                            const EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet);
VOID NvmeReleaseCommandDma(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command);
// Unmaps and frees the kept PRP-list pages of every slot.
VOID NvmeReleaseKeptPrpPages(CONTROLLER_CONTEXT *Context);
// Number of PRP list pages needed for Entries data-page entries.
UINTN PrpListPageCount(UINTN Entries);

// A free command slot of the queue, or null when the queue is full.
NVME_COMMAND *NvmeTakeCommand(CONTROLLER_CONTEXT *Context, UINT32 QueueId);
VOID NvmeFreeCommand(NVME_COMMAND *Command);
// Copies the built entry to the queue's tail and rings its doorbell. On
// failure the controller was not told: the command is not on the queue,
// its DMA is released and it stays taken for the caller to free.
EFI_STATUS NvmeSubmitCommand(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command);
// Takes the completions the controller posted on the queue, at most one
// round of it: the commands are done (status set, DMA released, Done
// called). Returns how many entries it took.
UINTN NvmeReapCompletions(CONTROLLER_CONTEXT *Context, UINT32 QueueId);
// After the controller was stopped: every command still on a queue is
// done with Status (its DMA released, Done called).
VOID NvmeAbortInFlight(CONTROLLER_CONTEXT *Context, EFI_STATUS Status);
// Queue sizes and indexes after a controller reset.
VOID NvmeResetQueues(CONTROLLER_CONTEXT *Context);

// Waits for a submitted command until the armed Timer fires (null: no
// bound). A time-out stops the controller (so that the command cannot land
// later in memory its caller reuses), fails every other command in flight,
// and leaves the controller to be brought up again.
EFI_STATUS NvmeWaitCommand(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command, EFI_EVENT Timer);
// The controller stopped answering: stops it, so that nothing still
// queued lands later in memory its caller reuses (if it will not stop, cuts
// its bus mastering first and leaves it failed), fails what was in flight,
// and leaves it to be brought up before the next command.
VOID NvmeGiveUpOnController(CONTROLLER_CONTEXT *Context);
// Takes the wait timer (before anything is submitted); null: none.
EFI_EVENT NvmeTakeWaitTimer(CONTROLLER_CONTEXT *Context, BOOLEAN *Kept);
VOID NvmeGiveWaitTimer(CONTROLLER_CONTEXT *Context, EFI_EVENT Timer, BOOLEAN Kept);
// Builds, submits and waits for one command (packet already checked); a
// full queue is waited on. The completion is copied back to the packet.
EFI_STATUS NvmeRunCommand(CONTROLLER_CONTEXT *Context, const EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet);
struct NAMESPACE_DEVICE;
// Reads or writes Blocks blocks (arguments checked) with one command per
// MaxBlocksPerCommand blocks, as many on the queue together as it has free
// slots; returns when all are done, with the first failure.
EFI_STATUS NvmeRunTransfer(NAMESPACE_DEVICE *Device, BOOLEAN Write, EFI_LBA Lba, UINTN Blocks, VOID *Buffer);

//
// Pass-thru (NvmePassThru.cpp).
//
EFI_STATUS EFIAPI NvmePassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event);
EFI_STATUS EFIAPI NvmeGetNextNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *NamespaceId);
EFI_STATUS EFIAPI NvmeBuildDevicePath(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                                      EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFI_STATUS EFIAPI NvmeGetNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                   UINT32 *NamespaceId);
// Releases what the command path keeps between commands (PRP pages,
// timers) after failing every Block I/O 2 request still held.
VOID ReleasePassThruCache(CONTROLLER_CONTEXT *Context);

//
// Component names (ComponentName.cpp), health, diagnostics, vendor info.
//
EFI_STATUS EFIAPI DuxGetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
EFI_STATUS EFIAPI DuxGetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                       EFI_HANDLE ChildHandle, CHAR8 *Language, CHAR16 **ControllerName);
EFI_STATUS BuildControllerName(CONTROLLER_CONTEXT *Context);
EFI_STATUS EFIAPI DuxGetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                     EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_STATUS *HealthStatus,
                                     EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList, EFI_HII_HANDLE *FormHiiHandle);
EFI_STATUS EFIAPI DuxHealthRepair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                  EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify);
EFI_STATUS EFIAPI DuxRunDiagnostics(EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                    CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize, CHAR16 **Buffer);
VOID InitVendorInfo(VENDOR_INFO_PROTOCOL *VendorInfo);
EFI_STATUS EFIAPI VendorInfoGetInfo(VENDOR_INFO_PROTOCOL *This, UINTN *InfoSize, VOID *Info, UINT32 *Kind,
                                    UINT8 *Flags, UINT64 *InfoLength, UINT32 *Version, CHAR16 **VersionText);

//
// Namespace block devices (Namespace.cpp) and the drive form (DriveForm.cpp).
//
EFI_STATUS CreateNamespaceDevice(CONTROLLER_CONTEXT *Context, UINT32 NamespaceId);
// Removes one child created by CreateNamespaceDevice; FALSE when it could
// not be stopped.
BOOLEAN DestroyNamespaceDevice(CONTROLLER_CONTEXT *Context, EFI_HANDLE Child);
// Name of a child handle of the controller (component names).
EFI_STATUS GetNamespaceName(EFI_HANDLE Child, const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                            BOOLEAN Iso639Language, CHAR16 **Name);
// Block I/O 2 (BlockIo2.cpp) on a namespace device.
VOID FillBlockIo2(NAMESPACE_DEVICE *Device);
// Fails the requests still waiting for a slot with Status, and stops the
// poll when nothing is left.
VOID AbortWaitingRequests(CONTROLLER_CONTEXT *Context, EFI_STATUS Status);
// Lets the requests of the controller complete, waiting at most the
// command time-out for the controller to make progress: all of them, or
// (Device given) until none of that device is left, also none queued by
// the notifications that run when the priority comes back.
VOID DrainAsyncRequests(CONTROLLER_CONTEXT *Context, NAMESPACE_DEVICE *Device);
// With the controller stopped: fails what is left with EFI_ABORTED and
// closes the poll and the watchdog.
VOID ReleaseAsyncRequests(CONTROLLER_CONTEXT *Context);
// The read/write command of Blocks blocks at Lba.
VOID FillTransferPacket(NAMESPACE_DEVICE *Device, BOOLEAN Write, EFI_LBA Lba, UINT32 Blocks, VOID *Buffer,
                        EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_NVM_EXPRESS_COMMAND *Command);
// Argument checks shared by the read and write functions of both block
// interfaces, in their order.
EFI_STATUS CheckTransfer(const EFI_BLOCK_IO_MEDIA *Media, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                         VOID *Buffer);
// The blocking forms of the block functions, shared by both interfaces.
EFI_STATUS TransferBlocksBlocking(NAMESPACE_DEVICE *Device, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                  VOID *Buffer, BOOLEAN Write);
EFI_STATUS FlushBlocking(NAMESPACE_DEVICE *Device);
EFI_STATUS ResetNamespaceController(NAMESPACE_DEVICE *Device);
// After a format: the media of the namespace (all of them for the
// broadcast id) read again, a new MediaId, the block interfaces
// reinstalled.
VOID RefreshNamespaceMedia(CONTROLLER_CONTEXT *Context, UINT32 NamespaceId);
// Largest number of blocks one read or write command may carry.
UINT32 MaxBlocksPerCommand(UINT64 Cap, UINT8 Mdts, UINT32 BlockSize);
EFI_STATUS InstallDriveForm(CONTROLLER_CONTEXT *Context);
VOID RemoveDriveForm(CONTROLLER_CONTEXT *Context);
