#pragma once

#include "app/StartOptions.h"

#include <QString>

struct FoundLamp;

/// `lampwatch --find-lamps CAMERA`: watches the camera (a listed name, a
/// remembered identity or an rtsp:// address) for the options' seconds and
/// prints one JSON line per lamp found, lit or blinking. An address without
/// a login takes the login stored with the machine whose camera it names.
/// `--find-lamps --machine NAME` watches that machine's camera, with its
/// stored login and format. Returns the exit code: 0 (also when no lamp
/// was found: nothing on stdout, a line on stderr); 2 when the camera, its
/// format or the machine is not there, or the address is refused; 3 when the camera
/// is busy, fails, or sends no frame within the settings' camera start
/// timeout. Needs a QCoreApplication and GStreamer initialised, no display.
int findLamps(const StartOptions &options);

/// The line printed for a lamp:
/// {"colour":"amber","region":"0.46,0.3,0.08,0.08","blinking":false,"confidence":0.91}
QString lampLine(const FoundLamp &lamp);
