#pragma once
// Large weight, cache and activation buffers ask the kernel for transparent
// huge pages (granted on request where it is set to "madvise", the common
// default) and have the rest of their pages mapped in one call. Loading a
// model touches a few hundred megabytes of fresh memory; page by page that
// is some hundred thousand page faults, which inside a virtual machine cost
// more than reading and converting the weights.
#include <cstddef>
#include <vector>

namespace tellwise::whisper {

// Advises huge pages for the whole 2 MiB pages inside [p, p + bytes) and
// maps the range's pages in advance; does nothing for small ranges or where
// the system has no such advice.
void advise_huge_pages(void* p, std::size_t bytes);

// v.resize(n), with new storage advised before anything touches it.
template <class T>
void resize_huge(std::vector<T>& v, std::size_t n) {
    if (n > v.capacity()) {
        std::vector<T> bigger;
        bigger.reserve(n);
        advise_huge_pages(bigger.data(), n * sizeof(T));
        bigger.assign(v.begin(), v.end());
        v.swap(bigger);
    }
    v.resize(n);
}

template <class T>
std::vector<T> huge_vector(std::size_t n) {
    std::vector<T> v;
    resize_huge(v, n);
    return v;
}

}  // namespace tellwise::whisper
