// The program's start-up, called first thing from its entry: library
// loads are limited to System32 before anything can load one, the path
// helpers learn the code page's lead bytes, the INI reads get their lock, and
// the libraries the program keeps are loaded.
#pragma once

void StartUp();
