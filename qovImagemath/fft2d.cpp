/*
 * Computes a two-dimensional Fourier transform in place by running a one-dimensional one over each
 * row, then over each column of the result. Both passes share one scratch line, and each has a
 * table of roots for its own length and direction.
 */
#include "qovImagemath/fft2d.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>

namespace fft2d {

namespace {

// Iterative radix-2 transform of n values spaced `step` apart, through a
// contiguous scratch line so that columns read as fast as rows.
void transformLine(Complex *values, int n, std::ptrdiff_t step, const std::vector<Complex> &twiddles,
                   std::vector<Complex> &line)
{
    for (int i = 0; i < n; ++i)
        line[std::size_t(i)] = values[i * step];
    // Puts the values in bit-reversed order, with j as the mirror of i: for n = 8, 1 swaps with 4
    // and 3 with 6. The i < j test swaps each pair once; a second swap would undo it.
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(line[std::size_t(i)], line[std::size_t(j)]);
    }
    // twiddles holds the n/2 roots for the full length; a stage of length
    // `len` uses every (n / len)-th of them.
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2, stride = n / len;
        for (int start = 0; start < n; start += len) {
            for (int k = 0; k < half; ++k) {
                const Complex w = twiddles[std::size_t(k * stride)];
                Complex &a = line[std::size_t(start + k)];
                Complex &b = line[std::size_t(start + k + half)];
                // The product is kept in t because b is overwritten first; a must change last, as
                // b still needs its old value.
                const Complex t = b * w;
                b = a - t;
                a += t;
            }
        }
    }
    for (int i = 0; i < n; ++i)
        values[i * step] = line[std::size_t(i)];
}

std::vector<Complex> rootsOfUnity(int n, bool inverse)
{
    // At least one entry, so length 1 has a valid table, though no stage reads it.
    std::vector<Complex> roots(std::size_t(std::max(1, n / 2)));
    const double sign = inverse ? 1.0 : -1.0;
    for (int k = 0; k < n / 2; ++k) {
        const double angle = sign * 2.0 * std::numbers::pi * k / n;
        roots[std::size_t(k)] = Complex(float(std::cos(angle)), float(std::sin(angle)));
    }
    return roots;
}

} // namespace

bool isPowerOfTwo(int n)
{
    // n & (n - 1) clears the lowest set bit: 16 gives 0, 12 gives 8. Zero would pass that test,
    // hence n > 0.
    return n > 0 && (n & (n - 1)) == 0;
}

int powerOfTwoAtLeast(int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

void transform(std::vector<Complex> &data, int width, int height, bool inverse)
{
    if (!isPowerOfTwo(width) || !isPowerOfTwo(height) || data.size() != std::size_t(width) * std::size_t(height))
        return;
    std::vector<Complex> line(std::size_t(std::max(width, height)));
    const std::vector<Complex> rowRoots = rootsOfUnity(width, inverse);
    for (int y = 0; y < height; ++y)
        transformLine(data.data() + std::ptrdiff_t(y) * width, width, 1, rowRoots, line);
    const std::vector<Complex> columnRoots = rootsOfUnity(height, inverse);
    // A column starts at x, and its values lie width apart.
    for (int x = 0; x < width; ++x)
        transformLine(data.data() + x, height, width, columnRoots, line);
    if (inverse) {
        const float scale = 1.0f / float(std::size_t(width) * std::size_t(height));
        for (Complex &v : data)
            v *= scale;
    }
}

} // namespace fft2d
