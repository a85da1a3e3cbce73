/*
 * Defines the camera and sound log categories, with debug output off by default.
 */
#include "qovdspack/Logging.h"

Q_LOGGING_CATEGORY(lcCamera, "lampwatch.camera", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSound, "lampwatch.sound", QtInfoMsg)
