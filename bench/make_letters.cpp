// SPDX-License-Identifier: MIT
// Writes generated letters for benchmarks that are not C++ programs: the
// same text the other benchmarks read, from the same seeds.
//
//   make_letters PATH BYTES SEED        one letter of at least BYTES bytes
//   make_letters DIR COUNT BYTES SEED   COUNT letters DIR/N.ltr, seeds SEED+N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "letter_text.h"

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: make_letters PATH BYTES SEED | DIR COUNT BYTES SEED\n");
        return 2;
    }
    const bool many = argc == 5;
    const unsigned long count = many ? std::strtoul(argv[2], nullptr, 10) : 1;
    const size_t bytes = std::strtoull(argv[argc - 2], nullptr, 10);
    const uint64_t seed = std::strtoull(argv[argc - 1], nullptr, 10);
    for (unsigned long i = 0; i < count; ++i) {
        std::string path = many ? std::string(argv[1]) + "/" + std::to_string(i) + ".ltr" : argv[1];
        if (!bench::writeLetter(path, bytes, seed + i)) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
