#pragma once

#include "app/StartOptions.h"

/// `lampwatch --report`: prints the downtime table for the options' range
/// (the last 7 days by default) from the journal folder the settings name,
/// as aligned text or CSV, and returns the exit code: 0, or 2 with the reason
/// on stderr when the journal cannot be read or the machine asked for is not
/// known. With machine entries in the settings: a table per machine, titled
/// with its name, and one for all of them titled `all` (in CSV a first column
/// `machine`), or only the one --machine names. Needs a QCoreApplication and
/// nothing more: no display, no camera.
int printReport(const StartOptions &options);

/// A line on stderr that starts with the program's name, as terminal tools
/// say theirs: for the commands that run without a window.
void complain(const QString &message);
