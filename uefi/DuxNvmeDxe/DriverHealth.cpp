// Driver health from the drives' SMART / health information logs.
#include "DuxNvmeDxe.h"

// A controller is healthy when its log reads and reports no critical
// warning.
static BOOLEAN ControllerIsHealthy(CONTROLLER_CONTEXT *Context, UINT8 *Log) {
  // The buffer is shared across controllers by DuxGetHealthStatus, so each read starts from zero.
  ZeroMem(Log, NVME_SMART_LOG_SIZE);
  if (EFI_ERROR(NvmeReadSmartLog(Context, Log))) return FALSE;
  // Byte 0 of the log is its critical-warning bitmap, and any set bit counts as unhealthy.
  return Log[0] == 0;
}

EFI_STATUS EFIAPI DuxGetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                     EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_STATUS *HealthStatus,
                                     EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList, EFI_HII_HANDLE *FormHiiHandle) {
  (void)This;
  // The optional outputs are cleared first, so they are null on every return after this check.
  if (HealthStatus == nullptr) return EFI_INVALID_PARAMETER;
  if (MessageList != nullptr) *MessageList = nullptr;
  if (FormHiiHandle != nullptr) *FormHiiHandle = nullptr;

  CONTROLLER_CONTEXT *single = nullptr;
  // A null ControllerHandle asks about every managed controller. A named controller must be in the
  // table, and child handles get no status.
  if (ControllerHandle != nullptr) {
    if (ChildHandle != nullptr) return EFI_UNSUPPORTED;
    for (UINT32 i = 0; i < DUX_MAX_CONTROLLERS; i++) {
      // The scan does not stop early, so the context of the last matching slot is used.
      if (gManagedControllers[i].Controller == ControllerHandle) single = gManagedControllers[i].Context;
    }
    if (single == nullptr) return EFI_UNSUPPORTED;
  }

  UINT8 *log = (UINT8 *)AllocatePool(NVME_SMART_LOG_SIZE);
  if (log == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_DRIVER_HEALTH_STATUS health = EfiDriverHealthStatusHealthy;
  if (single != nullptr) {
    if (!ControllerIsHealthy(single, log)) health = EfiDriverHealthStatusFailed;
  } else {
    // Reports Failed at the first controller whose read fails or whose log warns, and reads none
    // after it. With no controllers managed, the status stays Healthy.
    for (UINT32 i = 0; i < DUX_MAX_CONTROLLERS; i++) {
      if (gManagedControllers[i].Controller == nullptr) continue;
      if (!ControllerIsHealthy(gManagedControllers[i].Context, log)) {
        health = EfiDriverHealthStatusFailed;
        break;
      }
    }
  }
  FreePool(log);
  *HealthStatus = health;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DuxHealthRepair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                  EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify) {
  (void)This;
  (void)ControllerHandle;
  (void)ChildHandle;
  (void)RepairNotify;
  // Repair is never offered, whatever the handles are.
  return EFI_UNSUPPORTED;
}
