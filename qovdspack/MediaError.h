#pragma once

#include <stdexcept>

/// Raised by the camera controller and the alarm player; what() is a message
/// for the user (UTF-8, in the interface's language, with the multimedia
/// system's own text where it gave one).
class MediaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
