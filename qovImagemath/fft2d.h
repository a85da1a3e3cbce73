#pragma once

#include <complex>
#include <vector>

/// A small in-place two-dimensional FFT for picture sizes: both sides powers
/// of two, the data row after row. Enough for correlating thumbnails (a
/// 256 x 128 transform takes well under a millisecond); nothing here is tuned
/// for large transforms.
namespace fft2d {

using Complex = std::complex<float>;

/// Whether n is a power of two (1 counts).
bool isPowerOfTwo(int n);
/// The smallest power of two not below n (n >= 1).
int powerOfTwoAtLeast(int n);

/// Transforms data (width * height values, row after row) forward, or
/// backward when inverse is set; the backward transform is scaled by
/// 1 / (width * height), so forward then backward gives the data back.
/// Nothing happens unless both sides are powers of two and data holds
/// exactly width * height values.
void transform(std::vector<Complex> &data, int width, int height, bool inverse);

} // namespace fft2d
