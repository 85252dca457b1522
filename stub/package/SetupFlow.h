// SetupFlow: the rules of the setup flow that need no system: texts, the
// engine's command line, names, and the choice of a roomier drive. The flow
// itself is in package/win/SetupFlowWin.
#pragma once
#include <cstdint>
#include <string>

constexpr const char kEngineAtomBase[] = "QzggBzltkzByqcQfjuhUqKvpvqb";
constexpr const char kDialogClassBase[] = ".SDialog_Class_Name.";
// The exit code of a setup that failed before or in its engine's start: the
// system's "fatal error during installation", which tells installers'
// callers what it means.
constexpr unsigned long kSetupFailedExitCode = 1603;
constexpr const char kSpanDiskKey[] = "HKEY_CURRENT_USER\\Software\\Halvoren\\Brelok\\SpanDisk";

// "_" + the decimal thread id.
std::string ThreadTag(uint32_t threadId);
// Extraction folders are named this prefix + 16 hex digits drawn at random.
constexpr const char kExtractionFolderPrefix[] = "SETUP_";
constexpr size_t kExtractionFolderDigits = 16;
// The Y_ copy of a spanned setup runs from the extraction folder that the
// program starting it made: "Y_..." directly in a folder of that name.
bool IsSpanCopyPlace(const std::string& exePath);

class PackageDescriptor;
// Whether span is a span file of the running package: both read, with the
// same token and the same identity (update site, information file, agent,
// pinned key). A relaunch package holds no files of its own; without this
// its Y_ copy would extract any package it is pointed at.
bool IsSpanOfPackage(const PackageDescriptor& program, const PackageDescriptor& span);

// Megabytes: 3 decimals below 1 MB, 2 from 1 to 10, 1 above 10.
std::string FormatMB(double bytes, char decimalSeparator = '.');

// Removes the first occurrence of a switch (case-sensitive) with its value
// and everything up to the next "/".
std::string RemoveSwitch(const std::string& command, const std::string& switchText);

struct EngineCommandInputs {
  std::string directory;
  std::string launchEntry;   // name, optionally "*" and extra arguments
  std::string parameters;    // the stub's own parameter text
  std::string threadTag;
  std::string programPath;
  bool autoUpdateProg = false;
};
// The engine's file name inside the directory: the launch entry before its
// "*", trimmed. Empty when that is no safe relative name.
std::string EngineFileName(const std::string& launchEntry);
// Directory, engine, parameters, extra arguments, /TH_ID=, /OriginExe=
// (unless given), /AutoUpdateProg, with the span switches removed.
std::string EngineCommand(const EngineCommandInputs& in);

// The extraction notice: "" when none is due, else the text with its
// placeholders filled. need >= free gives the low-space text.
struct NoticeTexts {
  std::string s2, s3, s4, s5, s6;
};
std::string ExtractionNotice(bool showExtractNotice, double need, double free, const std::string& directory,
                             const NoticeTexts& texts, char decimalSeparator = '.');

// The fixed drive with the most free bytes (ties: the earlier letter; 0
// free never wins): its index, or -1.
int RoomiestDrive(const double freeBytes[], int count);

// The program file prepared as the agent copy of an internet setup: cut at
// the package-end marker when at most 10000 bytes follow it (an appended
// signature), and the agent byte (5 from the end) set.
std::string InternetAgentBytes(std::string contents);
