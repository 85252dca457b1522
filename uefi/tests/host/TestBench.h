// A controller context wired to a simulated controller, set up the way
// Start sets up a new controller (queue memory, fixed fields), for tests
// of the admin path and the pass-thru.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "DuxNvmeDxe/DuxNvmeDxe.h"
#include "FakeFirmware.h"
#include <cstdlib>
#include <cstring>
#include "SimulatedController.h"

struct TestBench {
  std::unique_ptr<FakeFirmware> owned_firmware;
  FakeFirmware &firmware;
  SimulatedController sim;
  CONTROLLER_CONTEXT *context = nullptr;

  // Benches of one test share the firmware of the first (one clock, one
  // gBS).
  explicit TestBench(SimConfig config = SimConfig(), FakeFirmware *shared = nullptr)
      : owned_firmware(shared == nullptr ? new FakeFirmware() : nullptr),
        firmware(shared == nullptr ? *owned_firmware : *shared),
        sim(firmware, std::move(config)) {
    gDuxDriverBinding.ImageHandle = gImageHandle;
    gDuxDriverBinding.DriverBindingHandle = gImageHandle;
    context = (CONTROLLER_CONTEXT *)AllocateZeroPool(sizeof(CONTROLLER_CONTEXT));
    context->PciIo = sim.PciIo();
    EXPECT_EQ(AllocateQueueMemory(context), EFI_SUCCESS);
    FillContext(context, &gDuxDriverBinding, (EFI_HANDLE)0x2000, sim.PciIo(), nullptr);
  }

  ~TestBench() {
    if (context != nullptr) ReleaseNewController(context);
  }
  TestBench(const TestBench &) = delete;
  TestBench &operator=(const TestBench &) = delete;

  EFI_STATUS Init() { return NvmeControllerInit(context); }

  // Everything Start and the commands allocated is given back.
  void ExpectNothingHeld() {
    ReleaseNewController(context);
    context = nullptr;
    EXPECT_EQ(firmware.LivePoolAllocations(), 0);
    EXPECT_EQ(firmware.LiveEvents(), 0);
    EXPECT_EQ(sim.LiveMappings(), 0);
    EXPECT_EQ(sim.LiveBuffers(), 0);
    EXPECT_EQ(sim.protocol_errors, 0);
  }
};

// A packet with its command and completion, for pass-thru calls.
struct Packet {
  EFI_NVM_EXPRESS_COMMAND command{};
  EFI_NVM_EXPRESS_COMPLETION completion{};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet{};

  Packet(UINT8 opcode, UINT32 nsid, UINT8 queue, VOID *buffer, UINT32 length) {
    command.Cdw0 = opcode;
    command.Nsid = nsid;
    packet.CommandTimeout = NVME_COMMAND_TIMEOUT;
    packet.TransferBuffer = buffer;
    packet.TransferLength = length;
    packet.QueueType = queue;
    packet.NvmeCmd = &command;
    packet.NvmeCompletion = &completion;
  }

  static Packet Read(UINT32 nsid, UINT64 lba, UINT32 blocks, VOID *buffer, UINT32 blockSize = 512) {
    Packet p(NVME_IO_READ, nsid, NVME_IO_QUEUE, buffer, blocks * blockSize);
    p.command.Flags = CDW10_VALID | CDW11_VALID | CDW12_VALID;
    p.command.Cdw10 = (UINT32)lba;
    p.command.Cdw11 = (UINT32)(lba >> 32);
    p.command.Cdw12 = blocks - 1;
    return p;
  }

  EFI_STATUS Send(CONTROLLER_CONTEXT *context) {
    packet.NvmeCmd = &command;
    packet.NvmeCompletion = &completion;
    return context->PassThru.PassThru(&context->PassThru, command.Nsid, &packet, nullptr);
  }
};

// Page-aligned host memory for transfers.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t bytes) : size(bytes), data((uint8_t *)aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)) {
    memset(data, 0xA5, (bytes + 4095) / 4096 * 4096);
  }
  ~AlignedBuffer() { free(data); }
  size_t size;
  uint8_t *data;
};
