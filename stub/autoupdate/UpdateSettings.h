// Rules of the two update settings files that need no system: the time
// unit, switch values and the version list test. The files are read into
// values by autoupdate/ReleaseInfo.h and autoupdate/InstalledRelease.h.
#pragma once
#include <cstdint>
#include <string>

// Update-setting overrides: 255 leaves the settings file in charge.
constexpr int kOverrideCount = 8;
constexpr uint8_t kNotOverridden = 255;
// The overrides passed on to a restarted agent as a "|"-delimited list of
// eight integers; an item that is no integer leaves its override as it was.
void ApplyTransientList(const std::string& list, uint8_t (&overrides)[kOverrideCount]);
std::string TransientList(const uint8_t (&overrides)[kOverrideCount]);

// Whole seconds since 30 Dec 1899 00:00 local time <-> date-time.
int64_t SecondsFromDateTime(double dateTime);
double DateTimeFromSeconds(int64_t seconds);
// A switch is on exactly when its stored text is "1".
bool SwitchValue(const std::string& stored);
// An override byte: 255 leaves the stored switch in charge, 1 is on,
// anything else off.
bool OverriddenSwitch(uint8_t override, bool stored);
// Empty list: every version; otherwise the decimal version must be one of
// the comma-separated items exactly (spaces stay part of an item).
bool ValidVersionsContain(const std::string& validVersions, int32_t version);
// The default button-caption list of the message boxes.
constexpr const char kDefaultButtonTexts[] = "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|";
