#pragma once

/// Initialises the multimedia system once per process; argc/argv may carry
/// its own command-line options, which it removes. Safe to call again.
void initMediaSystem(int *argc = nullptr, char ***argv = nullptr);
