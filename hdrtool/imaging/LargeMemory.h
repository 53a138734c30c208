#pragma once
// Room for large buffers (whole images and their maps). Memory fresh from the
// system costs a page fault per 4 KiB page on its first touch, which on a
// virtual machine costs more than most of the work done in the page; backed
// by huge pages it costs one fault per 2 MiB.

#include <cstddef>
#include <vector>

namespace lumenforge {

// Asks the system to back the huge-page-sized parts of [data, data + bytes)
// with huge pages. A hint only: nothing changes where the system has none,
// and small ranges are left alone.
void adviseHugePages(void* data, size_t bytes);

// Gives v room for n elements. When its own room is too small, its contents
// are dropped and the new room, not yet touched, is advised as above; the
// caller fills v after.
template <typename T> void reserveLarge(std::vector<T>& v, size_t n) {
    if (v.capacity() >= n)
        return;
    std::vector<T>().swap(v);
    v.reserve(n);
    adviseHugePages(v.data(), n * sizeof(T));
}

} // namespace lumenforge
