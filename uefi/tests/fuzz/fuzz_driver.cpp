// libFuzzer target: the driver over a simulated controller whose
// capabilities, identify data and completions come from the input, through
// Start, blocking and Block I/O 2 reads and writes, flushes, resets and
// time passing, then Stop (after ExitBootServices or not). Whatever the
// controller does, the driver must not touch freed or foreign memory
// (ASan, UBSan), wait without end (the virtual clock's limit throws), end
// a request other than once, or keep anything after Stop.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ChildHandles.h"
#include "DuxNvmeDxe/DuxNvmeDxe.h"
#include "FakeFirmware.h"
#include "FakeHandles.h"
#include "SimulatedController.h"

namespace {

const uint8_t kControllerPath[] = {1, 1, 6, 0, 0, 4, 0x7F, 0xFF, 4, 0};  // PCI(4,0), end

// Aborting makes libFuzzer record the input as a crash, with the broken rule printed on stderr.
void Require(bool holds, const char *what) {
  if (holds) return;
  fprintf(stderr, "broken: %s\n", what);
  abort();
}

// Up to Count bytes of the input placed at Offset of a 4 KiB page.
void Place(FuzzedDataProvider &in, std::vector<uint8_t> &page, size_t offset, size_t count) {
  // The length is drawn first, then up to that many bytes, and near the end of the input fewer may
  // come. The page must be at least offset + count long.
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, count));
  std::copy(bytes.begin(), bytes.end(), page.begin() + (long)offset);
}

// Fields are drawn in a fixed order, so the same input bytes always build the same controller.
SimConfig ConfigFrom(FuzzedDataProvider &in) {
  SimConfig config;
  config.vendor_id = 0xD0D0;  // a product the driver takes
  config.device_id = 0x0101;
  config.mqes = in.ConsumeIntegralInRange<uint16_t>(0, 70);
  config.dstrd = in.ConsumeIntegralInRange<uint8_t>(0, 15);
  config.cap_to = in.ConsumeIntegralInRange<uint8_t>(0, 2);
  // Half the time a plain value of 0x01; otherwise any value of the low four bits.
  config.css = in.ConsumeBool() ? 0x01 : (in.ConsumeIntegral<uint8_t>() & 0xF);
  config.mdts = in.ConsumeIntegralInRange<uint8_t>(0, 9);
  // Either a small namespace count or any 32-bit one, huge counts included.
  config.nn = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 4) : in.ConsumeIntegral<uint32_t>();
  // Without this the SimConfig default BAR size stays.
  if (in.ConsumeBool()) config.bar_size = in.ConsumeIntegralInRange<uint64_t>(0x1000, 0x20000);
  config.ignores_disable = in.ConsumeBool();
  config.never_shuts_down = in.ConsumeBool();
  config.volatile_write_cache = in.ConsumeBool();
  config.oacs = in.ConsumeBool() ? 1 : 0;
  config.rtd3e_us = in.ConsumeIntegralInRange<uint32_t>(0, 200000);
  config.namespaces.clear();
  // One to three namespaces, with ids 1 up to the count.
  const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(1, 3);
  for (uint32_t i = 0; i < count; i++) {
    SimNamespace ns;
    ns.nsid = i + 1;
    ns.blocks = in.ConsumeIntegralInRange<uint64_t>(1, 512);
    ns.lba_shift = in.ConsumeBool() ? 9 : 12;
    // Sometimes the only other format offered is the other of the two block sizes.
    if (in.ConsumeBool()) ns.formats = {(uint8_t)(ns.lba_shift == 9 ? 12 : 9)};
    if (in.ConsumeBool()) {
      // Identify data as the device makes them up: size, formats, index.
      ns.identify_raw.assign(4096, 0);
      // Sizes and the block-size field are written before the input's bytes, so the input can
      // overwrite them; left alone they agree with blocks and lba_shift.
      memcpy(&ns.identify_raw[NVME_NS_NSZE], &ns.blocks, 8);
      memcpy(&ns.identify_raw[NVME_NS_NCAP], &ns.blocks, 8);
      ns.identify_raw[NVME_NS_LBAF + NVME_LBAF_LBADS] = ns.lba_shift;
      Place(in, ns.identify_raw, 0, 32);
      Place(in, ns.identify_raw, NVME_NS_LBAF, 64);
    }
    config.namespaces.push_back(ns);
  }
  // Sometimes raw controller identify data are used, with input bytes at the start and at the OACS
  // and NN fields.
  if (in.ConsumeBool()) {
    config.identify_controller_raw.assign(4096, 0);
    Place(in, config.identify_controller_raw, 0, 96);
    Place(in, config.identify_controller_raw, NVME_ID_OACS, 4);
    Place(in, config.identify_controller_raw, NVME_ID_NN, 12);
  }
  return config;
}

// Completions as the device chooses to post them: most as they are, some
// under another id or status, some lost, some twice.
int Tamper(FuzzedDataProvider &in, SimulatedController::Completion &completion) {
  // Once the input is used up, every completion is posted unchanged.
  if (in.remaining_bytes() == 0) return 1;
  uint8_t choice = in.ConsumeIntegral<uint8_t>();
  switch (choice % 8) {
    case 0: completion.cid = in.ConsumeIntegral<uint16_t>(); return 1;
    case 1: completion.status = in.ConsumeIntegral<uint16_t>() & 0x7FF; return 1;
    case 2: completion.sq_head = in.ConsumeIntegral<uint16_t>(); return 1;
    // Only choices below 64 with remainder 3 give 0, which is 8 of the 256 values: 19 gives 0, and
    // 67 gives 1.
    case 3: return choice < 64 ? 0 : 1;
    case 4: return 2;
    default: return 1;
  }
}

// Held through unique_ptr, so the context pointer given to the event stays valid as the request
// list grows.
struct AsyncRead {
  EFI_BLOCK_IO2_TOKEN token{};
  std::vector<uint8_t> storage;
  int signals = 0;
  // Counts every signal; Run requires exactly one for each accepted request once Stop has
  // returned.
  static VOID EFIAPI Notify(EFI_EVENT, VOID *context) { ((AsyncRead *)context)->signals++; }
};

// Page-aligned bytes whose start the input moves by a few bytes.
uint8_t *Aligned(std::vector<uint8_t> &storage, size_t bytes, size_t shift) {
  // The 8192 spare bytes cover rounding up to the next 4 KiB boundary (up to 4095) plus a shift of
  // at most 32. A start at 0x1010 becomes 0x2000 + shift. The 0x5A fill gives writes a known
  // content.
  storage.assign(bytes + 8192, 0x5A);
  return (uint8_t *)(((uintptr_t)storage.data() + 4095) & ~(uintptr_t)4095) + shift;
}

void Run(FuzzedDataProvider &in) {
  FakeFirmware firmware;
  // Each event check costs 1000 us of virtual time, so waits that time out end after only a few
  // checks.
  firmware.check_event_cost_us = 1000;  // time-outs in few steps
  FakeHandles handles;
  handles.Wire(gST->BootServices);
  EFI_LOADED_IMAGE_PROTOCOL loadedImage{};
  EFI_HANDLE image = handles.Create({{&gEfiLoadedImageProtocolGuid, &loadedImage}});
  Require(ModuleEntry(image, gST) == EFI_SUCCESS, "driver entry");
  // The pool still live after the driver's entry is the baseline; only what is left beyond it
  // after Stop counts as left behind.
  const int64_t pool = firmware.LivePoolAllocations();

  SimulatedController sim(firmware, ConfigFrom(in));
  // The controller draws its tampering from the same input stream, so completions consume bytes
  // interleaved with the operations below.
  sim.tamper = [&in](SimulatedController::Completion &c) { return Tamper(in, c); };
  EFI_HANDLE controller =
      handles.Create({{&gEfiDevicePathProtocolGuid, (void *)kControllerPath}, {&gEfiPciIoProtocolGuid, sim.PciIo()}});

  std::vector<std::unique_ptr<AsyncRead>> requests;
  // If Start fails, no operation runs, but the checks after this block still require that nothing
  // was left behind.
  if (!EFI_ERROR(gDuxDriverBinding.Start(&gDuxDriverBinding, controller, nullptr))) {
    std::vector<EFI_BLOCK_IO_PROTOCOL *> devices;
    for (EFI_HANDLE child : ChildrenOf(controller)) {
      EFI_BLOCK_IO_PROTOCOL *blockIo = nullptr;
      if (!EFI_ERROR(gBS->HandleProtocol(child, &gEfiBlockIoProtocolGuid, (VOID **)&blockIo))) devices.push_back(blockIo);
    }
    for (int op = 0; op < 12 && !devices.empty() && in.remaining_bytes() > 0; op++) {
      EFI_BLOCK_IO_PROTOCOL *b = devices[in.ConsumeIntegralInRange<size_t>(0, devices.size() - 1)];
      EFI_BLOCK_IO2_PROTOCOL *b2 = &DEVICE_FROM_BLOCK_IO(b)->BlockIo2;
      const EFI_BLOCK_IO_MEDIA *media = b->Media;
      // One past the last block is allowed, so out-of-range requests are tried too.
      EFI_LBA lba = in.ConsumeIntegralInRange<uint64_t>(0, media->LastBlock + 1);
      // Zero blocks is allowed, so requests with nothing to move are tried too.
      size_t blocks = in.ConsumeIntegralInRange<size_t>(0, 40);
      size_t bytes = blocks * media->BlockSize;
      // Buffers are page-aligned half the time; otherwise they are moved by 0 to 32 bytes in steps
      // of 4.
      size_t shift = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<size_t>(0, 8) * 4;
      switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1: {
          // Blocking calls finish before they return, so this buffer may die at the end of the
          // case.
          std::vector<uint8_t> storage;
          uint8_t *buffer = Aligned(storage, bytes, shift);
          // The operation's index, not the input, chooses between read and write.
          if (op % 2 == 0) {
            b->ReadBlocks(b, media->MediaId, lba, bytes, buffer);
          } else {
            b->WriteBlocks(b, media->MediaId, lba, bytes, buffer);
          }
          break;
        }
        case 2:
        case 3: {
          auto request = std::make_unique<AsyncRead>();
          Require(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AsyncRead::Notify, request.get(),
                                   &request->token.Event) == EFI_SUCCESS,
                  "event");
          uint8_t *buffer = Aligned(request->storage, bytes, shift);
          EFI_STATUS status = op % 2 == 0
                                  ? b2->ReadBlocksEx(b2, media->MediaId, lba, &request->token, bytes, buffer)
                                  : b2->WriteBlocksEx(b2, media->MediaId, lba, &request->token, bytes, buffer);
          // A refused request must not have signalled. Its event is closed at once and the request
          // is dropped.
          if (EFI_ERROR(status)) {
            gBS->CloseEvent(request->token.Event);
            Require(request->signals == 0, "a refused request signalled");
          } else {
            // Kept, together with its buffer, until after Stop, because the driver may still write
            // into it.
            requests.push_back(std::move(request));
          }
          break;
        }
        case 4: b->FlushBlocks(b); break;
        case 5: b->Reset(b, FALSE); break;
        case 6: firmware.Advance(in.ConsumeIntegralInRange<uint64_t>(1, 20000)); break;
        default: {
          // Walks up to eight namespaces; starting from NVME_ALL_NAMESPACES asks for the first
          // one.
          EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *passThru = &DEVICE_FROM_BLOCK_IO(b)->Controller->PassThru;
          UINT32 id = NVME_ALL_NAMESPACES;
          for (int walked = 0; walked < 8 && !EFI_ERROR(passThru->GetNextNamespace(passThru, &id)); walked++) {
          }
          break;
        }
      }
    }
    // Some runs signal ExitBootServices before Stop, so Stop is tried in both states.
    if (in.ConsumeBool()) firmware.SignalExitBootServices();
    Require(firmware.forbidden_calls_at_exit == 0, "pool or event calls at ExitBootServices");
    // Disconnecting with the driver image as the driver handle runs the driver's Stop on this
    // controller.
    Require(gBS->DisconnectController(controller, image, nullptr) == EFI_SUCCESS, "Stop");
  }

  for (auto &request : requests) {
    Require(request->signals == 1, "a Block I/O 2 request ended other than once");
    gBS->CloseEvent(request->token.Event);
  }
  Require(sim.LiveMappings() == 0, "mappings left after Stop");
  Require(sim.LiveBuffers() == 0, "DMA buffers left after Stop");
  Require(firmware.LivePoolAllocations() == pool, "pool left after Stop");
  Require(firmware.LiveEvents() == 0, "events left after Stop");
  Require(gManagedControllerCount == 0, "controller still managed");
  // Bit 0 of the simulated CC register is the controller's enable bit.
  Require((sim.cc & 1) == 0, "controller left enabled");
  // The driver's table of managed controllers is global and outlives one input, so it is emptied
  // for the next run in the same process.
  for (auto &slot : gManagedControllers) slot = MANAGED_CONTROLLER_SLOT{nullptr, nullptr};
  gManagedControllerCount = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Every input is run to the end. Broken rules abort instead of returning, so the target always
  // returns 0.
  Run(in);
  return 0;
}
