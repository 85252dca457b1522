// A simulated NVMe controller behind a fake PCI I/O: register file,
// admin and I/O queues processed when a doorbell is written, PRP walking
// as a real controller does it, DMA only through live mappings (bus
// addresses differ from host addresses), and fault injection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FakeFirmware.h"
#include "UefiLayer/Protocol/PciIo.h"

struct SimNamespace {
  uint32_t nsid = 1;
  uint64_t blocks = 2048;
  uint8_t lba_shift = 9;  // 512-byte blocks
  uint64_t eui64 = 0;
  uint8_t format_index = 0;  // FLBAS; only format 0 is described
  uint64_t capacity = ~0ull;  // NCAP; ~0 means "= blocks"
  uint16_t metadata_size = 0;  // per block, in format 0
  bool extended_lba = false;   // FLBAS: metadata at the end of each block
  std::vector<uint8_t> formats = {};  // block-size shifts of formats 1.., which Format NVM may choose
  std::vector<uint8_t> identify_raw = {};  // non-empty: identify data returned as they are
};

struct SimConfig {
  uint8_t cap_to = 2;            // 500 ms units
  uint8_t dstrd = 0;             // doorbell stride 4 << dstrd
  uint8_t css = 0x01;            // command sets (low bits of CAP.CSS)
  uint8_t mpsmin = 0;
  uint64_t ready_delay_us = 3000;
  bool never_ready = false;      // CSTS.RDY never rises after enable
  bool never_disables = false;   // CSTS.RDY never falls after disable
  bool starts_enabled = false;   // the firmware left it running
  uint32_t rtd3e_us = 0;           // identify-controller RTD3E
  uint64_t shutdown_delay_us = 2000;  // CC.SHN set -> CSTS.SHST complete
  bool never_shuts_down = false;   // CSTS.SHST stays "processing"
  uint8_t mdts = 0;              // 0 = no limit
  uint32_t nn = 1;
  std::vector<SimNamespace> namespaces = {SimNamespace{}};
  uint8_t critical_warning = 0;
  uint16_t oacs = 0;
  std::string serial = "SIM0001";
  std::string model = "Simulated NVMe";
  std::string firmware = "1.2";
  uint16_t vendor_id = 0x1B36, device_id = 0x0010;
  uint8_t class_code[3] = {0x02, 0x08, 0x01};  // interface, subclass, base
  uint16_t subsystem_vendor_id = 0, subsystem_id = 0;
  uint32_t link_capabilities = 0;  // non-zero: a PCI Express capability with it
  bool extended_config = false;    // 4096 bytes of configuration space, else 256
  uint64_t total_capacity = 0;     // identify-controller TNVMCAP (low 64 bits)
  uint16_t mqes = 3;               // CAP.MQES: largest queue, zero-based
  uint64_t bar_size = 0;           // BAR 0 (0: what the doorbells of two queue pairs need); accesses past it are refused
  bool ignores_disable = false;    // CC.EN = 0 changes nothing: it keeps running
  bool volatile_write_cache = false;  // identify-controller VWC
  std::vector<uint8_t> identify_controller_raw;  // non-empty: returned as they are
};

struct SimCommand {
  uint16_t queue;
  uint8_t opcode;
  uint16_t cid;
  uint32_t nsid;
  uint64_t prp1, prp2;
  uint32_t cdw2, cdw3, cdw10, cdw11, cdw12, cdw13, cdw14, cdw15;
  size_t prp_list_pages;  // list pages the controller walked
  size_t data_pages;      // data pages it transferred
  uint16_t status;        // status field posted (SC | SCT << 8), before the phase shift
  size_t unfinished;      // I/O commands carried out but not completed when this one was
};

class SimulatedController {
 public:
  static constexpr uint64_t kBusOffset = 1ull << 52;

  SimulatedController(FakeFirmware &firmware, SimConfig config);
  ~SimulatedController();

  EFI_PCI_IO_PROTOCOL *PciIo() { return &pci_io_; }
  std::vector<uint8_t> &NamespaceData(uint32_t nsid);

  // Fault injection.
  int drop_completions = 0;           // the next N commands never complete
  uint16_t fail_next_status = 0;      // posted instead of success, once
  int fail_command_after = 0;         // the Nth next command (1 = next)...
  uint16_t fail_command_status = 0x06;  // ...completes with this (internal error)
  bool fail_map = false;
  uint64_t map_limit = 0;             // mappings shorter than asked (0: whole)
  int fail_allocate_buffer_after = 0; // the Nth next AllocateBuffer fails
  bool fail_identify_controller = false;  // every Identify Controller fails
  // I/O commands are carried out at once but their completions held until
  // PostHeld, in any order.
  bool hold_io_completions = false;
  size_t Held() const { return held_.size(); }
  void PostHeld(size_t index);  // 0: the oldest held
  bool post_held_as_time_moves = false;  // ...or all of them whenever virtual time moves
  size_t max_held = 0;                   // most I/O commands carried out but not completed at once
  bool never_ready_from_now = false;     // bring-ups from now on never see CSTS.RDY

  // A completion about to be posted: the hook may change it, and returns
  // how many copies go out (0: lost, 2: a duplicate).
  struct Completion {
    uint32_t queue, dw0;
    uint16_t sq_head, cid, status;
  };
  std::function<int(Completion &)> tamper;
  // Writes a completion entry straight into a slot of the queue's memory,
  // as a device that lies about what it finished does.
  void WriteCompletionSlot(uint32_t queue, uint32_t slot, uint16_t cid, uint16_t status, uint8_t phase);
  std::function<void()> on_unmap;  // runs at every Unmap, before it takes effect

  // Observations.
  std::vector<SimCommand> commands;
  std::vector<std::pair<uint32_t, uint32_t>> register_writes;  // (offset, value)
  int stray_doorbells = 0;  // doorbell writes at offsets no queue owns
  int dma_errors = 0;       // accesses outside live mappings
  int protocol_errors = 0;  // unmap of unknown mapping, bad frees, bad PRPs, completion queue overrun
  int refused_accesses = 0;  // register accesses past BAR 0
  uint64_t refuse_writes_from = 0;  // non-zero: register writes at this offset and above are refused
  int shutdown_with_io_queues = 0;  // shutdown notices while I/O queues still existed
  int dma_without_bus_master = 0;  // DMA the device tried while bus mastering was off (refused)
  int unmaps_while_running = 0;    // buffers handed back while the device could still reach memory
  std::vector<EFI_TPL> register_write_tpls;  // priority of each register write
  std::vector<uint8_t> admin_opcodes;  // in the order the controller took them
  bool BusMaster() const;
  uint16_t pci_command = 0;
  uint64_t attributes = 0;
  int64_t LiveMappings() const { return (int64_t)mappings_.size(); }
  int64_t LiveBuffers() const { return (int64_t)buffers_.size(); }
  uint32_t cc = 0, aqa = 0;
  uint64_t asq = 0, acq = 0;
  struct Queue {
    bool exists = false;
    uint64_t base = 0;
    uint32_t size = 0;
    uint32_t head = 0;  // SQ: next entry to fetch; CQ: last head doorbell value
    uint32_t tail = 0;  // CQ: next slot to post
    uint8_t phase = 1;
    uint32_t cq_id = 0;
    uint32_t flags = 0;  // CDW11 of the creation command
  };
  Queue sq[2], cq[2];

 private:
  static SimulatedController *From(EFI_PCI_IO_PROTOCOL *This);
  static EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *);
  static EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *);
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID *);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID *);
  static EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION, VOID *, UINTN *,
                               EFI_PHYSICAL_ADDRESS *, VOID **);
  static EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL *, VOID *);
  static EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL *, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID **,
                                          UINT64);
  static EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL *, UINTN, VOID *);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *, UINTN *, UINTN *, UINTN *, UINTN *);
  static EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, UINT64,
                                      UINT64 *);

  uint32_t ReadRegister(uint32_t offset);
  void WriteRegister(uint32_t offset, uint32_t value);
  bool Ready() const;
  uint32_t ShutdownStatus() const;  // CSTS.SHST, in place
  void RingSubmission(uint32_t queue, uint32_t tail);
  uint16_t Execute(uint32_t queue, const uint8_t *entry, SimCommand &record, uint32_t &dw0);
  void Post(const Completion &completion);
  void Deliver(Completion completion);
  std::vector<Completion> held_;
  uint16_t Transfer(SimCommand &record, uint8_t *data, size_t length, bool to_host);
  uint8_t *Translate(uint64_t bus, size_t length);
  std::vector<uint8_t> IdentifyController() const;
  std::vector<uint8_t> IdentifyNamespace(uint32_t nsid) const;

  FakeFirmware &firmware_;
  SimConfig config_;
  EFI_PCI_IO_PROTOCOL pci_io_{};
  uint8_t config_space_[4096] = {};
  std::map<uint32_t, std::vector<uint8_t>> data_;
  std::map<uint32_t, uint8_t> first_format_;  // block-size shift of format 0, per namespace
  struct MappingRecord {
    uint8_t *host;
    uint64_t length;
  };
  std::map<void *, MappingRecord> mappings_;
  std::map<void *, size_t> buffers_;  // host address -> pages
  uint64_t cap_ = 0;
  bool enabled_ = false;
  bool was_ready_ = false;
  bool shutdown_requested_ = false;
  uint64_t shutdown_done_at_ = 0;
  uint64_t ready_at_ = 0;
};
