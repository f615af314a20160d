#pragma once
// The C library's heap, kept from holding on to large blocks once they are
// freed. glibc serves a block of its mmap threshold or more as a mapping of its
// own, unmapped when freed, but it raises that threshold to the size of each
// such block freed (up to 32 MiB); from then on blocks of that size come from
// its arenas (one for each thread that allocates, up to eight per core), and a
// freed one stays resident in its arena for the next block there. The tool
// endpoint reads each connection's lines on a thread of its own: 56 connections
// that each sent a 16 MiB line of white space kept 1 GB resident after every
// line was let go.

namespace zemro::platform {

// Fixes the threshold at glibc's starting 128 KiB, so that every block from
// there up is a mapping of its own, given back to the system as it is freed.
// Call first thing in main(), before any thread starts. Does nothing with
// another C library.
void keep_large_blocks_mapped();

}  // namespace zemro::platform
