// Image entry, Supported, Start and Stop, the namespace children and the
// image's unload, against the simulated controller and a small handle
// database.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DriverFixture.h"

namespace {

// Checks that each of the eight interfaces in the list, the test tag among them, is on the image
// handle. Also checks that the loaded image's Unload is DuxNvmeUnload.
TEST_F(DriverTest, EntryInstallsTheImageInterfaces) {
  for (const EFI_GUID *guid : {&gEfiDriverBindingProtocolGuid, &gEfiComponentNameProtocolGuid,
                               &gEfiComponentName2ProtocolGuid, &gEfiDriverSupportedEfiVersionProtocolGuid,
                               &gEfiDriverDiagnosticsProtocolGuid, &gEfiDriverDiagnostics2ProtocolGuid,
                               &gEfiDriverHealthProtocolGuid, &gDuxDriverTestTagGuid}) {
    EXPECT_TRUE(handles.Has(image, guid));
  }
  EXPECT_EQ(loaded_image.Unload, DuxNvmeUnload);
  uint8_t *tag = nullptr;
  gBS->HandleProtocol(image, &gDuxDriverTestTagGuid, (VOID **)&tag);
  // Only the first 12 bytes of the 48-byte tag are spelled out; the remaining 36 must be zero.
  uint8_t expected[48] = {'G', 'Q', 'V', '_', 'T', 'E', 'S', 'T', 4, 0, 0, 0};
  EXPECT_EQ(memcmp(tag, expected, 48), 0);
  EXPECT_EQ(gDuxSupportedEfiVersion.Length, 8u);
  EXPECT_EQ(gDuxSupportedEfiVersion.FirmwareVersion, 0x0002001Fu);
  EXPECT_EQ(gDuxDriverBinding.Version, 0x10u);
  EXPECT_EQ(gDuxDriverBinding.ImageHandle, image);
}

// Each case starts from the product controller and changes only vendor, device and programming
// interface (class_code[0], where 0x02 is NVM Express). A remaining path is accepted when null, an
// end node, or a namespace node of the expected length and subtype; other nodes are refused.
TEST_F(DriverTest, SupportedChecksClassIdentifierAndRemainingPath) {
  struct Case {
    const char *name;
    uint16_t vendor, device;
    uint8_t interface;
    EFI_DEVICE_PATH_PROTOCOL *remaining;
    EFI_STATUS expected;
  };
  NvmeNode good(1), wrongLength(1, 20), otherSubtype(1, 16, 18);
  // An end-of-entire-path node: type 0x7F, subtype 0xFF, and a length of 4 in little-endian bytes.
  EFI_DEVICE_PATH_PROTOCOL end = {0x7F, 0xFF, {4, 0}};
  const Case cases[] = {
      {"accepted", 0xD0D0, 0x0101, 0x02, nullptr, EFI_SUCCESS},
      {"last table entry", 0xD0D0, 0x0303, 0x02, nullptr, EFI_SUCCESS},
      {"emulator refused in product build", 0x1B36, 0x0010, 0x02, nullptr, EFI_UNSUPPORTED},
      {"unknown device of the vendor", 0xD0D0, 0x0999, 0x02, nullptr, EFI_UNSUPPORTED},
      {"not NVM Express", 0xD0D0, 0x0101, 0x01, nullptr, EFI_UNSUPPORTED},
      {"namespace node", 0xD0D0, 0x0101, 0x02, good.Path(), EFI_SUCCESS},
      {"end node", 0xD0D0, 0x0101, 0x02, &end, EFI_SUCCESS},
      {"node of 20 bytes", 0xD0D0, 0x0101, 0x02, wrongLength.Path(), EFI_UNSUPPORTED},
      {"other messaging node", 0xD0D0, 0x0101, 0x02, otherSubtype.Path(), EFI_UNSUPPORTED},
  };
  for (const Case &c : cases) {
    SimConfig config = ProductController();
    config.vendor_id = c.vendor;
    config.device_id = c.device;
    config.class_code[0] = c.interface;
    AddController(config);
    EXPECT_EQ(Binding()->Supported(Binding(), controller, c.remaining), c.expected) << c.name;
    // Supported must close every PCI I/O open it made, whether it accepts the controller or
    // refuses it.
    EXPECT_EQ(handles.OpensOf(controller, &gEfiPciIoProtocolGuid, ~0u), 0u) << c.name << ": opens closed again";
  }
}

// Start with a null remaining path makes one child per active namespace, and installs the
// controller's own interfaces on the controller handle.
TEST_F(DriverTest, StartPublishesAndStopReleasesEverything) {
  AddController();
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(handles.Has(controller, &gDuxManagedControllerGuid));
  EXPECT_TRUE(handles.Has(controller, &gDuxPassThruAliasGuid));
  EXPECT_TRUE(handles.Has(controller, &gEfiNvmExpressPassThruProtocolGuid));
  EXPECT_TRUE(handles.Has(controller, &gDuxVendorInfoProtocolGuid));
  EXPECT_TRUE(handles.Has(controller, &gEfiHiiConfigAccessProtocolGuid));
  EXPECT_EQ(gManagedControllerCount, 1u);
  EXPECT_EQ(Binding()->Supported(Binding(), controller, nullptr), EFI_SUCCESS) << "already ours";

  std::vector<EFI_HANDLE> children = Children();
  ASSERT_EQ(children.size(), 3u) << "namespaces 1, 2 and 4; 3 is inactive";
  EFI_BLOCK_IO_PROTOCOL *ns2 = ChildBlockIo(2);
  ASSERT_NE(ns2, nullptr);
  EXPECT_EQ(ns2->Media->BlockSize, 4096u);
  // LastBlock is an index, so 511 means 512 blocks of 4096 bytes.
  EXPECT_EQ(ns2->Media->LastBlock, 511u);

  // Stop runs in two passes: first with the children, to destroy them, then with none, to release
  // the controller. ExpectReleased then checks that nothing remains.
  ASSERT_EQ(Binding()->Stop(Binding(), controller, children.size(), children.data()), EFI_SUCCESS);
  EXPECT_TRUE(Children().empty());
  ASSERT_EQ(Binding()->Stop(Binding(), controller, 0, nullptr), EFI_SUCCESS);
  ExpectReleased();
}

// Stop tells the controller before it disables it and frees its queues;
// ExitBootServices tells it without touching memory or events, then
// disables it and cuts its bus mastering, and nothing reaches it
// afterwards.
TEST_F(DriverTest, StopAndExitBootServicesShutTheControllerDown) {
  AddController();
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  // Clears the earlier writes so that only those made during the disconnect are inspected.
  sim->register_writes.clear();
  ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
  std::vector<uint32_t> ccWrites;
  for (const auto &w : sim->register_writes) {
    if (w.first == NVME_CC_OFFSET) ccWrites.push_back(w.second);
  }
  // The two values differ only in bit 0, the enable bit. The first write carries the shutdown
  // notice with the controller still enabled, and the second disables it.
  EXPECT_EQ(ccWrites, (std::vector<uint32_t>{0x00464001u, 0x00464000u})) << "shutdown notice, then disable";
  ExpectReleased();

  // Starts again on the same controller so the ExitBootServices path runs against a freshly
  // started one.
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  EFI_BLOCK_IO_PROTOCOL *blockIo = ChildBlockIo(1);
  ASSERT_NE(blockIo, nullptr);
  firmware.SignalExitBootServices();
  EXPECT_EQ(sim->cc, 0x00464000u) << "shutdown notice, then disabled";
  EXPECT_FALSE(sim->BusMaster());
  EXPECT_EQ(firmware.forbidden_calls_at_exit, 0) << "no pool or event calls at ExitBootServices";
  size_t commands = sim->commands.size();
  std::vector<uint8_t> storage(512 + 8);
  // Rounds the address up to a multiple of 8, which the 8 spare bytes make room for: an address
  // ending in 0x1003 becomes 0x1008.
  uint8_t *buffer = (uint8_t *)(((uintptr_t)storage.data() + 7) & ~(uintptr_t)7);
  EXPECT_EQ(blockIo->ReadBlocks(blockIo, blockIo->Media->MediaId, 0, 512, buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(blockIo->Reset(blockIo, FALSE), EFI_DEVICE_ERROR);
  // Both calls must fail without a command: after ExitBootServices nothing reaches the controller.
  EXPECT_EQ(sim->commands.size(), commands);
  ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
  ExpectReleased();
}

// Each Start with a namespace node adds at most that namespace's child. Per-controller state is
// made only once: the form and the managed count stay at one.
TEST_F(DriverTest, SecondStartAddsOnlyTheRequestedNamespace) {
  AddController();
  NvmeNode ns2(2), ns4(4), ns3(3);
  ASSERT_EQ(Binding()->Start(Binding(), controller, ns2.Path()), EFI_SUCCESS);
  ASSERT_EQ(Children().size(), 1u);
  ASSERT_EQ(Binding()->Start(Binding(), controller, ns4.Path()), EFI_SUCCESS);
  EXPECT_EQ(Children().size(), 2u);
  ASSERT_EQ(Binding()->Start(Binding(), controller, ns4.Path()), EFI_SUCCESS);
  EXPECT_EQ(Children().size(), 2u) << "same path: no second device";
  ASSERT_EQ(Binding()->Start(Binding(), controller, ns3.Path()), EFI_SUCCESS);
  EXPECT_EQ(Children().size(), 2u) << "inactive namespace: no device";
  EXPECT_EQ(handles.CountWith(&gEfiHiiConfigAccessProtocolGuid), 1u) << "one form per controller";
  EXPECT_EQ(gManagedControllerCount, 1u);
  ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
  ExpectReleased();
}

// Each fault lambda touches the configuration, the live controller, or the handle database. It
// runs once before AddController, against the configuration and a throwaway probe, and once after,
// against the added controller. That way both configuration faults and run-time faults take
// effect.
TEST_F(DriverTest, FailedStartUnwindsEverything) {
  struct Case {
    const char *name;
    void (*fault)(SimConfig &, SimulatedController &, FakeHandles &);
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"queue pages unavailable", [](SimConfig &, SimulatedController &s, FakeHandles &) { s.fail_allocate_buffer_after = 1; },
       EFI_OUT_OF_RESOURCES},
      {"queue pages map short", [](SimConfig &, SimulatedController &s, FakeHandles &) { s.map_limit = 8192; },
       EFI_OUT_OF_RESOURCES},
      {"controller never ready", [](SimConfig &c, SimulatedController &, FakeHandles &) { c.never_ready = true; },
       EFI_DEVICE_ERROR},
      {"identify fails", [](SimConfig &, SimulatedController &s, FakeHandles &) { s.fail_command_after = 3; },
       EFI_NOT_FOUND},
      {"command sets", [](SimConfig &c, SimulatedController &, FakeHandles &) { c.css = 0x02; }, EFI_UNSUPPORTED},
      {"installation fails",
       [](SimConfig &, SimulatedController &, FakeHandles &h) { h.fail_install_of = &gEfiNvmExpressPassThruProtocolGuid; },
       EFI_OUT_OF_RESOURCES},
  };
  for (const Case &c : cases) {
    SimConfig config = ProductController();
    SimulatedController probe(firmware, config);
    c.fault(config, probe, handles);  // configuration faults
    AddController(config);
    c.fault(config, *sim, handles);   // run-time faults
    EXPECT_EQ(Binding()->Start(Binding(), controller, nullptr), c.expected) << c.name;
    // Every failing Start must leave no open, interface or buffer behind.
    ExpectReleased();
    // Cleared so the installation fault of one case cannot carry into the next.
    handles.fail_install_of = nullptr;
  }
}

TEST_F(DriverTest, ThirtyThirdControllerIsRefused) {
  CONTROLLER_CONTEXT others[DUX_MAX_CONTROLLERS];
  // Fills every slot with handles counting up from 0x100, so the real controller's Start finds no
  // room.
  for (UINTN i = 0; i < DUX_MAX_CONTROLLERS; i++) AddManagedController((EFI_HANDLE)(0x100 + i), &others[i]);
  AddController();
  EXPECT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_OUT_OF_RESOURCES)
      << "refused, and not reported as success";
  // The refused Start must close the PCI I/O it opened and install nothing on the controller.
  EXPECT_EQ(handles.OpensOf(controller, &gEfiPciIoProtocolGuid, ~0u), 0u);
  EXPECT_FALSE(handles.Has(controller, &gDuxManagedControllerGuid));
}

TEST_F(DriverTest, StopKeepsTheControllerWhileItsPassThruIsInUse) {
  AddController();
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  VOID *passThru = nullptr;
  EFI_HANDLE otherDriver = (EFI_HANDLE)0x77;
  // Another driver handle opens the pass-thru BY_DRIVER, so the controller now has a consumer.
  ASSERT_EQ(gBS->OpenProtocol(controller, &gEfiNvmExpressPassThruProtocolGuid, &passThru, otherDriver, controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  std::vector<EFI_HANDLE> children = Children();
  ASSERT_EQ(Binding()->Stop(Binding(), controller, children.size(), children.data()), EFI_SUCCESS);
  // The children go, but stopping the controller itself fails while the pass-thru is open by
  // another driver.
  EXPECT_TRUE(EFI_ERROR(Binding()->Stop(Binding(), controller, 0, nullptr)));
  // Still whole: the pass-thru answers.
  auto *p = (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *)passThru;
  // 0xFFFFFFFF asks GetNextNamespace for the first namespace.
  UINT32 id = 0xFFFFFFFF;
  EXPECT_EQ(p->GetNextNamespace(p, &id), EFI_SUCCESS);
  gBS->CloseProtocol(controller, &gEfiNvmExpressPassThruProtocolGuid, otherDriver, controller);
  // Once the other driver has closed the pass-thru, the same Stop succeeds and everything is
  // released.
  ASSERT_EQ(Binding()->Stop(Binding(), controller, 0, nullptr), EFI_SUCCESS);
  ExpectReleased();
}

TEST_F(DriverTest, AbsurdIdentifyValuesDoNotStallOrCrash) {
  SimConfig config = ProductController();
  // nn claims 0xFFFFFFFF namespaces, so the walk has to stop at DUX_MAX_NAMESPACE_WALK. Of the
  // listed namespaces only 5 passes the checks and becomes a child.
  config.nn = 0xFFFFFFFF;
  config.mdts = 0;
  config.namespaces = {
      SimNamespace{1, 1024, 9, 0, 7},          // format index beyond the table
      SimNamespace{2, 2, 17},                  // 128 KiB blocks
      SimNamespace{3, 1024, 9, 0, 0, 0},       // capacity 0
      SimNamespace{4, 1024, 9, 0, 0, ~0ull, 8},        // 8 bytes of metadata in a separate buffer
      SimNamespace{6, 1024, 9, 0, 0, ~0ull, 8, true},  // ... interleaved with the data
      SimNamespace{5, 8192, 9},                // the only usable one
  };
  AddController(config);
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  size_t identifies = 0;
  for (const SimCommand &c : sim->commands) identifies += c.opcode == NVME_ADMIN_IDENTIFY ? 1 : 0;
  // The bound allows two Identify commands for each namespace the walk visits, plus one more.
  EXPECT_LE(identifies, 2u * DUX_MAX_NAMESPACE_WALK + 1) << "the namespace walk is bounded";
  std::vector<EFI_HANDLE> children = Children();
  ASSERT_EQ(children.size(), 1u);
  EFI_BLOCK_IO_PROTOCOL *blockIo = ChildBlockIo(5);
  ASSERT_NE(blockIo, nullptr);

  // MDTS 0: 4096 blocks of 512 bytes go as four commands of 1024, on the
  // queue together as far as it has room (three slots here).
  std::vector<uint8_t> buffer(4096 * 512 + 8);
  uint8_t *aligned = (uint8_t *)(((uintptr_t)buffer.data() + 7) & ~(uintptr_t)7);
  size_t before = sim->commands.size();
  // Completions are held back and released as time moves, so several reads sit on the queue
  // together; max_held records the peak.
  sim->hold_io_completions = true;
  sim->post_held_as_time_moves = true;
  ASSERT_EQ(blockIo->ReadBlocks(blockIo, 0, 0, 4096 * 512, aligned), EFI_SUCCESS);
  EXPECT_EQ(sim->max_held, 3u);
  EXPECT_EQ(sim->protocol_errors, 0);
  ASSERT_EQ(sim->commands.size(), before + 4);
  for (size_t i = 0; i < 4; i++) {
    // cdw10 carries the starting LBA and cdw12 the zero-based block count. Command i starts at i *
    // 1024 (0, 1024, 2048, 3072), and 1023 means 1024 blocks. Four times 1024 blocks of 512 bytes
    // is the 2 MiB requested.
    EXPECT_EQ(sim->commands[before + i].cdw10, i * 1024);
    EXPECT_EQ(sim->commands[before + i].cdw12, 1023u);
  }
  EXPECT_EQ(memcmp(aligned, sim->NamespaceData(5).data(), 4096 * 512), 0);
  // The driver raised the TPL no higher than TPL_CALLBACK and was back at TPL_APPLICATION
  // afterwards.
  EXPECT_EQ(firmware.HighestTplSeen(), TPL_CALLBACK);
  EXPECT_EQ(firmware.CurrentTpl(), TPL_APPLICATION);
  ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
  ExpectReleased();
}

// The cases pin which check wins when several fail, for read and write alike. The order is: the
// this pointer, the media id, a null buffer, size 0 (success, no command), size not a multiple of
// 512, the LBA range, then alignment. At LBA 4095, 1024 bytes would run into block 4096. At ~0 -
// 1, 16 blocks wrap past 2^64.
TEST_F(DriverTest, BlockIoArgumentOrder) {
  AddController();
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  EFI_BLOCK_IO_PROTOCOL *b = ChildBlockIo(1);
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> storage(8192 + 8);
  uint8_t *buffer = (uint8_t *)(((uintptr_t)storage.data() + 7) & ~(uintptr_t)7);
  size_t commands = sim->commands.size();
  struct Case {
    const char *name;
    EFI_BLOCK_IO_PROTOCOL *self;
    UINT32 media;
    EFI_LBA lba;
    UINTN size;
    void *buffer;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"null this", nullptr, 0, 0, 512, buffer, EFI_INVALID_PARAMETER},
      {"media id before buffer", b, 1, 0, 512, nullptr, EFI_MEDIA_CHANGED},
      {"buffer before size", b, 0, 0, 0, nullptr, EFI_INVALID_PARAMETER},
      {"size 0", b, 0, 0, 0, buffer, EFI_SUCCESS},
      {"size 1000", b, 0, 0, 1000, buffer, EFI_BAD_BUFFER_SIZE},
      {"size before range", b, 0, 5000, 1000, buffer, EFI_BAD_BUFFER_SIZE},
      {"beyond last block", b, 0, 4095, 1024, buffer, EFI_INVALID_PARAMETER},
      {"lba wraps around", b, 0, ~0ull - 1, 8192, buffer, EFI_INVALID_PARAMETER},
      {"range before alignment", b, 0, 4096, 512, buffer + 2, EFI_INVALID_PARAMETER},
      {"misaligned", b, 0, 0, 512, buffer + 2, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(b->ReadBlocks(c.self, c.media, c.lba, c.size, c.buffer), c.expected) << "read: " << c.name;
    EXPECT_EQ(b->WriteBlocks(c.self, c.media, c.lba, c.size, c.buffer), c.expected) << "write: " << c.name;
  }
  EXPECT_EQ(sim->commands.size(), commands) << "no command for refused or empty requests";
  EXPECT_EQ(b->FlushBlocks(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(b->Reset(nullptr, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(b->FlushBlocks(b), EFI_SUCCESS);
  EXPECT_EQ(sim->commands.back().opcode, NVME_IO_FLUSH);
  EXPECT_EQ(sim->commands.back().nsid, 1u);

  // A write lands where a read finds it.
  for (size_t i = 0; i < 4096; i++) buffer[i] = (uint8_t)(i * 5 + 1);
  ASSERT_EQ(b->WriteBlocks(b, 0, 100, 4096, buffer), EFI_SUCCESS);
  EXPECT_EQ(memcmp(sim->NamespaceData(1).data() + 100 * 512, buffer, 4096), 0);
  // The next command completes with status 0x80, and the read must report that failure as
  // EFI_DEVICE_ERROR.
  sim->fail_next_status = 0x80;
  EXPECT_EQ(b->ReadBlocks(b, 0, 0, 512, buffer), EFI_DEVICE_ERROR) << "the command's failure is returned";
  ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
  ExpectReleased();
}

// The controller is brought up again after a Reset or a command time-out;
// while Identify fails there, reads are device errors (the identify data
// the reads and the names use stay whole), and they work once it passes.
TEST_F(DriverTest, FailedReidentifyFailsReadsUntilTheControllerComesBack) {
  struct Case {
    const char *name;
    EFI_STATUS (*trigger)(EFI_BLOCK_IO_PROTOCOL *, SimulatedController &, uint8_t *);
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"reset", [](EFI_BLOCK_IO_PROTOCOL *b, SimulatedController &, uint8_t *) { return b->Reset(b, FALSE); },
       EFI_DEVICE_ERROR},
      {"time-out",
       [](EFI_BLOCK_IO_PROTOCOL *b, SimulatedController &s, uint8_t *buffer) {
         s.drop_completions = 1;
         return b->ReadBlocks(b, 0, 0, 512, buffer);
       },
       EFI_TIMEOUT},
  };
  for (const Case &c : cases) {
    AddController();
    ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
    EFI_BLOCK_IO_PROTOCOL *b = ChildBlockIo(1);
    ASSERT_NE(b, nullptr);
    std::vector<uint8_t> buffer(512);
    // From here Identify Controller fails, so bringing the controller up after the trigger fails
    // too.
    sim->fail_identify_controller = true;
    EXPECT_EQ(c.trigger(b, *sim, buffer.data()), c.expected) << c.name;
    // Two reads in a row show that the controller stays down rather than coming back after one
    // attempt.
    EXPECT_EQ(b->ReadBlocks(b, 0, 7, 512, buffer.data()), EFI_DEVICE_ERROR) << c.name;
    EXPECT_EQ(b->ReadBlocks(b, 0, 7, 512, buffer.data()), EFI_DEVICE_ERROR) << c.name << ": still down";
    CHAR16 *name = nullptr;
    // The name still comes from the identify data kept since Start.
    EXPECT_EQ(gDuxComponentName2.GetControllerName(&gDuxComponentName2, controller, nullptr, (CHAR8 *)"en", &name),
              EFI_SUCCESS) << c.name;
    sim->fail_identify_controller = false;
    // Once Identify passes again, the next read brings the controller back and returns block 7.
    ASSERT_EQ(b->ReadBlocks(b, 0, 7, 512, buffer.data()), EFI_SUCCESS) << c.name << ": back";
    EXPECT_EQ(memcmp(buffer.data(), sim->NamespaceData(1).data() + 7 * 512, 512), 0) << c.name;
    ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
    ExpectReleased();
  }
}

// A read of four commands that are on the queue together ends with the
// first failure, and the controller goes on (or comes back) afterwards.
TEST_F(DriverTest, MultiCommandReadEndsWithItsFirstFailure) {
  struct Case {
    const char *name;
    void (*fault)(SimulatedController &);
    EFI_STATUS expected;
    size_t commands;  // read commands sent
  };
  const Case cases[] = {
      {"second command fails", [](SimulatedController &s) { s.fail_command_after = 2; }, EFI_DEVICE_ERROR, 3},
      {"first never completes", [](SimulatedController &s) { s.drop_completions = 1; }, EFI_TIMEOUT, 3},
  };
  for (const Case &c : cases) {
    AddController();
    ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
    EFI_BLOCK_IO_PROTOCOL *b = ChildBlockIo(1);
    ASSERT_NE(b, nullptr);
    std::vector<uint8_t> buffer(4096 * 512);
    size_t before = sim->commands.size();
    c.fault(*sim);
    EXPECT_EQ(b->ReadBlocks(b, 0, 0, buffer.size(), buffer.data()), c.expected) << c.name;
    EXPECT_EQ(sim->commands.size() - before, c.commands) << c.name << ": nothing sent after the failure";
    // The same read right afterwards must succeed in full with the right data.
    ASSERT_EQ(b->ReadBlocks(b, 0, 0, buffer.size(), buffer.data()), EFI_SUCCESS) << c.name;
    EXPECT_EQ(memcmp(buffer.data(), sim->NamespaceData(1).data(), buffer.size()), 0) << c.name;
    EXPECT_EQ(sim->protocol_errors, 0) << c.name;
    ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
    ExpectReleased();
  }
}

// Bit 0 of oacs advertises Security Send and Receive, so each namespace child also gets the
// Storage Security Command interface.
TEST_F(DriverTest, StorageSecurityWhenTheControllerHasIt) {
  SimConfig config = ProductController();
  config.oacs = 1;
  AddController(config);
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  std::vector<EFI_HANDLE> children = Children();
  ASSERT_EQ(children.size(), 3u);
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *s = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(children[0], &gEfiStorageSecurityCommandProtocolGuid, (VOID **)&s), EFI_SUCCESS);

  std::vector<uint8_t> storage(512 + 8);
  uint8_t *payload = (uint8_t *)(((uintptr_t)storage.data() + 7) & ~(uintptr_t)7);
  UINTN transferred = 99;
  // The timeout is in 100 ns units, so 10000000 is one second.
  ASSERT_EQ(s->ReceiveData(s, 0, 10000000, 0x01, 0x1234, 512, payload, &transferred), EFI_SUCCESS);
  EXPECT_EQ(transferred, 512u);
  const SimCommand &receive = sim->commands.back();
  EXPECT_EQ(receive.opcode, NVME_ADMIN_SECURITY_RECEIVE);
  EXPECT_EQ(receive.queue, 0);
  EXPECT_EQ(receive.nsid, 0u);
  EXPECT_EQ(receive.cid, 0);
  // Protocol 0x01 << 24 gives 0x01000000. 0x1234 swapped to 0x3412 and shifted << 8 gives
  // 0x00341200. Together: 0x01341200.
  EXPECT_EQ(receive.cdw10, 0x01341200u) << "protocol in bits 24-31, specific data byte-swapped in 8-23";
  EXPECT_EQ(receive.cdw11, 512u);
  ASSERT_EQ(s->SendData(s, 0, 10000000, 0x02, 0x0001, 0, nullptr), EFI_SUCCESS) << "no payload passes the checks";
  EXPECT_EQ(sim->commands.back().opcode, NVME_ADMIN_SECURITY_SEND);
  // Protocol 0x02 << 24 plus 0x0001 swapped to 0x0100 << 8 gives 0x02000000 + 0x00010000 =
  // 0x02010000.
  EXPECT_EQ(sim->commands.back().cdw10, 0x02010000u);

  size_t commands = sim->commands.size();
  // Each refused call fails its check before any command is sent: a receive size of 0, a null
  // payload, a null transfer size, media id 3, and a nonzero send size with no payload.
  EXPECT_EQ(s->ReceiveData(s, 0, 0, 1, 0, 0, payload, &transferred), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s->ReceiveData(s, 0, 0, 1, 0, 512, nullptr, &transferred), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s->ReceiveData(s, 0, 0, 1, 0, 512, payload, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s->ReceiveData(s, 3, 0, 1, 0, 512, payload, &transferred), EFI_MEDIA_CHANGED);
  EXPECT_EQ(s->SendData(s, 0, 0, 1, 0, 512, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s->SendData(s, 3, 0, 1, 0, 512, payload), EFI_MEDIA_CHANGED);
  EXPECT_EQ(sim->commands.size(), commands);
  sim->fail_next_status = 0x06;
  transferred = 99;
  EXPECT_EQ(s->ReceiveData(s, 0, 10000000, 1, 0, 512, payload, &transferred), EFI_DEVICE_ERROR);
  // On failure the transfer size goes from 99 back to 0.
  EXPECT_EQ(transferred, 0u);

  ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
  ExpectReleased();
}

TEST_F(DriverTest, StorageSecurityFailureRollsTheChildBack) {
  SimConfig config = ProductController();
  config.oacs = 1;
  AddController(config);
  handles.fail_install_of = &gEfiStorageSecurityCommandProtocolGuid;
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  // Start still succeeds even though the Storage Security install failed. The failed namespace's
  // child is removed with its Block I/O, and the other two remain.
  EXPECT_EQ(Children().size(), 2u) << "the first namespace was discarded";
  EXPECT_EQ(handles.CountWith(&gEfiBlockIoProtocolGuid), 2u) << "and its interfaces removed";
  ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
  ExpectReleased();
}

TEST_F(DriverTest, NamesDiskInfoAndHealthOfAStartedController) {
  AddController();
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  EFI_HANDLE child = nullptr;
  for (EFI_HANDLE c : Children()) {
    EFI_BLOCK_IO_PROTOCOL *b = nullptr;
    gBS->HandleProtocol(c, &gEfiBlockIoProtocolGuid, (VOID **)&b);
    // Picks the child whose Block I/O is the one ChildBlockIo gives for namespace 1.
    if (b != nullptr && b == ChildBlockIo(1)) child = c;
  }
  ASSERT_NE(child, nullptr);
  CHAR16 *name = nullptr;
  ASSERT_EQ(gDuxComponentName2.GetControllerName(&gDuxComponentName2, controller, child, (CHAR8 *)"en-US", &name),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"SIM0001-Simulated NVMe-44556677") << "low 32 bits of the EUI-64, upper case";
  // Component Name takes the ISO 639-2 code "eng". Without a child handle it names the controller
  // by its model alone.
  ASSERT_EQ(gDuxComponentName.GetControllerName(&gDuxComponentName, controller, nullptr, (CHAR8 *)"eng", &name),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Simulated NVMe");
  // Component Name answers handles that are none as invalid parameters,
  // Component Name 2 a controller it does not manage as unsupported.
  EXPECT_EQ(gDuxComponentName.GetControllerName(&gDuxComponentName, (EFI_HANDLE)0x55, nullptr, (CHAR8 *)"eng", &name),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gDuxComponentName.GetControllerName(&gDuxComponentName, controller, (EFI_HANDLE)0x55, (CHAR8 *)"eng", &name),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gDuxComponentName.GetControllerName(&gDuxComponentName, image, nullptr, (CHAR8 *)"eng", &name),
            EFI_UNSUPPORTED) << "a valid handle we do not manage";
  EXPECT_EQ(gDuxComponentName2.GetControllerName(&gDuxComponentName2, (EFI_HANDLE)0x55, nullptr, (CHAR8 *)"en", &name),
            EFI_UNSUPPORTED);
  EXPECT_EQ(gDuxComponentName.GetControllerName(&gDuxComponentName, controller, nullptr, nullptr, &name),
            EFI_INVALID_PARAMETER);

  EFI_DISK_INFO_PROTOCOL *info = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(child, &gEfiDiskInfoProtocolGuid, (VOID **)&info), EFI_SUCCESS);
  std::vector<uint8_t> data(4096);
  UINT32 size = 512;
  // Sizing takes two steps: 512 bytes is too small, the size is set to the 4096 needed, and the
  // same call then succeeds.
  EXPECT_EQ(info->Identify(info, data.data(), &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(info->Identify(info, data.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(ReadLe64(data.data()), 4096u);
  EXPECT_EQ(info->Identify(info, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(info->Identify(info, data.data(), nullptr), EFI_INVALID_PARAMETER);

  EFI_GUID *errorType = nullptr;
  UINTN bufferSize = 0;
  CHAR16 *buffer = nullptr;
  // Diagnostics 2 succeeds for the namespace child. Diagnostics without a child is unsupported,
  // and a handle that is none is an invalid parameter.
  EXPECT_EQ(DuxRunDiagnostics(&gDuxDriverDiagnostics2, controller, child, EfiDriverDiagnosticTypeStandard,
                              (CHAR8 *)"en", &errorType, &bufferSize, &buffer),
            EFI_SUCCESS);
  EXPECT_EQ(DuxRunDiagnostics(&gDuxDriverDiagnostics, controller, nullptr, EfiDriverDiagnosticTypeStandard,
                              (CHAR8 *)"en", &errorType, &bufferSize, &buffer),
            EFI_UNSUPPORTED);
  EXPECT_EQ(DuxRunDiagnostics(&gDuxDriverDiagnostics, (EFI_HANDLE)0x55, nullptr, EfiDriverDiagnosticTypeStandard,
                              (CHAR8 *)"eng", &errorType, &bufferSize, &buffer),
            EFI_INVALID_PARAMETER);

  EFI_DRIVER_HEALTH_STATUS health;
  // The health report needs only the status; both message pointers may be null.
  EXPECT_EQ(DuxGetHealthStatus(&gDuxDriverHealth, controller, nullptr, &health, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(health, EfiDriverHealthStatusHealthy);
  ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
  ExpectReleased();
}

TEST_F(DriverTest, UnloadDisconnectsEveryControllerFirst) {
  AddController();
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  SimulatedController second(firmware, ProductController());
  // The second controller has the same device path bytes but its own simulation. Unload must stop
  // both before removing the image interfaces, and no buffer of either may stay live.
  EFI_HANDLE other = handles.Create({{&gEfiDevicePathProtocolGuid, (void *)kControllerPath},
                                     {&gEfiPciIoProtocolGuid, second.PciIo()}});
  ASSERT_EQ(Binding()->Start(Binding(), other, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gManagedControllerCount, 2u);
  ASSERT_EQ(loaded_image.Unload(image), EFI_SUCCESS);
  EXPECT_EQ(gManagedControllerCount, 0u);
  EXPECT_FALSE(handles.Has(other, &gDuxManagedControllerGuid));
  EXPECT_FALSE(handles.Has(controller, &gDuxManagedControllerGuid));
  for (const EFI_GUID *guid : {&gEfiDriverBindingProtocolGuid, &gEfiComponentNameProtocolGuid,
                               &gEfiComponentName2ProtocolGuid, &gEfiDriverHealthProtocolGuid,
                               &gDuxDriverTestTagGuid}) {
    EXPECT_FALSE(handles.Has(image, guid));
  }
  EXPECT_EQ(second.LiveBuffers(), 0);
  EXPECT_EQ(sim->LiveBuffers(), 0);
}

}  // namespace

namespace {

// Configuration routing stand-in: records what the driver hands it.
struct RecordingRouting {
  // BlockToConfig is a captureless lambda so it converts to the protocol's function pointer. That
  // is why what it records lives in static members, which each constructor resets.
  EFI_HII_CONFIG_ROUTING_PROTOCOL protocol{};
  static inline std::u16string last_request;
  static inline UINTN last_block_size = 0;
  static inline int calls = 0;
  static inline long fail_at = -1;  // >= 0: the conversion fails at this place of the request

  RecordingRouting() {
    protocol.BlockToConfig = [](const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *request, const UINT8 *,
                                UINTN size, CHAR16 **config, CHAR16 **progress) EFIAPI -> EFI_STATUS {
      calls++;
      last_request = request != nullptr ? std::u16string(request) : u"<null>";
      last_block_size = size;
      if (fail_at >= 0) {
        *progress = (CHAR16 *)request + fail_at;
        return EFI_INVALID_PARAMETER;
      }
      *config = (CHAR16 *)AllocateCopyPool(2, u"");
      *progress = (CHAR16 *)request;
      return EFI_SUCCESS;
    };
    last_request.clear();
    last_block_size = 0;
    calls = 0;
    fail_at = -1;
  }
};

// Two lowercase hex digits per byte in memory order; the bytes {0x3A, 0x01} give "3a01".
std::u16string Hex(const void *bytes, size_t length) {
  std::u16string out;
  for (size_t i = 0; i < length; i++) {
    uint8_t b = ((const uint8_t *)bytes)[i];
    out += u"0123456789abcdef"[b >> 4];
    out += u"0123456789abcdef"[b & 15];
  }
  return out;
}

// Builds "GUID=", the 16 GUID bytes in hex, then "&NAME=" with each character as four hex digits,
// high byte first: 'G' (0x0047) becomes "0047".
std::u16string Header(const char16_t *name) {
  std::u16string out = u"GUID=" + Hex(&gDuxFormSetGuid, 16) + u"&NAME=";
  for (const char16_t *c = name; *c != 0; c++) {
    uint8_t be[2] = {(uint8_t)(*c >> 8), (uint8_t)*c};
    out += Hex(be, 2);
  }
  return out;
}

TEST_F(DriverTest, ExtractConfigRequests) {
  AddController();
  RecordingRouting routing;
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(controller, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&access), EFI_SUCCESS);
  CHAR16 *progress = nullptr, *results = nullptr;
  const std::u16string path = u"&PATH=" + Hex(kControllerPath, sizeof(kControllerPath));
  // WIDTH 0x146 is 326, the same size the test expects BlockToConfig to receive as the block
  // length.
  const std::u16string width = u"&OFFSET=0&WIDTH=0000000000000146";

  // Without the routing protocol nothing can be built.
  std::u16string request = Header(u"GqvData") + path;
  // Before any routing interface exists, the request fails and Progress stays at its start.
  EXPECT_EQ(access->ExtractConfig(access, request.c_str(), &progress, &results), EFI_NOT_FOUND);
  EXPECT_EQ(progress, request.c_str());

  EFI_HANDLE routingHandle = handles.Create({{&gEfiHiiConfigRoutingProtocolGuid, &routing.protocol}});
  ASSERT_NE(routingHandle, nullptr);

  struct Case {
    const char *name;
    std::u16string request;
    EFI_STATUS expected;
    std::u16string handed_on;  // empty: BlockToConfig not called
  };
  // 200000 characters check that a long request is neither cut nor refused.
  std::u16string longTail(200000, u'a');
  const Case cases[] = {
      {"header and path: whole block", request, EFI_SUCCESS, request + width},
      {"upper-case hex matches", [&] {
         std::u16string r = request;
         // Subtracting 32 turns 'a'-'f' into 'A'-'F'. The handed-on copy is only required to exist
         // ("*"), not to match.
         for (auto &c : r) c = (c >= u'a' && c <= u'f') ? (char16_t)(c - 32) : c;
         return r;
       }(), EFI_SUCCESS, u"*"},
      {"explicit offset passes as is", request + u"&OFFSET=2&WIDTH=4", EFI_SUCCESS, request + u"&OFFSET=2&WIDTH=4"},
      {"other name", Header(u"OtherData") + path, EFI_NOT_FOUND, u""},
      {"longer name", Header(u"GqvDataX") + path, EFI_NOT_FOUND, u""},
      {"no path", Header(u"GqvData"), EFI_INVALID_PARAMETER, u""},
      {"truncated header", Header(u"GqvData").substr(0, 20), EFI_NOT_FOUND, u""},
      {"empty", u"", EFI_NOT_FOUND, u""},
      {"very long path", request + longTail, EFI_SUCCESS, request + longTail + width},
  };
  for (const Case &c : cases) {
    RecordingRouting::calls = 0;
    progress = nullptr;
    results = nullptr;
    EFI_STATUS status = access->ExtractConfig(access, c.request.c_str(), &progress, &results);
    EXPECT_EQ(status, c.expected) << c.name;
    if (c.handed_on.empty()) {
      EXPECT_EQ(RecordingRouting::calls, 0) << c.name;
      EXPECT_EQ(progress, c.request.c_str()) << c.name;
    } else {
      EXPECT_EQ(RecordingRouting::calls, 1) << c.name;
      if (c.handed_on != u"*") EXPECT_TRUE(RecordingRouting::last_request == c.handed_on) << c.name;
      EXPECT_EQ(RecordingRouting::last_block_size, 326u) << c.name;
    }
    // When the driver appended OFFSET and WIDTH, Progress must point to the end of the caller's
    // string, not into the driver's copy.
    if (c.handed_on.size() > c.request.size()) EXPECT_EQ(progress, c.request.c_str() + c.request.size()) << c.name;
    FreePool(results);
  }

  // A null request asks for everything: the driver names itself.
  EXPECT_EQ(access->ExtractConfig(access, nullptr, &progress, &results), EFI_SUCCESS);
  EXPECT_TRUE(RecordingRouting::last_request == request + width);
  FreePool(results);

  EXPECT_EQ(access->ExtractConfig(nullptr, request.c_str(), &progress, &results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(access->ExtractConfig(access, request.c_str(), nullptr, &results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(access->ExtractConfig(access, request.c_str(), &progress, nullptr), EFI_INVALID_PARAMETER);

  // RouteConfig accepts its own header and moves Progress to the end. Another name is not found,
  // and Progress stays at the start.
  EXPECT_EQ(access->RouteConfig(access, request.c_str(), &progress), EFI_SUCCESS);
  EXPECT_EQ(progress, request.c_str() + request.size());
  std::u16string other = Header(u"Other") + path;
  EXPECT_EQ(access->RouteConfig(access, other.c_str(), &progress), EFI_NOT_FOUND);
  EXPECT_EQ(progress, other.c_str());
  // Malformed configurations are refused without reading past their end.
  const std::pair<std::u16string, EFI_STATUS> routes[] = {
      {u"", EFI_NOT_FOUND},
      {Header(u"GqvData").substr(0, 20), EFI_NOT_FOUND},
      {Header(u"GqvData").substr(0, Header(u"GqvData").size() - 1), EFI_NOT_FOUND},
      {Header(u"GqvDat") + u"&PATH=", EFI_NOT_FOUND},
      {Header(u"GqvData"), EFI_SUCCESS},
      {request + longTail, EFI_SUCCESS},
  };
  // A refused configuration leaves Progress at its start, and an accepted one moves it to its end.
  // RouteConfig accepts the bare header without PATH, which ExtractConfig refused as an invalid
  // parameter.
  for (const auto &[text, expected] : routes) {
    progress = nullptr;
    EXPECT_EQ(access->RouteConfig(access, text.c_str(), &progress), expected) << text.size() << " characters";
    EXPECT_EQ(progress, text.c_str() + (expected == EFI_SUCCESS ? text.size() : 0));
  }
  EXPECT_EQ(access->RouteConfig(access, nullptr, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(access->RouteConfig(access, request.c_str(), nullptr), EFI_INVALID_PARAMETER);
  // Callback is unsupported for every action.
  EXPECT_EQ(access->Callback(access, 0, 0, 0, nullptr, nullptr), EFI_UNSUPPORTED);

  gBS->UninstallProtocolInterface(routingHandle, &gEfiHiiConfigRoutingProtocolGuid, &routing.protocol);
  ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
  ExpectReleased();
}

}  // namespace

namespace {

// HII database and string protocol stand-ins: keep the registered list,
// serve the title template from it, record the strings set.
struct FakeHii {
  EFI_HII_DATABASE_PROTOCOL database{};
  EFI_HII_STRING_PROTOCOL strings{};
  // Every database and string call checks its handle against this value and answers EFI_NOT_FOUND
  // for any other.
  static inline const EFI_HII_HANDLE kHandle = (EFI_HII_HANDLE)0x4848;
  static inline std::vector<uint8_t> list;
  static inline EFI_HANDLE owner = nullptr;
  static inline int removed = 0;
  static inline bool refuse = false;
  static inline std::map<UINT16, std::u16string> set;
  static inline std::vector<std::string> languages;

  // String Id of the first (en-US) string package of the list.
  static std::u16string Registered(UINT16 id) {
    // The list header is 20 bytes and the first string package header 52, so string blocks start
    // at 72. Ids count from 1 over consecutive UCS-2 blocks, and the walk stops at the first other
    // block, so ids after a skip come back empty.
    if (list.size() < 20 + 52) return u"";
    size_t at = 20 + 52;
    for (UINT16 current = 1; at < list.size() && list[at] == 0x14; current++) {
      std::u16string text;
      for (at++; ReadLe16(&list[at]) != 0; at += 2) text.push_back(ReadLe16(&list[at]));
      at += 2;
      if (current == id) return text;
    }
    return u"";
  }

  FakeHii() {
    list.clear();
    owner = nullptr;
    removed = 0;
    refuse = false;
    set.clear();
    languages.clear();
    database.NewPackageList = [](const EFI_HII_DATABASE_PROTOCOL *, const EFI_HII_PACKAGE_LIST_HEADER *packages,
                                 EFI_HANDLE driverHandle, EFI_HII_HANDLE *handle) EFIAPI -> EFI_STATUS {
      if (refuse) return EFI_OUT_OF_RESOURCES;
      const uint8_t *bytes = (const uint8_t *)packages;
      // Copies as many bytes as the length field at offset 16 of the list header gives.
      list.assign(bytes, bytes + ReadLe32(bytes + 16));
      owner = driverHandle;
      *handle = kHandle;
      return EFI_SUCCESS;
    };
    database.RemovePackageList = [](const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE handle) EFIAPI -> EFI_STATUS {
      if (handle != kHandle) return EFI_NOT_FOUND;
      removed++;
      return EFI_SUCCESS;
    };
    strings.GetString = [](const EFI_HII_STRING_PROTOCOL *, const CHAR8 *, EFI_HII_HANDLE handle, EFI_STRING_ID id,
                           CHAR16 *text, UINTN *size, EFI_FONT_INFO **) EFIAPI -> EFI_STATUS {
      if (handle != kHandle) return EFI_NOT_FOUND;
      std::u16string value = Registered(id);
      // The byte count includes the terminator, so "ABC" needs 8. A shorter buffer gets that count
      // back with EFI_BUFFER_TOO_SMALL.
      UINTN bytes = (value.size() + 1) * sizeof(CHAR16);
      if (*size < bytes) {
        *size = bytes;
        return EFI_BUFFER_TOO_SMALL;
      }
      memcpy(text, value.c_str(), bytes);
      return EFI_SUCCESS;
    };
    strings.SetString = [](const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE handle, EFI_STRING_ID id,
                           const CHAR8 *language, const CHAR16 *text, const EFI_FONT_INFO *) EFIAPI -> EFI_STATUS {
      if (handle != kHandle) return EFI_NOT_FOUND;
      // Keeps the last text per id and every language any call used.
      set[id] = text;
      languages.push_back(language);
      return EFI_SUCCESS;
    };
  }
};

// A failed conversion leaves Progress at the place of the caller's request
// that failed, also when the driver handed on a completed copy of it.
TEST_F(DriverTest, ExtractConfigProgressPointsAtTheFailure) {
  AddController();
  RecordingRouting routing;
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  handles.Create({{&gEfiHiiConfigRoutingProtocolGuid, &routing.protocol}});
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(controller, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&access), EFI_SUCCESS);
  const std::u16string request = Header(u"GqvData") + u"&PATH=" + Hex(kControllerPath, sizeof(kControllerPath));
  const std::u16string explicitWidth = request + u"&OFFSET=0&WIDTH=FFFF";
  struct Case {
    const char *name;
    const std::u16string &request;
    long fail_at;
    size_t progress;
  };
  const Case cases[] = {
      {"in the caller's part of the copy", request, 12, 12},
      {"in the appended offset and width", request, (long)request.size() + 3, request.size()},
      {"request handed on as it is", explicitWidth, (long)explicitWidth.size() - 4, explicitWidth.size() - 4},
  };
  // fail_at counts characters into the string BlockToConfig receives. 12 lies in the caller's part
  // and maps to 12. Three characters into the appended OFFSET and WIDTH maps to the end of the
  // caller's request. A request that already has a width is handed on unchanged, so the position
  // is exact.
  for (const Case &c : cases) {
    RecordingRouting::fail_at = c.fail_at;
    CHAR16 *progress = nullptr, *results = nullptr;
    EXPECT_EQ(access->ExtractConfig(access, c.request.c_str(), &progress, &results), EFI_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(progress, c.request.c_str() + c.progress) << c.name;
  }
  ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
}

TEST_F(DriverTest, DriveFormOfAStartedController) {
  FakeHii hii;
  handles.Create({{&gEfiHiiDatabaseProtocolGuid, &hii.database}, {&gEfiHiiStringProtocolGuid, &hii.strings}});
  struct Case {
    const char *name;
    void (*shape)(SimConfig &);
    std::map<UINT16, std::u16string> expected;  // besides the fixed ones below
  };
  const Case cases[] = {
      {"256 bytes of configuration space, no PCI Express capability, no capacity",
       [](SimConfig &) {},
       {{10, u"N/A"}, {12, u"N/A"}, {28, u"N/A"}}},
      {"extended configuration space, x4 Gen3",
       [](SimConfig &c) {
         c.extended_config = true;
         c.link_capabilities = 0x00000043;
         c.total_capacity = 512110190592ull;
       },
       {{10, u"x4"}, {12, u"Gen3"}, {28, u"512.11GB"}}},
  };
  // Each Start registers the package list for the controller handle and fills the run-time ids
  // through SetString in en-US; Stop must remove the list.
  for (const Case &c : cases) {
    SimConfig config = ProductController();
    config.subsystem_vendor_id = 0x1AF4;
    config.subsystem_id = 0x0042;
    config.firmware = "ABCD";
    c.shape(config);
    AddController(config);
    FakeHii::set.clear();
    FakeHii::languages.clear();
    ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS) << c.name;
    EXPECT_EQ(FakeHii::owner, controller) << c.name << ": registered for the controller handle";
    EXPECT_EQ(memcmp(FakeHii::list.data(), &gDuxFormSetGuid, 16), 0) << c.name;
    std::map<UINT16, std::u16string> expected = {
        {4, u"DUVRIN NVMe SSD 3A-00-1"}, {6, u"SIM0001"}, {7, u"Simulated NVMe"}, {14, u"D0D0h"},
        {16, u"0101h"}, {20, u"1AF4h"}, {18, u"0042h"}, {22, u"NVMe"}, {24, u"ABCD.00.00"}, {26, u"4"}};
    // insert keeps existing keys, and the case ids 10, 12 and 28 differ from the fixed ones, so
    // nothing is overwritten.
    expected.insert(c.expected.begin(), c.expected.end());
    EXPECT_TRUE(FakeHii::set == expected) << c.name;
    // Lists each unexpected string separately so a failure names its id and text.
    for (const auto &[id, text] : FakeHii::set) {
      EXPECT_TRUE(expected.count(id) && expected[id] == text)
          << c.name << ": string " << id << " is '" << std::string(text.begin(), text.end()) << "'";
    }
    for (const std::string &language : FakeHii::languages) EXPECT_EQ(language, "en-US") << c.name;

    CONTROLLER_CONTEXT *context = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(controller, &gDuxManagedControllerGuid, (VOID **)&context), EFI_SUCCESS);
    // 0x3A01 = 0x3A * 256 + 0 * 8 + 1, that is bus 0x3A, device 0, function 1: the same numbers as
    // the title "3A-00-1".
    EXPECT_EQ(context->RoutingId, 0x3A01) << c.name << ": bus * 256 + device * 8 + function";
    int removedBefore = FakeHii::removed;
    ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
    EXPECT_EQ(FakeHii::removed, removedBefore + 1) << c.name << ": the package list goes at Stop";
    ExpectReleased();
  }

  // Without an HII handle there is no form, but the controller starts.
  AddController();
  // With NewPackageList refusing, no strings are set, all three namespaces still start, and Stop
  // removes no list.
  FakeHii::refuse = true;
  FakeHii::set.clear();
  ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(FakeHii::set.empty());
  EXPECT_EQ(Children().size(), 3u);
  int removedBefore = FakeHii::removed;
  ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(FakeHii::removed, removedBefore);
  ExpectReleased();
}

}  // namespace
