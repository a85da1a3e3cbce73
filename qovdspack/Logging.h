#pragma once

// One logging category per area; every line names the device or file it is
// about and keeps GStreamer's own error and debug texts.
// Switch them on with QT_LOGGING_RULES="lampwatch.*.debug=true".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCamera)
Q_DECLARE_LOGGING_CATEGORY(lcSound)
