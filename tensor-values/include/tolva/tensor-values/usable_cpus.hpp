#pragma once

namespace tolva {

// The CPUs this process may run on (its affinity mask: a container's share,
// taskset), at least 1: more threads than that only wait for each other.
unsigned usable_cpus();

}  // namespace tolva
