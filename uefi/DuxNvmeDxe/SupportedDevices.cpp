// The PCI (vendor, device) pairs this driver takes charge of.
//
// Product data: the nine DUVRIN controller identifiers. The values below
// are placeholders under a placeholder vendor ID until the drive maker's
// list is filled in; change only this table.
#include "DuxNvmeDxe.h"

namespace {

struct ACCEPTED_DEVICE {
  UINT16 VendorId;
  UINT16 DeviceId;
};

constexpr UINT16 kDuvrinVendorId = 0xD0D0;  // placeholder

constexpr ACCEPTED_DEVICE kAcceptedDevices[] = {
    {kDuvrinVendorId, 0x0101}, {kDuvrinVendorId, 0x0102}, {kDuvrinVendorId, 0x0103},
    {kDuvrinVendorId, 0x0201}, {kDuvrinVendorId, 0x0202}, {kDuvrinVendorId, 0x0203},
    {kDuvrinVendorId, 0x0301}, {kDuvrinVendorId, 0x0302}, {kDuvrinVendorId, 0x0303},
#ifdef DUX_ACCEPT_EMULATED_CONTROLLER
    // Test builds only: QEMU's emulated NVMe controller.
    {0x1B36, 0x0010},
#endif
};

}  // namespace

BOOLEAN IsAcceptedDevice(UINT16 VendorId, UINT16 DeviceId) {
  for (const ACCEPTED_DEVICE &device : kAcceptedDevices) {
    if (device.VendorId == VendorId && device.DeviceId == DeviceId) return TRUE;
  }
  return FALSE;
}
