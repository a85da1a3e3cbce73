#pragma once

/// The colours of the lamps of a stack light, in the order they are listed
/// to the user.
enum class LampColour { Red, Amber, Green, Blue, White };
