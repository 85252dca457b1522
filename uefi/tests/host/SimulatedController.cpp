/*
 * Simulates an NVMe controller behind an EFI_PCI_IO_PROTOCOL for host tests; the protocol's static
 * callbacks find their instance through a registry keyed by the protocol's address. BAR 0 register
 * writes drive enable, disable and shutdown, set up the admin queues and ring doorbells. A
 * submission doorbell makes RingSubmission execute each new entry at once: Execute decodes it,
 * Transfer moves data along its PRPs, and a completion is posted unless a test knob holds, drops,
 * alters or duplicates it. Every memory access by the controller goes through Translate, which
 * accepts only bus addresses inside a live Map mapping, where the bus address is the host address
 * plus kBusOffset. Public counters record misuse, such as stray doorbells, DMA outside mappings
 * and bad frees, for tests to check.
 */
#include "SimulatedController.h"

#include <cstdlib>
#include <cstring>

namespace {

// The PCI I/O callbacks are static and receive only This, so this map from protocol instance to
// simulator lets them find their object; the map is created on first use.
std::map<EFI_PCI_IO_PROTOCOL *, SimulatedController *> &Registry() {
  static std::map<EFI_PCI_IO_PROTOCOL *, SimulatedController *> registry;
  return registry;
}

constexpr uint32_t kPage = 4096;
constexpr uint16_t kStatusInvalidOpcode = 0x01;
constexpr uint16_t kStatusInvalidField = 0x02;
constexpr uint16_t kStatusDataTransferError = 0x04;
constexpr uint16_t kStatusInvalidNamespace = 0x0B;
constexpr uint16_t kStatusLbaOutOfRange = 0x80;
constexpr uint16_t kStatusInvalidQueue = 0x100 | 0x00;  // command specific: completion queue invalid

// Deterministic fill that varies with namespace, byte offset and block number (offset >> 9), so
// data from the wrong LBA or namespace fails a comparison.
uint8_t PatternByte(uint32_t nsid, uint64_t offset) { return (uint8_t)(offset * 7 + nsid * 31 + (offset >> 9) * 13); }

// Fills a field of exactly length bytes, padded with spaces and cut short if the text is longer.
void PutText(std::vector<uint8_t> &data, size_t offset, size_t length, const std::string &text) {
  for (size_t i = 0; i < length; i++) data[offset + i] = i < text.size() ? (uint8_t)text[i] : ' ';
}

}  // namespace

SimulatedController::SimulatedController(FakeFirmware &firmware, SimConfig config)
    : firmware_(firmware), config_(std::move(config)) {
  pci_io_.Mem.Read = MemRead;
  pci_io_.Mem.Write = MemWrite;
  pci_io_.Pci.Read = PciRead;
  pci_io_.Pci.Write = PciWrite;
  pci_io_.Map = Map;
  pci_io_.Unmap = Unmap;
  pci_io_.AllocateBuffer = AllocateBuffer;
  pci_io_.FreeBuffer = FreeBuffer;
  pci_io_.GetLocation = GetLocation;
  pci_io_.Attributes = Attributes;
  Registry()[&pci_io_] = this;

  // Config space offsets: vendor and device IDs at 0 and 2, class code at 9, subsystem IDs at 0x2C
  // and 0x2E.
  memcpy(config_space_ + 0, &config_.vendor_id, 2);
  memcpy(config_space_ + 2, &config_.device_id, 2);
  memcpy(config_space_ + 9, config_.class_code, 3);
  memcpy(config_space_ + 0x2C, &config_.subsystem_vendor_id, 2);
  memcpy(config_space_ + 0x2E, &config_.subsystem_id, 2);
  if (config_.link_capabilities != 0) {
    // Power management at 0x40, then PCI Express at 0x60.
    config_space_[0x34] = 0x40;
    config_space_[0x40] = 0x01;
    config_space_[0x41] = 0x60;
    config_space_[0x60] = 0x10;
    // Link Capabilities sit at offset 0x0C of the PCI Express capability.
    memcpy(config_space_ + 0x6C, &config_.link_capabilities, 4);
  }

  // CAP fields: MQES in bits 15:0, CQR at bit 16, TO from bit 24, DSTRD from bit 32, CSS from bit
  // 37, MPSMIN from bit 48.
  cap_ = (uint64_t)config_.mqes              //
         | (1ull << 16)                       // contiguous queues required
         | ((uint64_t)config_.cap_to << 24)   //
         | ((uint64_t)config_.dstrd << 32)    //
         | ((uint64_t)config_.css << 37)      //
         | ((uint64_t)config_.mpsmin << 48);
  // The default BAR is the register page plus four doorbells (admin and I/O, submission and
  // completion), each of stride 4 << DSTRD; with DSTRD 0 that is 0x1010 bytes.
  if (config_.bar_size == 0) config_.bar_size = 0x1000 + 4 * (4ull << config_.dstrd);
  for (const SimNamespace &ns : config_.namespaces) {
    // first_format_ keeps the starting block size; Format NVM uses it for format index 0, and
    // Identify Namespace reports it as LBA format 0.
    first_format_[ns.nsid] = ns.lba_shift;
    std::vector<uint8_t> &bytes = data_[ns.nsid];
    bytes.resize(ns.blocks << ns.lba_shift);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = PatternByte(ns.nsid, i);
  }
  // A controller already running: CC.EN set, and was_ready_ set as if RDY had been seen.
  if (config_.starts_enabled) {
    enabled_ = true;
    was_ready_ = true;
    cc = 1;
  }
  // Each advance of the fake clock drains the held completions, oldest first, while
  // post_held_as_time_moves is set; PostHeld discards them if the controller is disabled.
  firmware_.on_time = [this](uint64_t) {
    while (post_held_as_time_moves && !held_.empty()) PostHeld(0);
  };
}

SimulatedController::~SimulatedController() {
  // The hook captures this, so it must be removed before the object goes.
  firmware_.on_time = nullptr;
  Registry().erase(&pci_io_);
  // Buffers still allocated through AllocateBuffer are freed here.
  for (auto &buffer : buffers_) free(buffer.first);
}

// at() throws for a protocol pointer that no live simulator registered.
SimulatedController *SimulatedController::From(EFI_PCI_IO_PROTOCOL *This) { return Registry().at(This); }

std::vector<uint8_t> &SimulatedController::NamespaceData(uint32_t nsid) { return data_.at(nsid); }

bool SimulatedController::BusMaster() const { return (attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) != 0; }

// While enabled, RDY follows ready_delay_us and the never-ready knobs. While disabled, RDY stays 1
// only for a controller configured never to disable that had already reported ready.
bool SimulatedController::Ready() const {
  if (enabled_) return !config_.never_ready && !never_ready_from_now && firmware_.NowUs() >= ready_at_;
  return config_.never_disables && was_ready_;
}

// CSTS.SHST in bits 3:2: 0 with no shutdown notice, 1 while processing (until shutdown_delay_us
// passes, or forever if never_shuts_down), 2 when complete.
uint32_t SimulatedController::ShutdownStatus() const {
  if (!shutdown_requested_) return 0;
  if (config_.never_shuts_down || firmware_.NowUs() < shutdown_done_at_) return 1u << 2;  // processing
  return 2u << 2;  // complete
}

// Offsets: CAP at 0 and 4, VS at 8, CC at 0x14, CSTS at 0x1C, AQA at 0x24, and ASQ and ACQ in two
// halves each. Everything else, doorbells included, reads as 0.
uint32_t SimulatedController::ReadRegister(uint32_t offset) {
  switch (offset) {
    case 0x00: return (uint32_t)cap_;
    case 0x04: return (uint32_t)(cap_ >> 32);
    case 0x08: return 0x00010400;
    case 0x14: return cc;
    case 0x1C:
      // Reading CSTS while ready latches was_ready_, which Ready() consults once the controller is
      // disabled.
      if (Ready()) was_ready_ = true;
      return (Ready() ? 1u : 0u) | ShutdownStatus();
    case 0x24: return aqa;
    case 0x28: return (uint32_t)asq;
    case 0x2C: return (uint32_t)(asq >> 32);
    case 0x30: return (uint32_t)acq;
    case 0x34: return (uint32_t)(acq >> 32);
    default: return 0;
  }
}

void SimulatedController::WriteRegister(uint32_t offset, uint32_t value) {
  // Every write is logged with the TPL it was made at, including doorbells and ignored offsets.
  register_writes.emplace_back(offset, value);
  register_write_tpls.push_back(firmware_.CurrentTpl());
  switch (offset) {
    case 0x14: {
      bool enable = (value & 1) != 0;
      // Enabling takes the admin queues from AQA, ASQ and ACQ as they are at that moment, so those
      // must be written before CC.EN. AQA's sizes are 0-based 12-bit fields; for example,
      // 0x00030003 gives four entries each. Any I/O queues vanish.
      if (enable && !enabled_) {
        enabled_ = true;
        ready_at_ = firmware_.NowUs() + config_.ready_delay_us;
        sq[0] = Queue{true, asq, (aqa & 0xFFF) + 1, 0, 0, 1, 0, 0};
        cq[0] = Queue{true, acq, ((aqa >> 16) & 0xFFF) + 1, 0, 0, 1, 0, 0};
        sq[1] = Queue{};
        cq[1] = Queue{};
      } else if (!enable && enabled_ && !config_.ignores_disable) {
        // When ignores_disable is set the write changes nothing here; otherwise held completions
        // are lost.
        enabled_ = false;
        held_.clear();  // a disabled controller posts nothing more
      }
      // A shutdown notice counts while the controller runs; clearing
      // CC.SHN ends the shutdown state.
      bool shutdown = (value & (3u << 14)) != 0;
      // Only a change of SHN from 0 to nonzero while enabled starts a shutdown.
      // shutdown_with_io_queues counts shutdowns begun while an I/O queue still existed.
      if (shutdown && (cc & (3u << 14)) == 0 && enabled_) {
        if (sq[1].exists || cq[1].exists) shutdown_with_io_queues++;
        shutdown_requested_ = true;
        shutdown_done_at_ = firmware_.NowUs() + config_.shutdown_delay_us;
      } else if (!shutdown) {
        shutdown_requested_ = false;
      }
      cc = value;
      return;
    }
    case 0x24: aqa = value; return;
    case 0x28: asq = (asq & ~0xFFFFFFFFull) | value; return;
    case 0x2C: asq = (asq & 0xFFFFFFFFull) | ((uint64_t)value << 32); return;
    case 0x30: acq = (acq & ~0xFFFFFFFFull) | value; return;
    case 0x34: acq = (acq & 0xFFFFFFFFull) | ((uint64_t)value << 32); return;
    default: break;
  }
  // Doorbells start at 0x1000, one per stride: an even index is a submission tail and an odd one a
  // completion head, with queue = index / 2. With stride 4, 0x1008 is the I/O submission tail and
  // 0x100C the I/O completion head.
  if (offset >= 0x1000) {
    uint32_t stride = 4u << config_.dstrd;
    uint32_t index = (offset - 0x1000) / stride;
    bool aligned = (offset - 0x1000) % stride == 0;
    uint32_t queue = index / 2;
    // Misaligned offsets, queues above 1, writes while disabled, missing queues and values not
    // below the queue size are only counted in stray_doorbells.
    if (!aligned || queue > 1 || !enabled_) {
      stray_doorbells++;
      return;
    }
    if (index % 2 == 0) {
      if (!sq[queue].exists || value >= sq[queue].size) {
        stray_doorbells++;
        return;
      }
      RingSubmission(queue, value);
    } else {
      if (!cq[queue].exists || value >= cq[queue].size) {
        stray_doorbells++;
        return;
      }
      // The new head frees completion slots; Post compares against it to detect an overfull queue.
      cq[queue].head = value;
    }
  }
}

// Maps a bus range back to host memory. DMA needs the bus-master attribute and a single live
// mapping that holds the whole range; otherwise the access is counted and nullptr returned. For
// example, with a 4096-byte mapping, an 8-byte access starting 4 bytes before its end fails.
uint8_t *SimulatedController::Translate(uint64_t bus, size_t length) {
  if (!BusMaster()) {
    dma_without_bus_master++;
    return nullptr;
  }
  for (auto &entry : mappings_) {
    uint64_t start = (uint64_t)(uintptr_t)entry.second.host + kBusOffset;
    if (bus >= start && bus + length <= start + entry.second.length) return entry.second.host + (bus - start);
  }
  dma_errors++;
  return nullptr;
}

// Executes every entry from the current head up to the new tail at once and in order, so each
// command finishes before the next is read.
void SimulatedController::RingSubmission(uint32_t queue, uint32_t tail) {
  Queue &s = sq[queue];
  while (s.head != tail) {
    uint8_t *entry = Translate(s.base + (uint64_t)s.head * 64, 64);
    // The head moves before execution, so the completion reports an SQ head that already counts
    // this entry. An entry that cannot be read is skipped with no completion.
    s.head = (s.head + 1) % s.size;
    if (entry == nullptr) continue;
    SimCommand record{};
    // unfinished records how many completions were held when this command arrived.
    record.unfinished = held_.size();
    uint32_t dw0 = 0;
    uint16_t status = Execute(queue, entry, record, dw0);
    // The knobs apply in order: fail_next_status replaces one status, then fail_command_after
    // counts commands down and gives fail_command_status to the one that reaches zero. When both
    // hit the same command, the countdown wins.
    if (fail_next_status != 0) {
      status = fail_next_status;
      fail_next_status = 0;
    }
    if (fail_command_after > 0 && --fail_command_after == 0) status = fail_command_status;
    record.status = status;
    commands.push_back(record);
    // A dropped command is still recorded in commands; only its completion is lost.
    if (drop_completions > 0) {
      drop_completions--;
      continue;
    }
    Completion completion{queue, dw0, (uint16_t)s.head, record.cid, status};
    // Only I/O completions can be held; admin completions always go out at once.
    if (queue != 0 && hold_io_completions) {
      held_.push_back(completion);
      if (held_.size() > max_held) max_held = held_.size();
    } else {
      Deliver(completion);
    }
  }
}

void SimulatedController::Deliver(Completion completion) {
  // tamper may rewrite the completion, and it returns how many copies to post: 0 loses it, 2
  // duplicates it.
  int copies = tamper ? tamper(completion) : 1;
  for (int i = 0; i < copies; i++) Post(completion);
}

// Writes a completion into any slot with a chosen phase, without moving the tail or flipping the
// phase. DW0, DW1 and the SQ head are zero, and the SQID is the queue.
void SimulatedController::WriteCompletionSlot(uint32_t queue, uint32_t slot, uint16_t cid, uint16_t status,
                                              uint8_t phase) {
  uint8_t *entry = Translate(cq[queue].base + (uint64_t)slot * 16, 16);
  if (entry == nullptr) return;
  // Status word: the status sits above bit 0, and bit 0 is the phase tag.
  uint16_t status_word = (uint16_t)((status << 1) | (phase & 1));
  memset(entry, 0, 12);
  memcpy(entry + 10, &queue, 2);
  memcpy(entry + 12, &cid, 2);
  memcpy(entry + 14, &status_word, 2);
}

void SimulatedController::Post(const Completion &completion) {
  // The completion queue is the one the submission queue was created with, and for the admin queue
  // that is 0. Posting when tail + 1 equals head counts a protocol error, but the entry is still
  // written.
  Queue &c = cq[sq[completion.queue].cq_id];
  // A real controller would wait for the host to free a slot; the driver
  // must never let it come to that.
  if ((c.tail + 1) % c.size == c.head) protocol_errors++;
  uint8_t *slot = Translate(c.base + (uint64_t)c.tail * 16, 16);
  if (slot == nullptr) return;
  uint16_t status_word = (uint16_t)((completion.status << 1) | c.phase);
  // Entry layout: DW0 is the command result, DW1 is zero, DW2 holds the SQ head and SQ id, and DW3
  // holds the command identifier with status and phase tag.
  memcpy(slot + 0, &completion.dw0, 4);
  memset(slot + 4, 0, 4);
  uint16_t sqid = (uint16_t)completion.queue;
  memcpy(slot + 8, &completion.sq_head, 2);
  memcpy(slot + 10, &sqid, 2);
  memcpy(slot + 12, &completion.cid, 2);
  memcpy(slot + 14, &status_word, 2);
  c.tail = (c.tail + 1) % c.size;
  // The phase tag flips each time the tail wraps; with four entries, the fifth completion lands in
  // slot 0 with the opposite phase, which is how the host tells new entries from old.
  if (c.tail == 0) c.phase ^= 1;
}

// Takes one held completion out and posts it only if the controller is still enabled, so a disable
// in between loses it.
void SimulatedController::PostHeld(size_t index) {
  Completion completion = held_.at(index);
  held_.erase(held_.begin() + (long)index);
  if (enabled_) Deliver(completion);
}

// Moves length bytes between data and host memory along the command's PRPs; to_host means
// controller to host, as for a read.
uint16_t SimulatedController::Transfer(SimCommand &record, uint8_t *data, size_t length, bool to_host) {
  // Page list as the controller derives it from PRP1 and PRP2.
  std::vector<uint64_t> pages;
  // PRP1 covers up to the end of its page. Example: PRP1 at page offset 512 with 8192 bytes gives
  // 3584 bytes here and 4608 left, so needed = 2 and PRP2 is a list.
  uint64_t first_length = kPage - (record.prp1 % kPage);
  if (first_length > length) first_length = length;
  pages.push_back(record.prp1);
  size_t remaining = length - first_length;
  size_t needed = (remaining + kPage - 1) / kPage;
  // One more page means PRP2 is that data page itself; more than one means PRP2 points at a list.
  if (needed == 1) {
    pages.push_back(record.prp2);
  } else if (needed > 1) {
    uint64_t cursor = record.prp2;
    record.prp_list_pages = 1;
    for (size_t i = 0; i < needed; i++) {
      // The last of a list page's 512 slots is a link to the next list page, unless it holds the
      // final entry, which may use it directly.
      if ((cursor % kPage) / 8 == 511 && needed - i > 1) {
        uint8_t *link = Translate(cursor, 8);
        if (link == nullptr) return kStatusDataTransferError;
        memcpy(&cursor, link, 8);
        record.prp_list_pages++;
      }
      uint8_t *slot = Translate(cursor, 8);
      if (slot == nullptr) return kStatusDataTransferError;
      uint64_t page;
      memcpy(&page, slot, 8);
      pages.push_back(page);
      cursor += 8;
    }
  }
  size_t done = 0;
  // Zero length never enters this loop and succeeds with done = 0.
  for (size_t i = 0; i < pages.size() && done < length; i++) {
    // Data pages after the first must start on a page boundary; an entry that does not is a
    // protocol error.
    if (i > 0 && pages[i] % kPage != 0) {
      protocol_errors++;
      return kStatusDataTransferError;
    }
    // Later pages carry a full page, or whatever is left.
    size_t chunk = i == 0 ? first_length : (length - done < kPage ? length - done : kPage);
    uint8_t *host = Translate(pages[i], chunk);
    if (host == nullptr) return kStatusDataTransferError;
    if (to_host) {
      memcpy(host, data + done, chunk);
    } else {
      memcpy(data + done, host, chunk);
    }
    done += chunk;
  }
  record.data_pages = pages.size();
  return done == length ? 0 : kStatusDataTransferError;
}

// A raw override is returned as it is, at any size. Otherwise the configured fields go into a
// 4096-byte structure: serial at 4, model at 24, firmware at 64, MDTS at 77, RTD3E at 88, OACS at
// 256, capacity at 280, NN at 516, VWC at 525.
std::vector<uint8_t> SimulatedController::IdentifyController() const {
  if (!config_.identify_controller_raw.empty()) return config_.identify_controller_raw;
  std::vector<uint8_t> data(4096, 0);
  data[0] = 0x36;
  data[1] = 0x1B;
  PutText(data, 4, 20, config_.serial);
  PutText(data, 24, 40, config_.model);
  PutText(data, 64, 8, config_.firmware);
  data[77] = config_.mdts;
  memcpy(&data[256], &config_.oacs, 2);
  memcpy(&data[516], &config_.nn, 4);
  memcpy(&data[280], &config_.total_capacity, 8);
  memcpy(&data[88], &config_.rtd3e_us, 4);
  data[525] = config_.volatile_write_cache ? 1 : 0;
  return data;
}

// Namespaces unknown to the configuration get an all-zero structure. A capacity of ~0 means the
// same as blocks.
std::vector<uint8_t> SimulatedController::IdentifyNamespace(uint32_t nsid) const {
  std::vector<uint8_t> data(4096, 0);
  for (const SimNamespace &ns : config_.namespaces) {
    if (ns.nsid != nsid) continue;
    if (!ns.identify_raw.empty()) return ns.identify_raw;
    uint64_t capacity = ns.capacity == ~0ull ? ns.blocks : ns.capacity;
    memcpy(&data[0], &ns.blocks, 8);
    memcpy(&data[8], &capacity, 8);
    memcpy(&data[16], &capacity, 8);
    // Format index: bits 3:0, and 6:5 for indexes above 15.
    data[25] = (uint8_t)ns.formats.size();
    // NLBAF at 25 counts the formats beyond format 0, since the field is 0-based. FLBAS splits the
    // index, so index 17 gives 0x21; bit 4 marks extended LBAs. LBA format i sits at 128 + 4i,
    // with its block-size shift in the third byte.
    data[26] = (uint8_t)((ns.format_index & 0xF) | ((ns.format_index >> 4) << 5) | (ns.extended_lba ? 0x10 : 0));
    memcpy(&data[120], &ns.eui64, 8);
    // The metadata size goes into LBA format 0 only.
    memcpy(&data[128], &ns.metadata_size, 2);
    data[128 + 2] = first_format_.at(ns.nsid);
    for (size_t i = 0; i < ns.formats.size(); i++) data[128 + 4 * (i + 1) + 2] = ns.formats[i];
  }
  return data;
}

// Decodes the 64-byte entry into the record: opcode at 0, CID at 2, NSID at 4, CDW2 and CDW3 at 8,
// PRP1 at 24, PRP2 at 32, CDW10 to CDW15 from 40. It then runs the command; the return value is
// the status (SC | SCT << 8) and dw0 the result.
uint16_t SimulatedController::Execute(uint32_t queue, const uint8_t *entry, SimCommand &r, uint32_t &dw0) {
  r.queue = (uint16_t)queue;
  r.opcode = entry[0];
  memcpy(&r.cid, entry + 2, 2);
  memcpy(&r.nsid, entry + 4, 4);
  memcpy(&r.cdw2, entry + 8, 4);
  memcpy(&r.cdw3, entry + 12, 4);
  memcpy(&r.prp1, entry + 24, 8);
  memcpy(&r.prp2, entry + 32, 8);
  uint32_t *cdw[] = {&r.cdw10, &r.cdw11, &r.cdw12, &r.cdw13, &r.cdw14, &r.cdw15};
  for (int i = 0; i < 6; i++) memcpy(cdw[i], entry + 40 + 4 * i, 4);
  dw0 = 0;

  if (queue == 0) {
    admin_opcodes.push_back(r.opcode);
    switch (r.opcode) {
      case 0x00:    // delete I/O submission queue
      case 0x04: {  // delete I/O completion queue
        Queue &q = r.opcode == 0x00 ? sq[1] : cq[1];
        // Only queue 1 exists besides the admin queue; deleting a missing one is an invalid field.
        if ((r.cdw10 & 0xFFFF) != 1 || !q.exists) return kStatusInvalidField;
        q = Queue{};
        if (r.opcode == 0x00) held_.clear();  // its commands are aborted, and nothing is posted for them
        return 0;
      }
      case 0x80: {  // format NVM: another block size, the data gone
        // Keeps the namespace's size in bytes and recomputes its blocks: 8 MiB is 16384 blocks at
        // shift 9 and 2048 at shift 12. All data reads as zero afterward. NSID 0xFFFFFFFF formats
        // every namespace, and lbaf may run from 0 to formats.size().
        uint32_t lbaf = r.cdw10 & 0xF;
        for (SimNamespace &ns : config_.namespaces) {
          if (ns.nsid != r.nsid && r.nsid != 0xFFFFFFFFu) continue;
          if (lbaf > ns.formats.size()) return kStatusInvalidField;
          uint64_t bytes = ns.blocks << ns.lba_shift;
          ns.format_index = (uint8_t)lbaf;
          ns.lba_shift = lbaf == 0 ? first_format_.at(ns.nsid) : ns.formats[lbaf - 1];
          ns.blocks = bytes >> ns.lba_shift;
          data_[ns.nsid].assign(bytes, 0);
        }
        return 0;
      }
      case 0x05: {  // create I/O completion queue
        uint32_t id = r.cdw10 & 0xFFFF;
        if (id != 1) return kStatusInvalidField;
        // The size comes from CDW10 bits 31:16, 0-based, and CDW11 is kept. The queue exists even
        // when its memory is not mapped, but then the command fails with a transfer error.
        cq[1] = Queue{true, r.prp1, (r.cdw10 >> 16) + 1, 0, 0, 1, 0, r.cdw11};
        return Translate(r.prp1, cq[1].size * 16) != nullptr ? 0 : kStatusDataTransferError;
      }
      case 0x01: {  // create I/O submission queue
        uint32_t id = r.cdw10 & 0xFFFF;
        uint32_t cq_id = r.cdw11 >> 16;
        if (id != 1) return kStatusInvalidField;
        // CDW11 bits 31:16 name the completion queue, which must be 1 and already created.
        if (cq_id != 1 || !cq[1].exists) return kStatusInvalidQueue;
        sq[1] = Queue{true, r.prp1, (r.cdw10 >> 16) + 1, 0, 0, 1, cq_id, r.cdw11};
        return Translate(r.prp1, sq[1].size * 64) != nullptr ? 0 : kStatusDataTransferError;
      }
      case 0x06: {  // identify
        uint32_t cns = r.cdw10 & 0xFF;
        std::vector<uint8_t> data;
        // CNS 1 returns the controller structure and CNS 0 a namespace with NSID 1 to NN; the data
        // goes out through Transfer as for a read.
        if (cns == 1) {
          if (fail_identify_controller) return kStatusInvalidField;
          data = IdentifyController();
        } else if (cns == 0) {
          if (r.nsid == 0 || r.nsid > config_.nn) return kStatusInvalidNamespace;
          data = IdentifyNamespace(r.nsid);
        } else {
          return kStatusInvalidField;
        }
        return Transfer(r, data.data(), data.size(), true);
      }
      case 0x02: {  // get log page
        uint32_t log = r.cdw10 & 0xFF;
        // NUMD in CDW10 bits 31:16 is a 0-based dword count: 127 asks for 512 bytes, the most
        // allowed. Only log 2 exists, and only its first byte is set.
        size_t bytes = (size_t)((r.cdw10 >> 16) + 1) * 4;
        if (log != 2 || bytes > 512) return kStatusInvalidField;
        std::vector<uint8_t> data(512, 0);
        data[0] = config_.critical_warning;
        return Transfer(r, data.data(), bytes, true);
      }
      case 0x81:    // security send
      case 0x82: {  // security receive: an empty payload of the asked size
        // OACS bit 0 enables security send and receive. The length is CDW11; zero completes with
        // no transfer, and a send's data is read and dropped.
        if ((config_.oacs & 1) == 0) return kStatusInvalidOpcode;
        std::vector<uint8_t> payload(r.cdw11, 0);
        return payload.empty() ? 0 : Transfer(r, payload.data(), payload.size(), r.opcode == 0x82);
      }
      default:
        return kStatusInvalidOpcode;
    }
  }

  // I/O opcodes are 0 flush, 1 write and 2 read; an unknown NSID fails all three.
  auto found = data_.find(r.nsid);
  switch (r.opcode) {
    case 0x00:
      return found == data_.end() ? kStatusInvalidNamespace : 0;
    case 0x01:
    case 0x02: {
      if (found == data_.end()) return kStatusInvalidNamespace;
      uint8_t shift = 9;
      for (const SimNamespace &ns : config_.namespaces) {
        if (ns.nsid == r.nsid) shift = ns.lba_shift;
      }
      // SLBA comes from CDW10 and CDW11, and the block count from CDW12 bits 15:0, 0-based.
      // Example: LBA 3 with 8 blocks at shift 9 needs 11 blocks in the namespace and moves 4096
      // bytes starting at byte 1536.
      uint64_t lba = r.cdw10 | ((uint64_t)r.cdw11 << 32);
      uint64_t blocks = (r.cdw12 & 0xFFFF) + 1;
      std::vector<uint8_t> &bytes = found->second;
      if (lba + blocks > (bytes.size() >> shift)) return kStatusLbaOutOfRange;
      size_t length = (size_t)(blocks << shift);
      // MDTS 0 means no limit; otherwise the cap is 4096 << MDTS bytes, so MDTS 5 allows 128 KiB.
      if (config_.mdts != 0 && length > ((size_t)kPage << config_.mdts)) return kStatusInvalidField;
      return Transfer(r, bytes.data() + (lba << shift), length, r.opcode == 0x02);
    }
    default:
      return kStatusInvalidOpcode;
  }
}

// Only single 32-bit accesses to BAR 0 are served. Other shapes fail without being counted;
// accesses past bar_size are counted in refused_accesses.
EFI_STATUS EFIAPI SimulatedController::MemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                               UINT8 Bar, UINT64 Offset, UINTN Count, VOID *Buffer) {
  if (Bar != 0 || Width != EfiPciIoWidthUint32 || Count != 1) return EFI_UNSUPPORTED;
  SimulatedController *sim = From(This);
  if (Offset + 4 > sim->config_.bar_size) {
    sim->refused_accesses++;
    return EFI_UNSUPPORTED;
  }
  *(uint32_t *)Buffer = sim->ReadRegister((uint32_t)Offset);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimulatedController::MemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                UINT8 Bar, UINT64 Offset, UINTN Count, VOID *Buffer) {
  if (Bar != 0 || Width != EfiPciIoWidthUint32 || Count != 1) return EFI_UNSUPPORTED;
  SimulatedController *sim = From(This);
  // When refuse_writes_from is nonzero, writes at or above it are also refused; 0x1000 refuses
  // every doorbell.
  if (Offset + 4 > sim->config_.bar_size || (sim->refuse_writes_from != 0 && Offset >= sim->refuse_writes_from)) {
    sim->refused_accesses++;
    return EFI_UNSUPPORTED;
  }
  sim->WriteRegister((uint32_t)Offset, *(uint32_t *)Buffer);
  return EFI_SUCCESS;
}

// Config reads in 1, 2 or 4-byte units, up to 256 bytes, or the whole config space when
// extended_config is set.
EFI_STATUS EFIAPI SimulatedController::PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                               UINT32 Offset, UINTN Count, VOID *Buffer) {
  SimulatedController *sim = From(This);
  size_t unit = Width == EfiPciIoWidthUint8 ? 1 : Width == EfiPciIoWidthUint16 ? 2 : Width == EfiPciIoWidthUint32 ? 4 : 0;
  if (unit == 0) return EFI_UNSUPPORTED;
  if (Offset + unit * Count > (sim->config_.extended_config ? sizeof(sim->config_space_) : 256)) {
    return EFI_UNSUPPORTED;
  }
  // The bus-master bit of the command register is the attribute.
  uint16_t command = (uint16_t)((sim->pci_command & ~4u) | (sim->BusMaster() ? 4u : 0u));
  // Rebuilt before every read; command bits other than bit 2 come from the last write.
  memcpy(sim->config_space_ + 4, &command, 2);
  memcpy(Buffer, sim->config_space_ + Offset, unit * Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimulatedController::PciWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                UINT32 Offset, UINTN Count, VOID *Buffer) {
  SimulatedController *sim = From(This);
  // Only a single 16-bit write to the command register is accepted; its bit 2 sets or clears the
  // bus-master attribute that Translate checks.
  if (Width == EfiPciIoWidthUint16 && Offset == 4 && Count == 1) {
    memcpy(&sim->pci_command, Buffer, 2);
    if ((sim->pci_command & 4u) != 0) {
      sim->attributes |= EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
    } else {
      sim->attributes &= ~EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
    }
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// The operation is ignored. map_limit shortens *Bytes, and the mapping records only that length,
// so Translate refuses DMA beyond it.
EFI_STATUS EFIAPI SimulatedController::Map(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION, VOID *Host,
                                           UINTN *Bytes, EFI_PHYSICAL_ADDRESS *Device, VOID **Mapping) {
  SimulatedController *sim = From(This);
  if (sim->fail_map) return EFI_OUT_OF_RESOURCES;
  if (sim->map_limit != 0 && *Bytes > sim->map_limit) *Bytes = sim->map_limit;
  *Device = (uint64_t)(uintptr_t)Host + kBusOffset;
  // A fresh heap byte serves as a unique token, the key under which the mapping is kept until
  // Unmap.
  auto *token = new char;
  sim->mappings_[token] = MappingRecord{(uint8_t *)Host, *Bytes};
  *Mapping = token;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimulatedController::Unmap(EFI_PCI_IO_PROTOCOL *This, VOID *Mapping) {
  SimulatedController *sim = From(This);
  // on_unmap runs first. An unmap while the controller is enabled, ready and bus-mastering is
  // counted, since the controller could still reach that memory.
  if (sim->on_unmap) sim->on_unmap();
  if (sim->enabled_ && sim->Ready() && sim->BusMaster()) sim->unmaps_while_running++;
  auto found = sim->mappings_.find(Mapping);
  // An unknown token is a protocol error.
  if (found == sim->mappings_.end()) {
    sim->protocol_errors++;
    return EFI_INVALID_PARAMETER;
  }
  sim->mappings_.erase(found);
  delete (char *)Mapping;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimulatedController::AllocateBuffer(EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE,
                                                      UINTN Pages, VOID **Host, UINT64) {
  SimulatedController *sim = From(This);
  // fail_allocate_buffer_after counts calls down and fails the one that reaches zero; later calls
  // succeed again.
  if (sim->fail_allocate_buffer_after > 0 && --sim->fail_allocate_buffer_after == 0) return EFI_OUT_OF_RESOURCES;
  void *memory = aligned_alloc(kPage, Pages * kPage);
  // Filled with 0xCD so code that counts on zeroed memory goes wrong visibly. The page count is
  // kept for FreeBuffer to check.
  memset(memory, 0xCD, Pages * kPage);
  sim->buffers_[memory] = Pages;
  *Host = memory;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimulatedController::FreeBuffer(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, VOID *Host) {
  SimulatedController *sim = From(This);
  auto found = sim->buffers_.find(Host);
  // Freeing needs the exact address and page count that were handed out; anything else is a
  // protocol error.
  if (found == sim->buffers_.end() || found->second != Pages) {
    sim->protocol_errors++;
    return EFI_INVALID_PARAMETER;
  }
  sim->buffers_.erase(found);
  free(Host);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimulatedController::GetLocation(EFI_PCI_IO_PROTOCOL *, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                                   UINTN *Function) {
  *Segment = 0;
  *Bus = 0x3A;
  *Device = 0;
  *Function = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimulatedController::Attributes(EFI_PCI_IO_PROTOCOL *This,
                                                  EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Value,
                                                  UINT64 *Result) {
  SimulatedController *sim = From(This);
  // These are the only attributes Enable accepts; Set and Disable take any bits without this
  // check.
  const uint64_t supported = EFI_PCI_DEVICE_ENABLE | 0x8000;  // and dual address cycle
  switch (Operation) {
    case EfiPciIoAttributeOperationGet: *Result = sim->attributes; return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSupported: *Result = supported; return EFI_SUCCESS;
    case EfiPciIoAttributeOperationEnable:
      if ((Value & ~supported) != 0) return EFI_UNSUPPORTED;
      sim->attributes |= Value;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet: sim->attributes = Value; return EFI_SUCCESS;
    case EfiPciIoAttributeOperationDisable: sim->attributes &= ~Value; return EFI_SUCCESS;
    default: return EFI_UNSUPPORTED;
  }
}
