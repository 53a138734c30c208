#pragma once
// A map of one bit per pixel, row-major, that remembers the width and height
// it was made for. The builder keeps each exposure's usability in one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumenforge {

class BitArray {
public:
    BitArray() = default;

    // Sizes the array to width x height bits, every bit set to initial. False,
    // leaving the array empty, when a side is negative or the size overflows.
    bool allocate(int width, int height, bool initial);
    // Frees the bits; the array is then empty (size, width and height 0).
    void reset();

    size_t size() const { return m_size; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool empty() const { return m_size == 0; }

    // Bit i of the row-major array. Writes outside the size are ignored; a
    // test outside reads as 0 (not usable). Tests are inline: the patch
    // search makes hundreds of millions of them.
    void set(size_t i);
    void clear(size_t i);
    bool test(size_t i) const { return i < m_size && ((m_words[i >> 6] >> (i & 63)) & 1) != 0; }

    // The words behind the bits, for writers of whole words: bit i is bit
    // i % 64 of word i / 64; bits past size() play no part.
    uint64_t* words() { return m_words.data(); }

    // The bit of pixel (x, y); outside the width or height a test reads 0.
    void set(int x, int y);
    void clear(int x, int y);
    bool test(int x, int y) const { return inside(x, y) && test(index(x, y)); }
    // Whether the bits of pixels x to x + count - 1 of row y are all set,
    // tested a word at a time: what count tests of single pixels say.
    bool allSet(int x, int y, int count) const {
        if (count <= 0)
            return true;
        if (!inside(x, y) || count > m_width - x)
            return false;
        size_t i = index(x, y);
        const size_t end = i + static_cast<size_t>(count);
        while (i < end) {
            const size_t bit = i & 63;
            const size_t n = std::min<size_t>(64 - bit, end - i);
            const uint64_t mask = (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) << bit;
            if ((m_words[i >> 6] & mask) != mask)
                return false;
            i += n;
        }
        return true;
    }

private:
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
    size_t index(int x, int y) const {
        return static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x);
    }

    std::vector<uint64_t> m_words;
    size_t m_size = 0;
    int m_width = 0;
    int m_height = 0;
};

} // namespace lumenforge
