// Namespace helpers of the pass-thru, driver health, vendor information
// and the transfer-size rule, on a context wired to the simulator.
#include "TestBench.h"

namespace {

// Namespace 2 is left out of the list while nn reports 3, so the helpers see an id inside the
// count that has no active namespace behind it.
SimConfig ThreeNamespaceIds() {
  SimConfig config;
  config.nn = 3;
  config.namespaces = {SimNamespace{1, 64, 9}, SimNamespace{3, 64, 12}};  // id 2 inactive
  return config;
}

TEST(Namespaces, GetNextNamespaceWalksEveryIdIncludingInactive) {
  TestBench bench(ThreeNamespaceIds());
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *p = &bench.context->PassThru;
  std::vector<UINT32> seen;
  // The walk starts from this value, and the test shows it yields 1, 2 and 3 in turn, including
  // the inactive 2, before EFI_NOT_FOUND.
  UINT32 id = 0xFFFFFFFF;
  EFI_STATUS status;
  while ((status = p->GetNextNamespace(p, &id)) == EFI_SUCCESS) seen.push_back(id);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(seen, (std::vector<UINT32>{1, 2, 3}));

  // 4 is above the reported count of 3, so it is rejected as a parameter rather than treated as
  // the end of the walk.
  id = 4;
  EXPECT_EQ(p->GetNextNamespace(p, &id), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->GetNextNamespace(p, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->GetNextNamespace(nullptr, &id), EFI_INVALID_PARAMETER);
  bench.ExpectNothingHeld();
}

TEST(Namespaces, GetNextNamespaceReturnsTheIdentifyFailure) {
  TestBench bench(ThreeNamespaceIds());
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *p = &bench.context->PassThru;
  // Only the next simulated command fails; GetNextNamespace must pass the failure on as
  // EFI_DEVICE_ERROR and leave the caller's id as it was.
  bench.sim.fail_next_status = 0x0B;
  UINT32 id = 1;
  EXPECT_EQ(p->GetNextNamespace(p, &id), EFI_DEVICE_ERROR);
  EXPECT_EQ(id, 1u) << "id unchanged on failure";
  bench.ExpectNothingHeld();
}

TEST(Namespaces, DevicePathNodeRoundTrip) {
  TestBench bench(ThreeNamespaceIds());
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *p = &bench.context->PassThru;
  EFI_DEVICE_PATH_PROTOCOL *node = nullptr;
  ASSERT_EQ(p->BuildDevicePath(p, 3, &node), EFI_SUCCESS);
  // The node built for id 3 must equal these 16 bytes exactly; the same bytes are then fed back to
  // GetNamespace, which must recover id 3.
  const uint8_t expected[16] = {3, 23, 16, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(node, expected, 16), 0);
  UINT32 id = 0;
  EXPECT_EQ(p->GetNamespace(p, node, &id), EFI_SUCCESS);
  EXPECT_EQ(id, 3u);
  FreePool(node);

  struct Case {
    const char *name;
    uint8_t bytes[20];
    EFI_STATUS expected;
  };
  // Ids outside 1..nn and lengths other than 16 give EFI_NOT_FOUND, while nodes of another kind
  // give EFI_UNSUPPORTED; every case must leave id untouched.
  const Case cases[] = {
      {"id 0", {3, 23, 16, 0, 0, 0, 0, 0}, EFI_NOT_FOUND},
      {"id above count", {3, 23, 16, 0, 4, 0, 0, 0}, EFI_NOT_FOUND},
      {"length 20", {3, 23, 20, 0, 1, 0, 0, 0}, EFI_NOT_FOUND},
      {"length 4", {3, 23, 4, 0, 1, 0, 0, 0}, EFI_NOT_FOUND},
      {"other messaging node", {3, 18, 16, 0, 1, 0, 0, 0}, EFI_UNSUPPORTED},
      {"hardware node", {1, 1, 6, 0, 0, 0}, EFI_UNSUPPORTED},
  };
  for (const Case &c : cases) {
    // 77 is reset on each pass so the check below proves that this case wrote nothing.
    id = 77;
    EXPECT_EQ(p->GetNamespace(p, (EFI_DEVICE_PATH_PROTOCOL *)c.bytes, &id), c.expected) << c.name;
    EXPECT_EQ(id, 77u) << c.name;
  }
  EXPECT_EQ(p->GetNamespace(p, nullptr, &id), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->GetNamespace(p, (EFI_DEVICE_PATH_PROTOCOL *)expected, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->BuildDevicePath(p, 0, &node), EFI_NOT_FOUND);
  EXPECT_EQ(p->BuildDevicePath(p, 4, &node), EFI_NOT_FOUND);
  EXPECT_EQ(p->BuildDevicePath(p, 1, nullptr), EFI_INVALID_PARAMETER);
  // With the countdown at 1, the very next AllocatePool fails, so BuildDevicePath must report
  // EFI_OUT_OF_RESOURCES for a valid id.
  bench.firmware.fail_allocate_pool_after = 1;
  EXPECT_EQ(p->BuildDevicePath(p, 1, &node), EFI_OUT_OF_RESOURCES);
  bench.ExpectNothingHeld();
}

class HealthTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The managed table is global, so each test empties it here or its slots would carry over into
    // the next test.
    for (auto &slot : gManagedControllers) slot = MANAGED_CONTROLLER_SLOT{nullptr, nullptr};
    gManagedControllerCount = 0;
  }
  EFI_DRIVER_HEALTH_STATUS Query(EFI_HANDLE controller, EFI_STATUS expected = EFI_SUCCESS) {
    // Every output is preset to a non-null or non-default value, so the checks below prove the
    // call itself cleared messages and form.
    EFI_DRIVER_HEALTH_STATUS state = EfiDriverHealthStatusRebootRequired;
    EFI_DRIVER_HEALTH_HII_MESSAGE *messages = (EFI_DRIVER_HEALTH_HII_MESSAGE *)1;
    EFI_HII_HANDLE form = (EFI_HII_HANDLE)1;
    EXPECT_EQ(DuxGetHealthStatus(&gDuxDriverHealth, controller, nullptr, &state, &messages, &form), expected);
    EXPECT_EQ(messages, nullptr);
    EXPECT_EQ(form, nullptr);
    return state;
  }
};

TEST_F(HealthTest, FromTheCriticalWarningByte) {
  SimConfig warned;
  warned.critical_warning = 0x04;
  TestBench good;
  // The second bench shares the first one's FakeFirmware, because a FakeFirmware installs itself
  // in the global gBS and gST and a second instance would replace them.
  TestBench bad(warned, &good.firmware);
  ASSERT_EQ(good.Init(), EFI_SUCCESS);
  ASSERT_EQ(bad.Init(), EFI_SUCCESS);
  EFI_HANDLE goodHandle = (EFI_HANDLE)0x10, badHandle = (EFI_HANDLE)0x20;

  ASSERT_TRUE(AddManagedController(goodHandle, good.context));
  // A null controller asks about every managed controller; the last command the healthy simulator
  // saw must be this log page read.
  EXPECT_EQ(Query(nullptr), EfiDriverHealthStatusHealthy);
  const SimCommand &log = good.sim.commands.back();
  EXPECT_EQ(log.opcode, NVME_ADMIN_GET_LOG_PAGE);
  EXPECT_EQ(log.nsid, 0xFFFFFFFFu);
  EXPECT_EQ(log.cdw10, 0x007F0002u);

  ASSERT_TRUE(AddManagedController(badHandle, bad.context));
  // Once one failed controller joins, the answer for all controllers turns failed even though the
  // other one is healthy.
  EXPECT_EQ(Query(nullptr), EfiDriverHealthStatusFailed);
  EXPECT_EQ(Query(goodHandle), EfiDriverHealthStatusHealthy);
  EXPECT_EQ(Query(badHandle), EfiDriverHealthStatusFailed);
  // A handle that was never added is not managed, so the call answers EFI_UNSUPPORTED.
  Query((EFI_HANDLE)0x30, EFI_UNSUPPORTED);

  // A log that cannot be read counts as failed.
  good.sim.fail_next_status = 0x06;
  EXPECT_EQ(Query(goodHandle), EfiDriverHealthStatusFailed);

  EFI_DRIVER_HEALTH_STATUS state;
  // A non-null child handle is rejected with EFI_UNSUPPORTED, and a null state pointer is rejected
  // with EFI_INVALID_PARAMETER.
  EXPECT_EQ(DuxGetHealthStatus(&gDuxDriverHealth, goodHandle, badHandle, &state, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(DuxGetHealthStatus(&gDuxDriverHealth, nullptr, nullptr, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  good.firmware.fail_allocate_pool_after = 1;
  // The pool failure reaches the caller as EFI_OUT_OF_RESOURCES when every controller is queried.
  EXPECT_EQ(DuxGetHealthStatus(&gDuxDriverHealth, nullptr, nullptr, &state, nullptr, nullptr), EFI_OUT_OF_RESOURCES);
}

TEST_F(HealthTest, ManagedTableHoldsThirtyTwo) {
  FakeFirmware firmware;
  CONTROLLER_CONTEXT contexts[DUX_MAX_CONTROLLERS + 1];
  // This fills every slot; the extra context exists only to be refused at first and then accepted
  // once a slot frees up.
  for (UINTN i = 0; i < DUX_MAX_CONTROLLERS; i++) EXPECT_TRUE(AddManagedController((EFI_HANDLE)(i + 1), &contexts[i]));
  EXPECT_FALSE(AddManagedController((EFI_HANDLE)0x999, &contexts[DUX_MAX_CONTROLLERS]));
  EXPECT_EQ(gManagedControllerCount, DUX_MAX_CONTROLLERS);
  RemoveManagedController(&contexts[5]);
  EXPECT_EQ(gManagedControllerCount, DUX_MAX_CONTROLLERS - 1);
  EXPECT_TRUE(AddManagedController((EFI_HANDLE)0x999, &contexts[DUX_MAX_CONTROLLERS]));
  // Removing by context frees index 5, and the next add takes that first free index instead of
  // appending.
  EXPECT_EQ(gManagedControllers[5].Context, &contexts[DUX_MAX_CONTROLLERS]) << "first free slot";
}

TEST(VendorInfo, GetInfoContract) {
  FakeFirmware firmware;
  VENDOR_INFO_PROTOCOL info;
  InitVendorInfo(&info);
  uint8_t block[112];
  UINT32 kind = 0, version = 0;
  UINT8 flags = 9;
  UINT64 length = 0;
  CHAR16 *text = nullptr;
  UINTN size = 100;
  // 100 bytes is below the 112 needed, so the call fails and writes the required size back.
  EXPECT_EQ(info.GetInfo(&info, &size, block, &kind, &flags, &length, &version, &text), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 112u);
  EXPECT_EQ(info.GetInfo(nullptr, &size, block, &kind, &flags, &length, &version, &text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(info.GetInfo(&info, nullptr, block, &kind, &flags, &length, &version, &text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(info.GetInfo(&info, &size, nullptr, &kind, &flags, &length, &version, &text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(info.GetInfo(&info, &size, block, &kind, &flags, &length, &version, nullptr), EFI_INVALID_PARAMETER);
  // Filling the block with 0xEE first means the all-zero check below proves that GetInfo cleared
  // every byte.
  memset(block, 0xEE, sizeof(block));
  size = 4096;
  ASSERT_EQ(info.GetInfo(&info, &size, block, &kind, &flags, &length, &version, &text), EFI_SUCCESS);
  EXPECT_EQ(size, 112u);
  EXPECT_EQ(kind, 3u);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(length, 112u);
  EXPECT_EQ(version, 0x313u);
  for (uint8_t b : block) EXPECT_EQ(b, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"0313");
  FreePool(text);
  // The text string is the only allocation here; when it fails, the call reports
  // EFI_OUT_OF_RESOURCES.
  firmware.fail_allocate_pool_after = 1;
  EXPECT_EQ(info.GetInfo(&info, &size, block, &kind, &flags, &length, &version, &text), EFI_OUT_OF_RESOURCES);
  for (auto slot : info.Reserved) EXPECT_EQ(slot(&info), EFI_UNSUPPORTED);
  // The freed text and the failed call together must leave no pool allocation behind.
  EXPECT_EQ(firmware.LivePoolAllocations(), 0);
}

TEST(TransferSize, BlocksPerCommand) {
  struct Case {
    uint8_t mpsmin, mdts;
    uint32_t block_size, blocks;
  };
  // Max bytes = (4096 << MPSMIN) << MDTS, divided by the block size; for example, MPSMIN 1 and
  // MDTS 5 give 8192 * 32 = 262144 bytes, which is 512 blocks of 512.
  const Case cases[] = {
      {0, 0, 512, 1024},          // no limit reported
      {0, 0, 4096, 1024},
      {0, 5, 512, 256},           // 128 KiB
      {0, 7, 4096, 128},          // 512 KiB
      {1, 5, 512, 512},           // 8 KiB pages
      {0, 20, 512, 65536},        // the command's 16-bit count is the limit
      {0, 255, 512, 65536},       // absurd MDTS does not overflow
      {0, 1, 65536, 1},           // smaller than one block: still progresses
      {0, 30, 65536, 65535},      // byte count must fit 32 bits
  };
  for (const Case &c : cases) {
    // MPSMIN sits in bits 48 and up of the NVMe CAP register, so the case value is shifted there
    // and every other field stays zero.
    UINT64 cap = (UINT64)c.mpsmin << 48;
    EXPECT_EQ(MaxBlocksPerCommand(cap, c.mdts, c.block_size), c.blocks)
        << "MPSMIN " << int(c.mpsmin) << " MDTS " << int(c.mdts) << " block " << c.block_size;
  }
}

}  // namespace
