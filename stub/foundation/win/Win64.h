// Whether this 32-bit program runs on 64-bit Windows with what it needs
// there: the native system information, the WOW64 query and file-system
// redirection calls, the WOW64 system folder and the registry's 64-bit view.
#pragma once

bool IsWindows64();
