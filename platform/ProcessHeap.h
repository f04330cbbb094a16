#pragma once
// How the process's heap is set up, once, where the program starts (before any thread).

// Blocks of 128 KB and more are mapped each on its own and given back to the system when freed.
// The allocator's default raises that bound to the size of each large block freed (up to 32 MB),
// after which the export's large buffers (a commit's pages, a message's data) are carved out of
// the worker threads' arenas and leave their room there, resident, when freed: an export of a
// million messages held some 60 MB of freed heap at its peak.
void ConfigureProcessHeap();
