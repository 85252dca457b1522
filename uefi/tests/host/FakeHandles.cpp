/*
 * Keeps an in-memory handle database and wires the protocol boot services to it. Wire replaces
 * those slots with static functions that reach the instance through g_handles. Each handle maps to
 * a Handle record that owns a list of Interfaces (GUID and pointer), and each interface keeps the
 * opens recorded by OpenProtocol. Install creates a handle when given a null one, and Uninstall
 * drops the handle when its last interface goes. The recorded opens drive the BY_DRIVER
 * exclusivity checks, CloseProtocol, DisconnectController and the test queries Has, CountWith and
 * OpensOf.
 */
#include "FakeHandles.h"

#include <cstring>

#include "UefiLayer/BaseMemory.h"
#include "UefiLayer/DevicePathLib.h"
#include "UefiLayer/Guids.h"
#include "UefiLayer/MemoryAllocation.h"
#include "UefiLayer/Protocol/DriverModel.h"

namespace {
FakeHandles *g_handles = nullptr;
// GUIDs are compared byte by byte.
bool Same(const EFI_GUID &a, const EFI_GUID *b) { return memcmp(&a, b, sizeof(EFI_GUID)) == 0; }
}  // namespace

FakeHandles &FakeHandles::Current() { return *g_handles; }

void FakeHandles::Wire(EFI_BOOT_SERVICES *bs) {
  g_handles = this;
  bs->InstallProtocolInterface = InstallProtocolInterface;
  bs->UninstallProtocolInterface = UninstallProtocolInterface;
  bs->ReinstallProtocolInterface = ReinstallProtocolInterface;
  bs->InstallMultipleProtocolInterfaces = InstallMultiple;
  bs->UninstallMultipleProtocolInterfaces = UninstallMultiple;
  bs->HandleProtocol = HandleProtocol;
  bs->OpenProtocol = OpenProtocol;
  bs->CloseProtocol = CloseProtocol;
  bs->OpenProtocolInformation = OpenProtocolInformation;
  bs->ProtocolsPerHandle = ProtocolsPerHandle;
  bs->LocateHandleBuffer = LocateHandleBuffer;
  bs->LocateProtocol = LocateProtocol;
  bs->LocateDevicePath = LocateDevicePath;
  bs->DisconnectController = DisconnectController;
}

// Starting from a null handle, the first Install creates the handle and the rest go onto it; the
// statuses are not checked.
EFI_HANDLE FakeHandles::Create(std::initializer_list<std::pair<const EFI_GUID *, void *>> protocols) {
  EFI_HANDLE handle = nullptr;
  for (auto &p : protocols) Install(&handle, p.first, p.second);
  return handle;
}

// The returned pointer points into the handle's interface vector and goes stale when that list
// gains or loses an entry.
FakeHandles::Interface *FakeHandles::Find(EFI_HANDLE handle, const EFI_GUID *guid) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return nullptr;
  for (Interface &i : found->second->interfaces) {
    if (Same(i.guid, guid)) return &i;
  }
  return nullptr;
}

bool FakeHandles::Has(EFI_HANDLE handle, const EFI_GUID *guid) const {
  return const_cast<FakeHandles *>(this)->Find(handle, guid) != nullptr;
}

size_t FakeHandles::CountWith(const EFI_GUID *guid) const {
  size_t n = 0;
  for (auto &h : handles_) n += Has(h.first, guid) ? 1 : 0;
  return n;
}

// An open counts if it shares any attribute bit with the mask, so a mask of several bits counts
// opens of any of those kinds.
size_t FakeHandles::OpensOf(EFI_HANDLE handle, const EFI_GUID *guid, uint32_t attributes) const {
  Interface *i = const_cast<FakeHandles *>(this)->Find(handle, guid);
  size_t n = 0;
  if (i != nullptr) {
    for (const Open &o : i->opens) n += (o.attributes & attributes) != 0 ? 1 : 0;
  }
  return n;
}

EFI_STATUS FakeHandles::Install(EFI_HANDLE *handle, const EFI_GUID *guid, void *pointer) {
  // The injected failure fires once, on the first install of that GUID, and then clears itself.
  if (fail_install_of != nullptr && Same(*fail_install_of, guid)) {
    fail_install_of = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  if (*handle == nullptr) {
    // The Handle record's own address becomes the handle value; the map owns the record.
    auto fresh = std::make_unique<Handle>();
    *handle = fresh.get();
    handles_[*handle] = std::move(fresh);
  } else if (handles_.find(*handle) == handles_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // Installing a GUID that the handle already carries is refused with EFI_INVALID_PARAMETER.
  if (Find(*handle, guid) != nullptr) return EFI_INVALID_PARAMETER;
  handles_[*handle]->interfaces.push_back(Interface{*guid, pointer, {}});
  return EFI_SUCCESS;
}

EFI_STATUS FakeHandles::Uninstall(EFI_HANDLE handle, const EFI_GUID *guid, void *pointer) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return EFI_INVALID_PARAMETER;
  auto &list = found->second->interfaces;
  for (size_t k = 0; k < list.size(); k++) {
    // A match needs both the GUID and the same interface pointer.
    if (!Same(list[k].guid, guid) || list[k].pointer != pointer) continue;
    // A driver still holding it by driver keeps it installed here (the
    // real firmware would first try to disconnect that driver).
    for (const Open &o : list[k].opens) {
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) return EFI_ACCESS_DENIED;
    }
    list.erase(list.begin() + (long)k);
    // Removing the last interface also erases the handle, so later calls with it fail as unknown.
    if (list.empty()) handles_.erase(found);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeHandles::InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Guid, EFI_INTERFACE_TYPE,
                                                        VOID *Interface) {
  return g_handles->Install(Handle, Guid, Interface);
}

EFI_STATUS EFIAPI FakeHandles::ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID *Old,
                                                          VOID *New) {
  Interface *found = g_handles->Find(Handle, Guid);
  if (found == nullptr || found->pointer != Old) return EFI_NOT_FOUND;
  // The pointer is swapped in place, so the recorded opens survive; each reinstall is logged in
  // reinstalls for the tests.
  found->pointer = New;
  g_handles->reinstalls.push_back({Handle, *Guid});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandles::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID *Interface) {
  return g_handles->Uninstall(Handle, Guid, Interface);
}

EFI_STATUS EFIAPI FakeHandles::InstallMultiple(EFI_HANDLE *Handle, ...) {
  // EFIAPI functions use the Microsoft x64 convention, so the variadic pairs are read with the
  // ms_va builtins until a null GUID.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  std::vector<std::pair<const EFI_GUID *, void *>> pairs;
  for (;;) {
    const EFI_GUID *guid = __builtin_va_arg(args, const EFI_GUID *);
    if (guid == nullptr) break;
    pairs.emplace_back(guid, __builtin_va_arg(args, void *));
  }
  __builtin_ms_va_end(args);
  // All or nothing, as the firmware does it.
  EFI_HANDLE original = *Handle;
  for (size_t k = 0; k < pairs.size(); k++) {
    EFI_STATUS status = g_handles->Install(Handle, pairs[k].first, pairs[k].second);
    if (EFI_ERROR(status)) {
      // Pairs before k are removed in reverse; if the third pair fails, j = 2 and 1 uninstall
      // pairs 1 and 0.
      for (size_t j = k; j > 0; j--) g_handles->Uninstall(*Handle, pairs[j - 1].first, pairs[j - 1].second);
      *Handle = original;
      return status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandles::UninstallMultiple(EFI_HANDLE Handle, ...) {
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  std::vector<std::pair<const EFI_GUID *, void *>> pairs;
  for (;;) {
    const EFI_GUID *guid = __builtin_va_arg(args, const EFI_GUID *);
    if (guid == nullptr) break;
    pairs.emplace_back(guid, __builtin_va_arg(args, void *));
  }
  __builtin_ms_va_end(args);
  for (size_t k = 0; k < pairs.size(); k++) {
    EFI_STATUS status = g_handles->Uninstall(Handle, pairs[k].first, pairs[k].second);
    if (EFI_ERROR(status)) {
      EFI_HANDLE h = Handle;
      // The pairs already removed are installed again, and any failure is reported as
      // EFI_INVALID_PARAMETER whatever the first status was.
      for (size_t j = k; j > 0; j--) g_handles->Install(&h, pairs[j - 1].first, pairs[j - 1].second);
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

// HandleProtocol only looks the interface up; it records no open.
EFI_STATUS EFIAPI FakeHandles::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
  FakeHandles::Interface *i = g_handles->Find(Handle, Guid);
  if (i == nullptr) return EFI_UNSUPPORTED;
  *Interface = i->pointer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandles::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface,
                                            EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  FakeHandles::Interface *i = g_handles->Find(Handle, Guid);
  if (i == nullptr) return EFI_UNSUPPORTED;
  // A second BY_DRIVER open is refused: EFI_ALREADY_STARTED for the same agent and
  // EFI_ACCESS_DENIED for another; the interface is still returned either way.
  if ((Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
    for (const Open &o : i->opens) {
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) continue;
      if (Interface != nullptr) *Interface = i->pointer;
      return o.agent == Agent ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
    }
  }
  if (Interface != nullptr) *Interface = i->pointer;
  // GET_PROTOCOL and TEST_PROTOCOL opens are not recorded; every other open is appended,
  // duplicates included.
  if (Attributes != EFI_OPEN_PROTOCOL_GET_PROTOCOL && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    i->opens.push_back(Open{Agent, Controller, Attributes});
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandles::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE Agent,
                                             EFI_HANDLE Controller) {
  FakeHandles::Interface *i = g_handles->Find(Handle, Guid);
  if (i == nullptr) return EFI_NOT_FOUND;
  // The first open with this agent and controller is removed, whatever its attributes.
  for (size_t k = 0; k < i->opens.size(); k++) {
    if (i->opens[k].agent == Agent && i->opens[k].controller == Controller) {
      i->opens.erase(i->opens.begin() + (long)k);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeHandles::OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Guid,
                                                       EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries, UINTN *Count) {
  FakeHandles::Interface *i = g_handles->Find(Handle, Guid);
  if (i == nullptr) return EFI_NOT_FOUND;
  *Count = i->opens.size();
  *Entries = (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *)AllocateZeroPool((*Count + 1) * sizeof(**Entries));
  for (size_t k = 0; k < i->opens.size(); k++) {
    (*Entries)[k] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{i->opens[k].agent, i->opens[k].controller,
                                                         i->opens[k].attributes, 1};
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandles::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count) {
  auto found = g_handles->handles_.find(Handle);
  if (found == g_handles->handles_.end()) return EFI_INVALID_PARAMETER;
  *Count = found->second->interfaces.size();
  *Buffer = (EFI_GUID **)AllocateZeroPool((*Count + 1) * sizeof(EFI_GUID *));
  // The entries point at the GUIDs stored in the interface records; they stay valid only while
  // that handle's interfaces are unchanged.
  for (size_t k = 0; k < *Count; k++) (*Buffer)[k] = &found->second->interfaces[k].guid;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandles::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid, VOID *,
                                                  UINTN *Count, EFI_HANDLE **Buffer) {
  // Only ByProtocol searches are served, and the handles come back in handles_ iteration order.
  if (Type != ByProtocol) return EFI_UNSUPPORTED;
  std::vector<EFI_HANDLE> list;
  for (auto &h : g_handles->handles_) {
    if (g_handles->Has(h.first, Guid)) list.push_back(h.first);
  }
  // When no handle matches, nothing is allocated.
  if (list.empty()) return EFI_NOT_FOUND;
  *Count = list.size();
  *Buffer = (EFI_HANDLE *)AllocateZeroPool(list.size() * sizeof(EFI_HANDLE));
  memcpy(*Buffer, list.data(), list.size() * sizeof(EFI_HANDLE));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandles::LocateProtocol(const EFI_GUID *Guid, VOID *, VOID **Interface) {
  // The first handle in iteration order that carries the GUID wins.
  for (auto &h : g_handles->handles_) {
    if (FakeHandles::Interface *i = g_handles->Find(h.first, Guid)) {
      *Interface = i->pointer;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The handle whose device path is the longest prefix of *Path.
EFI_STATUS EFIAPI FakeHandles::LocateDevicePath(const EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path,
                                                EFI_HANDLE *Device) {
  // GetDevicePathSize counts the end node; both sizes drop that 4-byte header, so only the nodes
  // before the end are compared.
  UINTN pathSize = GetDevicePathSize(*Path);
  UINTN best = 0;
  EFI_HANDLE found = nullptr;
  for (auto &h : g_handles->handles_) {
    FakeHandles::Interface *dp = g_handles->Find(h.first, &gEfiDevicePathProtocolGuid);
    if (dp == nullptr || g_handles->Find(h.first, Guid) == nullptr) continue;
    // Only handles that carry both a device path and the requested GUID are considered; for
    // example, a 24-byte stored path compares 20 bytes, and a match moves *Path forward by those
    // 20.
    UINTN size = GetDevicePathSize((EFI_DEVICE_PATH_PROTOCOL *)dp->pointer) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    if (size <= pathSize - sizeof(EFI_DEVICE_PATH_PROTOCOL) && memcmp(dp->pointer, *Path, size) == 0 &&
        (found == nullptr || size > best)) {
      best = size;
      found = h.first;
    }
  }
  if (found == nullptr) return EFI_NOT_FOUND;
  *Device = found;
  *Path = (EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)*Path + best);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandles::DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child) {
  // Only whole-controller disconnects are served; the Driver handle must carry a driver binding,
  // and the controller must exist.
  if (Child != nullptr) return EFI_UNSUPPORTED;
  FakeHandles::Interface *bindingInterface = g_handles->Find(Driver, &gEfiDriverBindingProtocolGuid);
  auto found = g_handles->handles_.find(Controller);
  if (bindingInterface == nullptr || found == g_handles->handles_.end()) return EFI_INVALID_PARAMETER;
  auto *binding = (EFI_DRIVER_BINDING_PROTOCOL *)bindingInterface->pointer;
  std::vector<EFI_HANDLE> children;
  bool managed = false;
  // Children come from this driver's BY_CHILD_CONTROLLER opens on every interface of the
  // controller, and any BY_DRIVER open marks the controller as managed.
  for (FakeHandles::Interface &i : found->second->interfaces) {
    for (const Open &o : i.opens) {
      if (o.agent != Driver) continue;
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) children.push_back(o.controller);
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) managed = true;
    }
  }
  // A driver that does not manage the controller leaves it alone and still returns success.
  if (!managed) return EFI_SUCCESS;
  if (!children.empty()) {
    // The children are stopped first, and a failure there stops the sequence before the controller
    // itself is stopped.
    EFI_STATUS status = binding->Stop(binding, Controller, children.size(), children.data());
    if (EFI_ERROR(status)) return status;
  }
  return binding->Stop(binding, Controller, 0, nullptr);
}
