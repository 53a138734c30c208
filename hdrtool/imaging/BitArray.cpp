/*
 * Sizes the per-pixel bit map and writes single bits with range checks; a write outside the map is
 * dropped rather than trapped.
 */
#include "BitArray.h"

#include "LargeMemory.h"

namespace lumenforge {

bool BitArray::allocate(int width, int height, bool initial) {
    reset();
    if (width < 0 || height < 0)
        return false;
    const uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Caps the map at 2^40 bits (128 GiB of words); a larger size is refused, and the array stays
    // empty from the reset above.
    if (bits > (uint64_t{1} << 40))
        return false;
    const size_t words = static_cast<size_t>((bits + 63) / 64);
    reserveLarge(m_words, words);
    m_words.assign(words, initial ? ~uint64_t{0} : 0);
    m_size = static_cast<size_t>(bits);
    m_width = width;
    m_height = height;
    return true;
}

void BitArray::reset() {
    // Swapping with an empty vector releases the storage.
    std::vector<uint64_t>().swap(m_words);
    m_size = 0;
    m_width = 0;
    m_height = 0;
}

void BitArray::set(size_t i) {
    if (i < m_size)
        m_words[i >> 6] |= uint64_t{1} << (i & 63);
}

void BitArray::clear(size_t i) {
    if (i < m_size)
        m_words[i >> 6] &= ~(uint64_t{1} << (i & 63));
}

void BitArray::set(int x, int y) {
    if (inside(x, y))
        set(index(x, y));
}

void BitArray::clear(int x, int y) {
    if (inside(x, y))
        clear(index(x, y));
}

} // namespace lumenforge
