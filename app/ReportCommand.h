#pragma once

#include "app/StartOptions.h"

/// `lampwatch --report`: prints the downtime table for the options' range
/// (the last 7 days by default) from the journal folder the settings name,
/// as aligned text or CSV, and returns the exit code: 0, or 2 with the reason
/// on stderr when the journal cannot be read. Needs a QCoreApplication and
/// nothing more: no display, no camera.
int printReport(const StartOptions &options);
