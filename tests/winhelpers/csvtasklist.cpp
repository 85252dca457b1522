// Stands in for the system's "tasklist.exe /FO csv" (Wine's prints
// nothing): the header and one CSV line per running process, as Windows
// prints them. With BRELOK_TASKLIST_EMPTY=1 in the environment it reports
// no tasks, so that a test can tell whether tasklist was asked.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

int main() {
  const char* empty = getenv("BRELOK_TASKLIST_EMPTY");
  if (empty && empty[0] == '1') {
    printf("INFO: No tasks are running which match the specified criteria.\r\n");
    return 0;
  }
  printf("\r\n\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n");
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32First(snap, &entry); ok; ok = Process32Next(snap, &entry))
    printf("\"%s\",\"%lu\",\"Console\",\"1\",\"1,024 K\"\r\n", entry.szExeFile, entry.th32ProcessID);
  CloseHandle(snap);
  return 0;
}
