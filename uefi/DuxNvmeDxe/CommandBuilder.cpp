// Building a command from a pass-thru packet: the submission entry, the
// DMA mappings of its buffers and the PRP entries that describe them.
#include "DuxNvmeDxe.h"

namespace {

// Maps the whole buffer or nothing: if PciIo->Map shortens the length, the partial mapping is
// undone and the call fails with EFI_OUT_OF_RESOURCES, and *Mapping is left null so the release
// routines skip it.
EFI_STATUS MapWhole(EFI_PCI_IO_PROTOCOL *PciIo, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *Host, UINTN Length,
                    EFI_PHYSICAL_ADDRESS *Bus, VOID **Mapping) {
  UINTN mapped = Length;
  EFI_STATUS status = PciIo->Map(PciIo, Operation, Host, &mapped, Bus, Mapping);
  if (EFI_ERROR(status)) {
    *Mapping = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  if (mapped < Length) {
    PciIo->Unmap(PciIo, *Mapping);
    *Mapping = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// The slot's kept PRP-list page, mapped on first use; null when it cannot
// be had (the caller then allocates its own).
UINT64 *KeptPrpPage(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command, EFI_PHYSICAL_ADDRESS *Bus) {
  // The page is allocated and mapped once per command slot and kept across commands until
  // NvmeReleaseKeptPrpPages. If allocation or mapping fails, KeptPrpHost stays null, so the next
  // call tries again.
  if (Command->KeptPrpHost == nullptr) {
    EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
    VOID *host = nullptr;
    if (EFI_ERROR(pciIo->AllocateBuffer(pciIo, AllocateAnyPages, EfiBootServicesData, 1, &host, 0))) return nullptr;
    VOID *mapping = nullptr;
    if (EFI_ERROR(MapWhole(pciIo, EfiPciIoOperationBusMasterCommonBuffer, host, EFI_PAGE_SIZE, &Command->KeptPrpBus,
                           &mapping))) {
      pciIo->FreeBuffer(pciIo, 1, host);
      return nullptr;
    }
    Command->KeptPrpHost = host;
    Command->KeptPrpMapping = mapping;
  }
  *Bus = Command->KeptPrpBus;
  return (UINT64 *)Command->KeptPrpHost;
}

// Builds a chained PRP list of Entries data-page addresses starting at
// FirstPage (page aligned), and returns its bus address.
EFI_STATUS BuildPrpList(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command, EFI_PHYSICAL_ADDRESS FirstPage,
                        UINTN Entries, EFI_PHYSICAL_ADDRESS *ListBus) {
  EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
  UINTN pages = PrpListPageCount(Entries);
  // Only a one-page list uses the kept page. Longer lists, or a kept page that cannot be had, get
  // pages of their own that belong to this command alone.
  UINT64 *slots = pages == 1 ? KeptPrpPage(Context, Command, ListBus) : nullptr;
  if (slots == nullptr) {
    VOID *host = nullptr;
    EFI_STATUS status = pciIo->AllocateBuffer(pciIo, AllocateAnyPages, EfiBootServicesData, pages, &host, 0);
    if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
    // The host pages are recorded before mapping, so NvmeReleaseCommandDma frees them even when
    // MapWhole fails below.
    Command->PrpListHost = host;
    Command->PrpListPages = pages;
    status = MapWhole(pciIo, EfiPciIoOperationBusMasterCommonBuffer, host, EFI_PAGES_TO_SIZE(pages), ListBus,
                      &Command->PrpListMapping);
    if (EFI_ERROR(status)) return status;
    slots = (UINT64 *)host;
  }

  EFI_PHYSICAL_ADDRESS dataPage = FirstPage;
  UINTN remaining = Entries;
  for (UINTN page = 0; page < pages; page++) {
    UINT64 *pageSlots = slots + page * NVME_PRP_SLOTS_PER_PAGE;
    BOOLEAN last = page + 1 == pages;
    // Each page except the last holds NVME_PRP_DATA_PER_CHAINED_PAGE data entries. The last takes
    // whatever remains, which PrpListPageCount may have sized one above that.
    UINTN onThisPage = last ? remaining : NVME_PRP_DATA_PER_CHAINED_PAGE;
    for (UINTN i = 0; i < onThisPage; i++) {
      pageSlots[i] = dataPage;
      dataPage += EFI_PAGE_SIZE;
    }
    remaining -= onThisPage;
    // The list pages are mapped as one contiguous range, so the next page's bus address is ListBus
    // plus whole pages. That address goes in the page's final slot as the chain.
    if (!last) pageSlots[NVME_PRP_SLOTS_PER_PAGE - 1] = *ListBus + (page + 1) * EFI_PAGE_SIZE;
  }
  return EFI_SUCCESS;
}

// Maps the data and metadata buffers of a command that moves data.
EFI_STATUS MapBuffers(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command,
                      const EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet) {
  // Bit 0 of the opcode marks data that goes to the controller, so the device reads host memory;
  // otherwise it writes into it.
  EFI_PCI_IO_PROTOCOL_OPERATION operation =
      (Command->Entry.Opcode & 0x1) != 0 ? EfiPciIoOperationBusMasterRead : EfiPciIoOperationBusMasterWrite;
  if (Packet->TransferLength != 0) {
    EFI_PHYSICAL_ADDRESS bus = 0;
    EFI_STATUS status = MapWhole(Context->PciIo, operation, Packet->TransferBuffer, Packet->TransferLength, &bus,
                                 &Command->DataMapping);
    if (EFI_ERROR(status)) return status;
    // Replaces the host address that NvmeBuildCommand put in Prp1 with the mapped bus address.
    Command->Entry.Prp1 = bus;
  }
  if (Packet->MetadataLength != 0) {
    EFI_PHYSICAL_ADDRESS bus = 0;
    EFI_STATUS status = MapWhole(Context->PciIo, operation, Packet->MetadataBuffer, Packet->MetadataLength, &bus,
                                 &Command->MetadataMapping);
    if (EFI_ERROR(status)) return status;
    Command->Entry.MetadataPointer = bus;
  }
  return EFI_SUCCESS;
}

}  // namespace

// With D = NVME_PRP_DATA_PER_CHAINED_PAGE: Entries below D gives 1 page; D gives 1; D+1 gives 1
// (full 1, rest 1); D+2 gives 2; 2D+1 gives 2.
UINTN PrpListPageCount(UINTN Entries) {
  UINTN full = Entries / NVME_PRP_DATA_PER_CHAINED_PAGE;
  UINTN rest = Entries % NVME_PRP_DATA_PER_CHAINED_PAGE;
  if (full == 0) return 1;
  // A single entry beyond full chained pages takes the last page's
  // chain slot, which that page does not need.
  if (rest == 0 || rest == 1) return full;
  return full + 1;
}

EFI_STATUS NvmeBuildCommand(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command,
                            const EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet) {
  const EFI_NVM_EXPRESS_COMMAND *command = Packet->NvmeCmd;
  NVME_SUBMISSION_ENTRY *entry = &Command->Entry;
  ZeroMem(entry, sizeof(*entry));
  entry->Opcode = (UINT8)(command->Cdw0 & 0xFF);
  entry->Flags = (UINT8)((command->Cdw0 >> 8) & 0x3);
  entry->CommandId = (UINT16)(command->Cdw0 >> NVME_CID_SHIFT);
  entry->Nsid = command->Nsid;
  // Commands that move no data, and queue-creation commands, keep this address unmapped.
  entry->Prp1 = (UINT64)(UINTN)Packet->TransferBuffer;

  // Queue-creation commands carry bus addresses of our own queue pages.
  BOOLEAN createsQueue = Command->QueueId == NVME_ADMIN_QUEUE_ID &&
                         (entry->Opcode == NVME_ADMIN_CREATE_IO_SQ || entry->Opcode == NVME_ADMIN_CREATE_IO_CQ);
  EFI_STATUS status = EFI_SUCCESS;
  // Opcode bits 1:0 that are not zero mean the command transfers data, so its buffers need DMA
  // mappings.
  if ((entry->Opcode & 0x3) != 0 && !createsQueue) status = MapBuffers(Context, Command, Packet);

  if (!EFI_ERROR(status)) {
    // Example with 4096-byte pages: Prp1 offset 0x200 and a length of 8192 give a total of 8704,
    // above two pages. Entries = (8704+4095)/4096 - 1 = 2, listed from the second page. A length
    // of 4096 gives 4608, so Prp2 is just the second page. Totals up to 4096 leave Prp2 zero from
    // ZeroMem.
    UINT64 offset = entry->Prp1 & EFI_PAGE_MASK;
    UINT64 total = offset + Packet->TransferLength;
    EFI_PHYSICAL_ADDRESS secondPage = (entry->Prp1 + EFI_PAGE_SIZE) & ~(UINT64)EFI_PAGE_MASK;
    if (total > 2 * EFI_PAGE_SIZE) {
      UINTN entries = (UINTN)((total + EFI_PAGE_MASK) / EFI_PAGE_SIZE) - 1;
      EFI_PHYSICAL_ADDRESS listBus = 0;
      status = BuildPrpList(Context, Command, secondPage, entries, &listBus);
      // Every failure in building the list is reported as EFI_OUT_OF_RESOURCES.
      if (EFI_ERROR(status)) status = EFI_OUT_OF_RESOURCES;
      entry->Prp2 = listBus;
    } else if (total > EFI_PAGE_SIZE) {
      entry->Prp2 = secondPage;
    }
  }
  if (EFI_ERROR(status)) {
    // Undoes the mappings and list pages made so far; the slot's kept PRP page stays for later
    // commands.
    NvmeReleaseCommandDma(Context, Command);
    return status;
  }

  // Copies CDW10 to CDW15 only where the packet's Flags mark them valid. This relies on
  // consecutive flag bits and consecutive fields; the others stay zero.
  const UINT32 *source = &command->Cdw10;
  UINT32 *target = &entry->Cdw10;
  for (UINT32 i = 0; i < 6; i++) {
    if ((command->Flags & (CDW10_VALID << i)) != 0) target[i] = source[i];
  }
  return EFI_SUCCESS;
}

// Releases only what belongs to this one command, not the kept page, and clears each field, so a
// second call does nothing.
VOID NvmeReleaseCommandDma(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command) {
  EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
  if (Command->DataMapping != nullptr) pciIo->Unmap(pciIo, Command->DataMapping);
  if (Command->MetadataMapping != nullptr) pciIo->Unmap(pciIo, Command->MetadataMapping);
  if (Command->PrpListMapping != nullptr) pciIo->Unmap(pciIo, Command->PrpListMapping);
  if (Command->PrpListHost != nullptr) pciIo->FreeBuffer(pciIo, Command->PrpListPages, Command->PrpListHost);
  Command->DataMapping = nullptr;
  Command->MetadataMapping = nullptr;
  Command->PrpListMapping = nullptr;
  Command->PrpListHost = nullptr;
  Command->PrpListPages = 0;
}

VOID NvmeReleaseKeptPrpPages(CONTROLLER_CONTEXT *Context) {
  EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
  // The extra index past the I/O slots stands for the admin command, which also has a kept page.
  for (UINTN i = 0; i <= NVME_IO_COMMAND_SLOTS; i++) {
    NVME_COMMAND *command = i == NVME_IO_COMMAND_SLOTS ? &Context->AdminCommand : &Context->IoCommands[i];
    if (command->KeptPrpMapping != nullptr) pciIo->Unmap(pciIo, command->KeptPrpMapping);
    if (command->KeptPrpHost != nullptr) pciIo->FreeBuffer(pciIo, 1, command->KeptPrpHost);
    command->KeptPrpMapping = nullptr;
    command->KeptPrpHost = nullptr;
  }
}
