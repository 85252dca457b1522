// Controller initialisation against the simulated controller.
#include "TestBench.h"

namespace {

// Drives controller bring-up through TestBench against the simulated controller: the PCI
// attributes, the admin and I/O queue registers, the first admin commands and their ids, and how
// bring-up refuses or bounds capabilities it cannot use, slow or stuck ready and disable states,
// and failed commands. Each test builds its own bench from a SimConfig, calls Init, then inspects
// what the simulator recorded: register writes, commands, doorbells, pool allocations and the
// simulated clock. Shutdown tests call NvmeControllerShutdown only after Init, and most tests end
// with ExpectNothingHeld.
TEST(NvmeController, InitialisesRegistersAndQueues) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  SimulatedController &sim = bench.sim;
  EXPECT_EQ(sim.attributes & EFI_PCI_DEVICE_ENABLE, EFI_PCI_DEVICE_ENABLE);
  EXPECT_EQ(sim.attributes & 0x8000, 0u) << "only I/O, memory and bus master are enabled";
  EXPECT_NE(sim.pci_command & (1u << 10), 0u) << "interrupts disabled";
  // AQA holds zero-based sizes, so 3 in each half gives four-entry admin submission and completion
  // queues.
  EXPECT_EQ(sim.aqa, 0x00030003u);
  // Queue memory is laid out in 4 KiB pages from QueueBus: admin SQ first, admin CQ at +4096, I/O
  // SQ at +2 x 4096, I/O CQ at +3 x 4096.
  EXPECT_EQ(sim.asq, bench.context->QueueBus);
  EXPECT_EQ(sim.acq, bench.context->QueueBus + 4096);
  // Traced: EN in bit 0 is 1, IOSQES 6 in bits 19:16 (2^6 = 64 bytes) and IOCQES 4 in bits 23:20
  // (2^4 = 16 bytes) give 0x00460001.
  EXPECT_EQ(sim.cc, 0x00460001u) << "enable, 64-byte SQ and 16-byte CQ entries, all else 0";
  ASSERT_TRUE(sim.cq[1].exists);
  ASSERT_TRUE(sim.sq[1].exists);
  EXPECT_EQ(sim.cq[1].base, bench.context->QueueBus + 3 * 4096);
  EXPECT_EQ(sim.sq[1].base, bench.context->QueueBus + 2 * 4096);
  EXPECT_EQ(sim.cq[1].size, 4u);
  EXPECT_EQ(sim.sq[1].size, 4u);
  EXPECT_EQ(sim.cq[1].flags, 1u) << "contiguous, no interrupts";
  // Create I/O SQ's CDW11 names completion queue 1 in its high 16 bits and sets physically
  // contiguous in bit 0.
  EXPECT_EQ(sim.sq[1].flags, 0x00010001u);
  ASSERT_EQ(sim.commands.size(), 3u);
  EXPECT_EQ(sim.commands[0].opcode, NVME_ADMIN_CREATE_IO_CQ);
  EXPECT_EQ(sim.commands[1].opcode, NVME_ADMIN_CREATE_IO_SQ);
  EXPECT_EQ(sim.commands[2].opcode, NVME_ADMIN_IDENTIFY);
  EXPECT_EQ(sim.commands[2].cdw10, 1u);
  // Create CQ, create SQ and identify take ids 0, 1 and 2 in that order.
  for (size_t i = 0; i < sim.commands.size(); i++) EXPECT_EQ(sim.commands[i].cid, i) << "admin counter from 0";
  ASSERT_NE(bench.context->IdentifyController, nullptr);
  EXPECT_EQ(memcmp(bench.context->IdentifyController + 4, "SIM0001 ", 8), 0);
  EXPECT_EQ(sim.stray_doorbells, 0);
  EXPECT_EQ(sim.dma_errors, 0);
  bench.ExpectNothingHeld();
}

TEST(NvmeController, CommandSetMustBeNvmOnly) {
  struct Case {
    uint8_t css;
    EFI_STATUS expected;
  };
  // Four bits from bit 37 must read 0001b; QEMU's 0xC1 passes.
  for (const Case &c : {Case{0x01, EFI_SUCCESS}, Case{0xC1, EFI_SUCCESS}, Case{0x00, EFI_UNSUPPORTED},
                        Case{0x03, EFI_UNSUPPORTED}, Case{0x40, EFI_UNSUPPORTED}}) {
    SimConfig config;
    // Only the low four bits count: 0xC1 reads 0001b and passes, 0x03 reads 0011b and 0x40 reads
    // 0000b, both refused.
    config.css = c.css;
    TestBench bench(config);
    EXPECT_EQ(bench.Init(), c.expected) << "CSS 0x" << std::hex << int(c.css);
  }
}

TEST(NvmeController, RefusesPagesLargerThan4KiB) {
  SimConfig config;
  // MPSMIN 1 means a smallest page of 2^(12 + 1) = 8 KiB, which the driver cannot use.
  config.mpsmin = 1;
  TestBench bench(config);
  EXPECT_EQ(bench.Init(), EFI_UNSUPPORTED);
}

// CAP.TO bounds both waits: TO x 500 polls of 1 ms, TO 0 counted as 1.
TEST(NvmeController, ReadyWaitIsBoundedByCapTimeout) {
  struct Case {
    uint8_t to;
    uint64_t bound_ms;
  };
  // TO 30 gives 30 x 500 = 15000 ms; TO 0 and TO 1 both give 500 ms. The upper check allows 2 ms
  // for the last poll's granularity.
  for (const Case &c : {Case{0, 500}, Case{1, 500}, Case{4, 2000}, Case{30, 15000}}) {
    SimConfig config;
    config.cap_to = c.to;
    config.never_ready = true;
    TestBench bench(config);
    uint64_t start = bench.firmware.NowUs();
    EXPECT_EQ(bench.Init(), EFI_DEVICE_ERROR) << "TO " << int(c.to);
    uint64_t waited_ms = (bench.firmware.NowUs() - start) / 1000;
    EXPECT_GE(waited_ms, c.bound_ms) << "TO " << int(c.to);
    EXPECT_LE(waited_ms, c.bound_ms + 2) << "TO " << int(c.to);
  }
}

TEST(NvmeController, ReadyJustInsideTheBoundSucceeds) {
  SimConfig config;
  config.cap_to = 2;
  // TO 2 allows 1000 ms; ready comes at 999 ms, just before the bound, so Init must not give up
  // early.
  config.ready_delay_us = 999 * 1000;
  TestBench bench(config);
  EXPECT_EQ(bench.Init(), EFI_SUCCESS);
}

TEST(NvmeController, ControllerThatNeverStopsIsADeviceError) {
  SimConfig config;
  config.starts_enabled = true;
  config.never_disables = true;
  config.cap_to = 1;
  TestBench bench(config);
  EXPECT_EQ(bench.Init(), EFI_DEVICE_ERROR);
  // The disable is never seen to take effect, so bring-up stops before any admin command is sent.
  EXPECT_EQ(bench.sim.commands.size(), 0u);
}

TEST(NvmeController, RunningControllerIsDisabledFirst) {
  SimConfig config;
  config.starts_enabled = true;
  TestBench bench(config);
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  // The first write to CC clears enable; only then are the queues set.
  auto &writes = bench.sim.register_writes;
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0].first, (uint32_t)NVME_CC_OFFSET);
  EXPECT_EQ(writes[0].second & 1, 0u);
}

// Doorbells sit at 0x1000 + (2 x queue + 0|1) x (4 << DSTRD); the
// simulated controller counts writes anywhere else.
TEST(NvmeController, DoorbellStrideVariants) {
  for (uint8_t dstrd : {0, 1, 2, 5, 15}) {
    SimConfig config;
    config.dstrd = dstrd;
    TestBench bench(config);
    ASSERT_EQ(bench.Init(), EFI_SUCCESS) << "DSTRD " << int(dstrd);
    AlignedBuffer buffer(512);
    Packet read = Packet::Read(1, 5, 1, buffer.data);
    EXPECT_EQ(read.Send(bench.context), EFI_SUCCESS);
    EXPECT_EQ(bench.sim.stray_doorbells, 0) << "DSTRD " << int(dstrd);
    EXPECT_EQ(memcmp(buffer.data, bench.sim.NamespaceData(1).data() + 5 * 512, 512), 0);
  }
}

TEST(NvmeController, IdentifyFailureIsNotFoundAndFreesTheBuffer) {
  TestBench bench;
  bench.sim.fail_command_after = 3;  // create CQ, create SQ, then identify fails
  int64_t pool = bench.firmware.LivePoolAllocations();
  EXPECT_EQ(bench.Init(), EFI_NOT_FOUND);
  EXPECT_EQ(bench.context->IdentifyController, nullptr);
  EXPECT_EQ(bench.firmware.LivePoolAllocations(), pool);
  bench.ExpectNothingHeld();
}

TEST(NvmeController, QueueCreationFailureIsReturned) {
  TestBench bench;
  // Here the first command, create CQ, fails; unlike a failed identify, which gives EFI_NOT_FOUND,
  // this surfaces as EFI_DEVICE_ERROR.
  bench.sim.fail_command_after = 1;
  EXPECT_EQ(bench.Init(), EFI_DEVICE_ERROR);
  EXPECT_EQ(bench.sim.commands.size(), 1u) << "nothing after the failed creation";
  bench.ExpectNothingHeld();
}

TEST(NvmeController, ReinitialisationKeepsOneIdentifyBuffer) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  UINT8 *identify = bench.context->IdentifyController;
  int64_t pool = bench.firmware.LivePoolAllocations();
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  EXPECT_EQ(bench.context->IdentifyController, identify);
  EXPECT_EQ(bench.firmware.LivePoolAllocations(), pool) << "a reset must not leak the identify data";
  // The second Init sends create CQ, create SQ and identify again with ids 0, 1 and 2, so the last
  // id is 2.
  EXPECT_EQ(bench.sim.commands.back().cid, 2u) << "counters restart at 0";
  bench.ExpectNothingHeld();
}

TEST(NvmeController, ReleaseStopsTheController) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  SimulatedController &sim = bench.sim;
  // CC and the PCI attributes are read after this call, so the checks below see the state the
  // release left.
  bench.ExpectNothingHeld();
  EXPECT_EQ(sim.cc & 1, 0u) << "queues are freed only after the controller stopped using them";
  EXPECT_EQ(sim.attributes, 0u) << "PCI attributes restored";
}

// Shutdown: CC.SHN = normal with everything else of CC kept, then CSTS.SHST
// is polled until complete, for RTD3E microseconds (5 s when the
// controller gives 0, at most 60 s).
TEST(NvmeController, ShutdownNoticeAndItsBoundedWait) {
  struct Case {
    const char *name;
    uint32_t rtd3e_us;
    bool never_completes;
    EFI_STATUS expected;
    uint64_t min_ms, max_ms;
  };
  const Case cases[] = {
      {"completes after 2 ms", 0, false, EFI_SUCCESS, 2, 4},
      {"never completes, RTD3E 0", 0, true, EFI_TIMEOUT, 5000, 5002},
      {"never completes, RTD3E 200 ms", 200000, true, EFI_TIMEOUT, 200, 202},
      {"never completes, RTD3E 1000 s", 1000000000, true, EFI_TIMEOUT, 60000, 60002},
  };
  // Each case gets its own bench so that time and register writes are measured from a fresh,
  // running controller.
  for (const Case &c : cases) {
    SimConfig config;
    config.rtd3e_us = c.rtd3e_us;
    config.never_shuts_down = c.never_completes;
    TestBench bench(config);
    ASSERT_EQ(bench.Init(), EFI_SUCCESS) << c.name;
    size_t writes = bench.sim.register_writes.size();
    uint64_t start = bench.firmware.NowUs();
    EXPECT_EQ(NvmeControllerShutdown(bench.context), c.expected) << c.name;
    uint64_t waited_ms = (bench.firmware.NowUs() - start) / 1000;
    EXPECT_GE(waited_ms, c.min_ms) << c.name;
    EXPECT_LE(waited_ms, c.max_ms) << c.name;
    ASSERT_EQ(bench.sim.register_writes.size(), writes + 1) << c.name << ": one write, CC";
    // 0x00464001 is the running CC 0x00460001 with SHN = 01b added in bits 15:14 (0x4000), every
    // other field unchanged.
    EXPECT_EQ(bench.sim.register_writes.back(), std::make_pair((uint32_t)NVME_CC_OFFSET, 0x00464001u)) << c.name;
  }
}

TEST(NvmeController, NothingReachesAControllerThatWasShutDown) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  // The shutdown completes here; after it, neither I/O nor a re-initialisation may touch the
  // controller.
  ASSERT_EQ(NvmeControllerShutdown(bench.context), EFI_SUCCESS);
  size_t commands = bench.sim.commands.size();
  size_t writes = bench.sim.register_writes.size();
  AlignedBuffer buffer(512);
  Packet read = Packet::Read(1, 0, 1, buffer.data);
  EXPECT_EQ(read.Send(bench.context), EFI_DEVICE_ERROR);
  // Init also refuses, so a caller's reset cannot re-enable a controller that was told to shut
  // down.
  EXPECT_EQ(bench.Init(), EFI_DEVICE_ERROR) << "a reset does not bring it back";
  EXPECT_EQ(bench.sim.commands.size(), commands);
  EXPECT_EQ(bench.sim.register_writes.size(), writes) << "no doorbell, no CC write";
  bench.ExpectNothingHeld();
}

TEST(NvmeController, ShutdownOfAStoppedControllerSendsNoNotice) {
  SimConfig config;
  config.never_ready = true;
  TestBench bench(config);
  // never_ready leaves the controller not running, so the shutdown below has nothing to notify and
  // returns at once.
  ASSERT_EQ(bench.Init(), EFI_DEVICE_ERROR);
  size_t writes = bench.sim.register_writes.size();
  uint64_t start = bench.firmware.NowUs();
  EXPECT_EQ(NvmeControllerShutdown(bench.context), EFI_SUCCESS);
  EXPECT_EQ(bench.sim.register_writes.size(), writes);
  EXPECT_EQ(bench.firmware.NowUs(), start) << "no wait";
  bench.ExpectNothingHeld();
}

}  // namespace
