// The pass-thru against the simulated controller: PRP construction, time-
// outs, error completions, phase tracking, argument checks and the release
// of every mapping.
#include "TestBench.h"

namespace {

// Eight MiB is 16384 blocks of 2^9 bytes. That is room for the largest case below: 1025 pages read
// from LBA 3 end a little past 4 MiB.
SimConfig BigNamespace() {
  SimConfig config;
  config.namespaces = {SimNamespace{1, 16384, 9}};  // 8 MiB
  return config;
}

// One parameterised read: c.bytes are read from LBA 3 into the buffer at c.offset. Every size is a
// multiple of 512, because the block count is bytes / 512.
struct PrpCase {
  const char *name;
  uint32_t bytes;
  uint32_t offset;          // into the first page of the buffer
  uint64_t expected_prp2;   // 0: none, 1: second page, 2: list
  // Zero when PRP2 is a data page or unused, since the simulator counts list pages only when it
  // walks a list.
  size_t list_pages;        // pages of the list the controller walked
};

// Entries = pages after the first. 511 fit one list page, 512 use its
// last slot, 513 need a chained second page.
const PrpCase kPrpCases[] = {
    {"one_page", 4096, 0, 0, 0},
    {"within_page", 512, 1024, 0, 0},
    {"page_offset_512_spans_two", 4096, 512, 1, 0},
    {"two_pages", 8192, 0, 1, 0},
    {"offset_512_three_pages", 8192, 512, 2, 1},
    {"list_511_entries", 512 * 4096, 0, 2, 1},
    {"list_512_entries", 513 * 4096, 0, 2, 1},
    {"list_513_entries", 514 * 4096, 0, 2, 2},
    {"list_513_entries_offset", 513 * 4096, 512, 2, 2},
    {"list_1022_entries", 1023 * 4096, 0, 2, 2},
    {"list_1023_entries", 1024 * 4096, 0, 2, 2},
    {"list_1024_entries", 1025 * 4096, 0, 2, 3},
};

// The fixture keeps no state of its own; each case builds a fresh TestBench.
class PrpTest : public ::testing::TestWithParam<PrpCase> {};

// Checks the PRP pair the driver wrote, the number of list pages the controller had to walk, the
// data, and that the bytes on either side stay 0xA5, so nothing landed outside the range. Example:
// offset 512 with 8192 bytes leaves 3584 bytes in the first page and 4608 after it, which is two
// more pages, so PRP2 must point at a one-page list.
TEST_P(PrpTest, ReadLandsExactlyInTheBuffer) {
  const PrpCase &c = GetParam();
  TestBench bench(BigNamespace());
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  // One extra page past the end leaves room for the trailing guard byte checked below.
  AlignedBuffer buffer(c.offset + c.bytes + 4096);
  const uint64_t lba = 3;
  Packet read = Packet::Read(1, lba, c.bytes / 512, buffer.data + c.offset);
  ASSERT_EQ(read.Send(bench.context), EFI_SUCCESS);

  const SimCommand &sent = bench.sim.commands.back();
  // The simulated Map gives bus address = host address + kBusOffset, so PRP1 must be the exact
  // start of the data, offset included.
  uint64_t prp1 = (uint64_t)(uintptr_t)(buffer.data + c.offset) + SimulatedController::kBusOffset;
  EXPECT_EQ(sent.prp1, prp1);
  if (c.expected_prp2 == 0) EXPECT_EQ(sent.prp2, 0u);
  // With only a second data page, PRP2 is the page boundary that follows the start of PRP1.
  if (c.expected_prp2 == 1) EXPECT_EQ(sent.prp2, (prp1 + 4096) & ~0xFFFull);
  EXPECT_EQ(sent.prp_list_pages, c.list_pages);
  // The read began at LBA 3 of namespace 1, so the buffer must match the simulator's pattern from
  // byte 3 * 512 onward.
  EXPECT_EQ(memcmp(buffer.data + c.offset, bench.sim.NamespaceData(1).data() + lba * 512, c.bytes), 0);
  if (c.offset != 0) EXPECT_EQ(buffer.data[c.offset - 1], 0xA5);
  EXPECT_EQ(buffer.data[c.offset + c.bytes], 0xA5);
  // dma_errors counts any access outside a live mapping; protocol_errors counts a misaligned list
  // entry or an overfull completion queue. Both must stay zero.
  EXPECT_EQ(bench.sim.dma_errors, 0);
  EXPECT_EQ(bench.sim.protocol_errors, 0);
  bench.ExpectNothingHeld();
}

// Each instance is named after its case's name field, so a failure shows which layout broke.
INSTANTIATE_TEST_SUITE_P(Prp, PrpTest, ::testing::ValuesIn(kPrpCases),
                         [](const ::testing::TestParamInfo<PrpCase> &info) { return std::string(info.param.name); });

// A list page has 512 eight-byte slots, and a page followed by another gives its last slot to the
// link. So k pages hold 511 * k + 1 entries: 512 in one, 1023 in two, 1534 in three, and one entry
// more needs another page.
TEST(PrpListPages, CountFollowsTheChainingRule) {
  struct Case {
    UINTN entries, pages;
  };
  for (const Case &c : {Case{1, 1}, Case{510, 1}, Case{511, 1}, Case{512, 1}, Case{513, 2}, Case{1021, 2},
                        Case{1022, 2}, Case{1023, 2}, Case{1024, 3}, Case{1533, 3}, Case{1534, 3}, Case{1535, 4}}) {
    EXPECT_EQ(PrpListPageCount(c.entries), c.pages) << c.entries << " entries";
  }
}

// The simulator drops this read's completion, so the call must wait out its 2 s timeout on the
// fake clock, to within 1 ms, and then return EFI_TIMEOUT.
TEST(PassThru, CompletionThatNeverComesTimesOut) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  NVME_QUEUE &io = bench.context->Queues[NVME_IO_QUEUE_ID];
  UINT16 tail = io.SubmissionTail, head = io.CompletionHead;
  bench.sim.drop_completions = 1;
  AlignedBuffer buffer(4096);
  Packet read = Packet::Read(1, 0, 8, buffer.data);
  read.packet.CommandTimeout = 20000000;  // 2 s
  // Pre-filled with 0x77 so the DW3 check below can tell an entry copied back by the driver from
  // the caller's own bytes.
  memset(&read.completion, 0x77, sizeof(read.completion));
  uint64_t start = bench.firmware.NowUs();
  EXPECT_EQ(read.Send(bench.context), EFI_TIMEOUT);
  uint64_t waited = bench.firmware.NowUs() - start;
  EXPECT_GE(waited, 2000000u);
  EXPECT_LE(waited, 2000000u + 1000);
  // The expected indexes assume an I/O queue of four entries. Both indexes move on by one even
  // though nothing completed.
  EXPECT_EQ(io.SubmissionTail, (tail + 1) % 4) << "indexes advanced";
  EXPECT_EQ(io.CompletionHead, (head + 1) % 4);
  EXPECT_EQ(read.completion.DW3 >> 17, 0u) << "the (empty) completion entry is copied back";
  // CC bit 0 clear means the controller was disabled after the timeout.
  EXPECT_EQ(bench.sim.cc & 1, 0u) << "stopped: the lost command cannot land later";
  bench.ExpectNothingHeld();
}

// A timeout leaves the controller disabled, and the next pass-thru call must bring it back up
// before its own command. Ten reads of different LBAs then show the queue works.
TEST(PassThru, NextCommandAfterATimeOutBringsTheControllerBackUp) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  bench.sim.drop_completions = 1;
  AlignedBuffer buffer(4096);
  Packet lost = Packet::Read(1, 0, 8, buffer.data);
  lost.packet.CommandTimeout = 1000000;
  ASSERT_EQ(lost.Send(bench.context), EFI_TIMEOUT);
  for (uint64_t lba = 0; lba < 10; lba++) {
    Packet read = Packet::Read(1, lba, 1, buffer.data);
    ASSERT_EQ(read.Send(bench.context), EFI_SUCCESS) << "read " << lba;
    EXPECT_EQ(memcmp(buffer.data, bench.sim.NamespaceData(1).data() + lba * 512, 512), 0);
  }
  EXPECT_EQ(bench.sim.cc & 1, 1u);
  bench.ExpectNothingHeld();
}

TEST(PassThru, ControllerThatWillNotComeBackIsADeviceError) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  bench.sim.drop_completions = 1;
  AlignedBuffer buffer(512);
  Packet lost = Packet::Read(1, 0, 1, buffer.data);
  lost.packet.CommandTimeout = 1000000;
  ASSERT_EQ(lost.Send(bench.context), EFI_TIMEOUT);
  // The countdown hands the failure status to the very next command the controller executes, which
  // is part of the recovery. The read therefore fails, and the read after it recovers.
  bench.sim.fail_command_after = 1;  // re-creating the I/O queues fails
  Packet next = Packet::Read(1, 0, 1, buffer.data);
  EXPECT_EQ(next.Send(bench.context), EFI_DEVICE_ERROR);
  Packet again = Packet::Read(1, 0, 1, buffer.data);
  EXPECT_EQ(again.Send(bench.context), EFI_SUCCESS) << "tried again on the following command";
  bench.ExpectNothingHeld();
}

// Each status is SC in bits 7:0 with SCT from bit 8, and the simulator places it just above the
// phase bit. DW3 bits 27:17 therefore give it back; for example, 0x281 is SCT 2, SC 0x81.
TEST(PassThru, ErrorCompletionIsDeviceErrorWithTheEntryCopied) {
  struct Case {
    uint16_t status;  // SC | SCT << 8
  };
  for (const Case &c : {Case{0x02}, Case{0x80}, Case{0x100}, Case{0x281}, Case{0x700}}) {
    // A fresh bench per case, so one status cannot leave state behind for the next.
    TestBench bench;
    ASSERT_EQ(bench.Init(), EFI_SUCCESS);
    bench.sim.fail_next_status = c.status;
    AlignedBuffer buffer(512);
    Packet read = Packet::Read(1, 0, 1, buffer.data);
    EXPECT_EQ(read.Send(bench.context), EFI_DEVICE_ERROR) << std::hex << c.status;
    // The 0x7FF mask keeps the 8 SC bits and 3 SCT bits and drops the bits above them.
    EXPECT_EQ((read.completion.DW3 >> 17) & 0x7FF, c.status);
    // The queue goes on working.
    Packet again = Packet::Read(1, 1, 1, buffer.data);
    EXPECT_EQ(again.Send(bench.context), EFI_SUCCESS);
  }
}

// Interleaves I/O reads with admin Identify commands so both queues wrap many times and their
// phase tags must be followed on every wrap. stray_doorbells shows that no doorbell write hit a
// bad index or value.
TEST(PassThru, PhaseTracksManyWrapArounds) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  AlignedBuffer buffer(4096);
  for (uint32_t i = 0; i < 1001; i++) {
    Packet read = Packet::Read(1, i % 2000, 1, buffer.data);
    ASSERT_EQ(read.Send(bench.context), EFI_SUCCESS) << "I/O command " << i;
    ASSERT_EQ(memcmp(buffer.data, bench.sim.NamespaceData(1).data() + (i % 2000) * 512, 512), 0);
    Packet identify(NVME_ADMIN_IDENTIFY, 0, NVME_ADMIN_QUEUE, buffer.data, 4096);
    identify.command.Flags = CDW10_VALID;
    // CNS 1 in CDW10 asks for the 4096-byte controller structure.
    identify.command.Cdw10 = 1;
    ASSERT_EQ(identify.Send(bench.context), EFI_SUCCESS) << "admin command " << i;
  }
  // 1001 I/O commands: 250 full wraps and one more entry.
  EXPECT_EQ(bench.context->Queues[1].CompletionHead, 1);
  // Each full wrap flips the phase, so the expected value is the parity of the 250 wraps.
  EXPECT_EQ(bench.context->Queues[1].Phase, 250 % 2);
  EXPECT_EQ(bench.sim.stray_doorbells, 0);
  bench.ExpectNothingHeld();
}

// Only the CDWs whose flag is set may reach the controller, and CDW2 and CDW3 stay zero even when
// flagged. CDW10, 12 and 14 hold values but are not flagged, so they must be zero on the wire.
TEST(PassThru, CommandFieldsAreCopiedAsFlagged) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  Packet flush(NVME_IO_FLUSH, 1, NVME_IO_QUEUE, nullptr, 0);
  // The caller's command identifier, 0x1ABC, sits in Cdw0 above the opcode.
  flush.command.Cdw0 = NVME_IO_FLUSH | (0x1ABCu << NVME_CID_SHIFT) | (0x2u << 8);
  flush.command.Cdw2 = 0x22;
  flush.command.Cdw3 = 0x33;
  flush.command.Cdw10 = 10;
  flush.command.Cdw11 = 11;
  flush.command.Cdw12 = 12;
  flush.command.Cdw13 = 13;
  flush.command.Cdw14 = 14;
  flush.command.Cdw15 = 15;
  flush.command.Flags = CDW2_VALID | CDW3_VALID | CDW11_VALID | CDW13_VALID | CDW15_VALID;
  ASSERT_EQ(flush.Send(bench.context), EFI_SUCCESS);
  const SimCommand &sent = bench.sim.commands.back();
  // Commands in flight on the I/O queue need distinct identifiers: each
  // goes out under its slot's, and the caller's comes back.
  EXPECT_EQ(sent.cid, 0);
  // The low 16 bits of DW3 are the command identifier; the caller must see its own 0x1ABC again,
  // not the slot number sent to the controller.
  EXPECT_EQ(flush.completion.DW3 & 0xFFFF, 0x1ABCu);
  EXPECT_EQ(sent.cdw2, 0u) << "CDW2 and CDW3 are never copied";
  EXPECT_EQ(sent.cdw3, 0u);
  EXPECT_EQ(sent.cdw10, 0u);
  EXPECT_EQ(sent.cdw11, 11u);
  EXPECT_EQ(sent.cdw12, 0u);
  EXPECT_EQ(sent.cdw13, 13u);
  EXPECT_EQ(sent.cdw14, 0u);
  EXPECT_EQ(sent.cdw15, 15u);
}

// Each case spoils one field of a valid one-block read and calls PassThru directly. Every call
// must return EFI_INVALID_PARAMETER, the simulator must see no command, and the I/O submission
// tail must still be 0.
TEST(PassThru, BadArgumentsNeverReachTheController) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  size_t commands = bench.sim.commands.size();
  AlignedBuffer buffer(8192);
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *passThru = &bench.context->PassThru;

  struct Case {
    const char *name;
    void (*spoil)(Packet &, uint8_t *);
    UINT32 nsid;
  };
  const Case cases[] = {
      {"null command", [](Packet &p, uint8_t *) { p.packet.NvmeCmd = nullptr; }, 1},
      {"null completion", [](Packet &p, uint8_t *) { p.packet.NvmeCompletion = nullptr; }, 1},
      {"queue type 2", [](Packet &p, uint8_t *) { p.packet.QueueType = 2; }, 1},
      {"misaligned buffer", [](Packet &p, uint8_t *b) { p.packet.TransferBuffer = b + 2; }, 1},
      {"misaligned metadata",
       [](Packet &p, uint8_t *b) {
         p.packet.MetadataBuffer = b + 4097;
         p.packet.MetadataLength = 8;
       },
       1},
      {"length without buffer", [](Packet &p, uint8_t *) { p.packet.TransferBuffer = nullptr; }, 1},
      {"metadata length without buffer", [](Packet &p, uint8_t *) { p.packet.MetadataLength = 16; }, 1},
      {"namespace mismatch", [](Packet &, uint8_t *) {}, 2},
  };
  for (const Case &c : cases) {
    Packet read = Packet::Read(1, 0, 1, buffer.data);
    c.spoil(read, buffer.data);
    // The NamespaceId argument comes from the case; in the last case it is 2, while the packet was
    // built for namespace 1.
    EXPECT_EQ(passThru->PassThru(passThru, c.nsid, &read.packet, nullptr), EFI_INVALID_PARAMETER) << c.name;
  }
  // A null packet, and then a null This, are rejected the same way.
  EXPECT_EQ(passThru->PassThru(passThru, 1, nullptr, nullptr), EFI_INVALID_PARAMETER);
  Packet read = Packet::Read(1, 0, 1, buffer.data);
  EXPECT_EQ(passThru->PassThru(nullptr, 1, &read.packet, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bench.sim.commands.size(), commands);
  EXPECT_EQ(bench.context->Queues[1].SubmissionTail, 0);
  bench.ExpectNothingHeld();
}

// Each fault makes setup fail part way: Map refuses, Map grants only 2048 of 4096 bytes, or
// allocating list pages fails. The read must return EFI_OUT_OF_RESOURCES without sending a
// command, and ExpectNothingHeld then checks that nothing taken before the failure was kept.
TEST(PassThru, MappingFailuresReleaseWhatWasTaken) {
  struct Case {
    const char *name;
    void (*fault)(SimulatedController &);
    uint32_t bytes;
  };
  // 3 MiB is 768 pages, or 767 list entries; that is more than 512 and at most 1023, so two list
  // pages.
  const Case cases[] = {
      {"map fails", [](SimulatedController &s) { s.fail_map = true; }, 4096},
      {"map short", [](SimulatedController &s) { s.map_limit = 2048; }, 4096},
      // Lists of more than one page are allocated per command.
      {"list pages unavailable", [](SimulatedController &s) { s.fail_allocate_buffer_after = 1; }, 3 * 1024 * 1024},
  };
  for (const Case &c : cases) {
    TestBench bench(BigNamespace());
    ASSERT_EQ(bench.Init(), EFI_SUCCESS);
    size_t commands = bench.sim.commands.size();
    c.fault(bench.sim);
    AlignedBuffer buffer(c.bytes);
    Packet read = Packet::Read(1, 0, c.bytes / 512, buffer.data);
    EXPECT_EQ(read.Send(bench.context), EFI_OUT_OF_RESOURCES) << c.name;
    EXPECT_EQ(bench.sim.commands.size(), commands) << c.name;
    bench.sim.fail_map = false;
    bench.sim.map_limit = 0;
    bench.ExpectNothingHeld();
  }
}

// fail_set_timer_after = 1 makes the next SetTimer call fail. The read must end with
// EFI_DEVICE_ERROR before any command reaches the controller, and the queue must still take the
// next read.
TEST(PassThru, TimerFailureSubmitsNothing) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  size_t commands = bench.sim.commands.size();
  bench.firmware.fail_set_timer_after = 1;
  AlignedBuffer buffer(512);
  Packet read = Packet::Read(1, 0, 1, buffer.data);
  EXPECT_EQ(read.Send(bench.context), EFI_DEVICE_ERROR);
  EXPECT_EQ(bench.sim.commands.size(), commands);
  EXPECT_EQ(bench.context->Queues[1].SubmissionTail, 0) << "queue still in step";
  Packet again = Packet::Read(1, 0, 1, buffer.data);
  EXPECT_EQ(again.Send(bench.context), EFI_SUCCESS);
  bench.ExpectNothingHeld();
}

// If the timer event cannot be created, Init fails with EFI_OUT_OF_RESOURCES before any admin
// command reaches the controller.
TEST(PassThru, NoTimerNoCommand) {
  TestBench bench;
  bench.firmware.fail_every_create_event = true;
  EXPECT_EQ(bench.Init(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bench.sim.commands.size(), 0u);
  bench.firmware.fail_every_create_event = false;
  bench.ExpectNothingHeld();
}

// 64 KiB is 16 pages, or 15 list entries, so each read needs a one-page list. With slot 0 held,
// the read uses slot 1, which allocates a list page and keeps it. LiveBuffers rises by one and
// stays there when slot 0 is freed and reused with its first page.
TEST(PassThru, EachCommandSlotKeepsItsOwnPrpPage) {
  TestBench bench(BigNamespace());
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  AlignedBuffer buffer(64 * 1024);
  Packet first = Packet::Read(1, 0, 128, buffer.data);
  ASSERT_EQ(first.Send(bench.context), EFI_SUCCESS);
  uint64_t keptList = bench.sim.commands.back().prp2;
  int64_t buffers = bench.sim.LiveBuffers();
  // With the first slot taken (a command in flight) the next command
  // builds its list in the second slot's page, which that slot keeps.
  NVME_COMMAND *busy = NvmeTakeCommand(bench.context, NVME_IO_QUEUE_ID);
  ASSERT_EQ(busy, &bench.context->IoCommands[0]);
  Packet second = Packet::Read(1, 0, 128, buffer.data);
  ASSERT_EQ(second.Send(bench.context), EFI_SUCCESS);
  uint64_t secondList = bench.sim.commands.back().prp2;
  EXPECT_NE(secondList, keptList);
  EXPECT_EQ(bench.sim.LiveBuffers(), buffers + 1);
  EXPECT_EQ(second.completion.DW3 & 0xFFFF, 0u) << "the caller's command identifier comes back";
  EXPECT_EQ(bench.sim.commands.back().cid, 1u) << "on the wire: the slot";
  // Once freed, slot 0 is taken again by the next read, which must reuse the list page kept from
  // the first read.
  NvmeFreeCommand(busy);
  Packet again = Packet::Read(1, 0, 128, buffer.data);
  ASSERT_EQ(again.Send(bench.context), EFI_SUCCESS);
  EXPECT_EQ(bench.sim.commands.back().prp2, keptList);
  EXPECT_EQ(bench.sim.LiveBuffers(), buffers + 1);
  EXPECT_EQ(memcmp(buffer.data, bench.sim.NamespaceData(1).data(), 64 * 1024), 0);
  bench.ExpectNothingHeld();
}

// commands[0] creates the I/O completion queue and commands[1] the submission queue, both sent
// during Init.
TEST(PassThru, QueueCreationCommandsAreNotMapped) {
  TestBench bench;
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  // Start's own creation commands carried the queue pages' bus addresses.
  EXPECT_EQ(bench.sim.commands[0].prp1, bench.context->Queues[1].CompletionBus);
  EXPECT_EQ(bench.sim.commands[1].prp1, bench.context->Queues[1].SubmissionBus);
}

}  // namespace
