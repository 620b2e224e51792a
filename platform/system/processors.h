// How many processors this process may run on.
#pragma once

namespace kelvo::system {

// The processors the process's affinity allows (a server pinned with taskset, or a container's
// cpuset, gets its share, not the machine's count); at least 1.
unsigned usable_processors();

}  // namespace kelvo::system
